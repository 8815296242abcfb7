/*
 * Collects the importers, the preflight and the package export in one table of function pointers
 * and hands its address to the core. A static object does this during static initialization, and
 * the public function can do it again on request.
 */
#include "import/QuillomatImportServices.h"

#include "core/QuillomatCoreImportServices.h"
#include "import/QuillomatImportAText.h"
#include "import/QuillomatImportCSV.h"
#include "import/QuillomatImportEspanso.h"
#include "import/QuillomatImportExportQset.h"
#include "import/QuillomatImportPreflight.h"

namespace quillomat {

namespace {

std::string atext_service(std::string_view path, std::string_view options) { return import_atext(path, options); }
std::string csv_service(std::string_view path, std::string_view options) { return import_csv(path, options); }
std::string espanso_service(std::string_view path, std::string_view options) {
  return import_espanso(path, options);
}

// The core is given the address, so the table needs static storage. Being constexpr, it is
// complete before any constructor runs, which the registrar below relies on.
constexpr internal::core_import_services import_services{
    .import_preflight = &import_preflight,
    .import_detected = &import_detected,
    .import_atext = &atext_service,
    .import_csv = &csv_service,
    .import_espanso = &espanso_service,
    .import_qset = &import_qset,
    .export_qset = &export_qset,
};

// Registers the services when the library is loaded.
struct import_services_registrar {
  import_services_registrar() { register_quillomat_import_services(); }
};
const import_services_registrar registrar;

}  // namespace

void register_quillomat_import_services() { internal::register_core_import_services(&import_services); }

}  // namespace quillomat
