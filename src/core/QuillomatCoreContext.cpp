#include "core/QuillomatCoreContext.h"

#include "foundation/Logger.h"

namespace quillomat {

QuillomatCoreContext::QuillomatCoreContext() : string_pool(make_string_pool()) {}

QuillomatCoreContext::~QuillomatCoreContext() = default;

namespace internal {

QuillomatCoreContext& core_context() {
  static QuillomatCoreContext context;
  return context;
}

interned_uuid core_host_uuid() { return core_context().host_uuid; }

std::string_view core_user_id() { return core_context().user_id; }

}  // namespace internal

interned_uuid get_host_uuid() {
  QuillomatCoreContext& context = internal::core_context();
  if (context.initialized.load(std::memory_order_acquire) == 0) {
    QLOG_WARN("QuillomatCore not initialized");
    return nil_uuid();
  }
  return context.host_uuid;
}

}  // namespace quillomat
