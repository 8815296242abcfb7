#pragma once
// Where the matcher gets a rule's expansion data that the model does not hold in memory: a
// loader the storage side registers (the rule's database). Until one is registered only the
// model's own data are found.

#include <optional>
#include <string>

#include "model/QuillomatModel.h"
#include "model/QuillomatModelRecords.h"

namespace quillomat::internal {

// The rule's expansion data as stored (one zstd frame), or nothing.
using expansion_data_loader = std::optional<std::string> (*)(const QuillomatRule& rule, const QuillomatModel& model);

// nullptr restores the default. Set at initialisation, before lookups run on other threads.
void set_expansion_data_loader(expansion_data_loader loader);
expansion_data_loader get_expansion_data_loader();

}  // namespace quillomat::internal
