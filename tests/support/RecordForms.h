#pragma once
// Records as they are stored, for whole-record comparisons across a save and a load.

#include "model/QuillomatModelRecords.h"

namespace quillomat::test {

// A loaded rule also carries where it was loaded from and what the matcher derived from it.
inline QuillomatRule stored_form(QuillomatRule rule) {
  rule.database_path = {};
  rule.effective_abbreviation.clear();
  rule.platform_support = 0;
  return rule;
}

}  // namespace quillomat::test
