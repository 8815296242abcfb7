#include "model/QuillomatMatchServices.h"

namespace quillomat::internal {

// Kept only so the expansion model's registration still links; nothing reads what it gives.
void register_expansion_model_services(const expansion_model_services*) {}

}  // namespace quillomat::internal
