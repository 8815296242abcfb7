#pragma once
// The landing's view of the real core: the core mutex, the context's model, its replacement
// (with the matcher tables and the open searches brought up to date) and the sync after it.

#include <mutex>

#include "core/QuillomatCoreContext.h"
#include "import/QuillomatImportLanding.h"

namespace quillomat {

class QuillomatImportCoreAdapter final : public QuillomatImportCore {
 public:
  explicit QuillomatImportCoreAdapter(QuillomatCoreContext& context = internal::core_context());

  bool initialized() const override;
  std::unique_lock<std::mutex> lock_core() override;
  const QuillomatModel& core_model() const override;
  void replace_core_model(QuillomatModel model, const QuillomatModel& added) override;
  // The sync with force; false when the model could not be written to the local database
  // (the sync keeps retrying it) or the core went away meanwhile.
  bool sync_after_import() override;

 private:
  QuillomatCoreContext& context_;
};

}  // namespace quillomat
