#pragma once
// The "states" member of the rule JSON: a rule's state in each application cache of the
// expansion model. The matcher, which knows that model, writes the entries; the model's
// writers only give them their place in the rule.

#include <boost/json/object.hpp>

#include "model/QuillomatModelRecords.h"

namespace quillomat {

class rule_state_writer {
 public:
  virtual ~rule_state_writer() = default;
  // Adds the rule's entries, one per application identifier, to states (empty on entry).
  virtual void write_states(const QuillomatRule& rule, boost::json::object& states) const = 0;
};

}  // namespace quillomat
