/*
 * Stands in for both package calls without touching a file or the core: each logs a fixed message
 * as an error and returns it.
 */
#include "import/QuillomatImportExportQset.h"

#include "foundation/Logger.h"

namespace quillomat {

std::string export_qset(std::string_view, std::string_view, std::string_view) {
  std::string message = "set package export not available";
  QLOG_ERROR("{}", message);
  return message;
}

std::string import_qset(std::string_view, std::string_view) {
  std::string message = "set package import not available";
  QLOG_ERROR("{}", message);
  return message;
}

}  // namespace quillomat
