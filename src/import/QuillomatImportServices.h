#pragma once
// The importers and set packages as the core's import services. Loading the library registers
// them; a program linked against the static library calls this before it imports.

namespace quillomat {

void register_quillomat_import_services();

}  // namespace quillomat
