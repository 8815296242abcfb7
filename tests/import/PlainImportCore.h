#pragma once
// A plain model behind the core's interface, counting syncs and replacements.

#include <mutex>
#include <utility>

#include <gtest/gtest.h>

#include "import/QuillomatImportLanding.h"
#include "model/ModelFixture.h"

namespace quillomat::test {

class PlainImportCore : public QuillomatImportCore {
 public:
  bool initialized() const override { return initialized_; }
  std::unique_lock<std::mutex> lock_core() override { return std::unique_lock<std::mutex>(mutex_); }
  const QuillomatModel& core_model() const override { return model_; }
  void replace_core_model(QuillomatModel model, const QuillomatModel&) override {
    model_ = std::move(model);
    ++replacements_;
  }
  bool sync_after_import() override {
    // The sync takes the mutex itself: the caller must have released it.
    EXPECT_TRUE(mutex_free()) << "the sync runs after the unlock";
    ++syncs_;
    return sync_succeeds_;
  }
  bool mutex_free() {
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    return lock.owns_lock();
  }

  bool initialized_ = true;
  bool sync_succeeds_ = true;
  int syncs_ = 0;
  int replacements_ = 0;
  QuillomatModel model_ = new_model();

 private:
  std::mutex mutex_;
};

}  // namespace quillomat::test
