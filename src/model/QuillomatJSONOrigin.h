#pragma once
// Who reads a record from JSON: what the readers give to records that come without their own.

#include <string_view>

#include "foundation/BoostUtilsUuid.h"

namespace quillomat {

struct json_record_origin {
  // The reading host; nil leaves records without a host to the document's host.
  interned_uuid host_uuid = nil_uuid();
  // The user id given to data extensions; empty gives none.
  std::string_view user_id;
};

}  // namespace quillomat
