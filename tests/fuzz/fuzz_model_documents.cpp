// The model document and the records it holds (rules, sets, subscriptions, variables), each
// read from the input: verifiers report whole lines, readers read what their verifier
// accepts, and what a writer writes its verifier accepts again. Nothing throws.

#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/json/parse.hpp>

#include "FuzzSupport.h"
#include "foundation/BoostUtilsJson.h"
#include "foundation/BoostUtilsUuid.h"
#include "lang/QuillomatLangJSON.h"
#include "model/QuillomatJSONModel.h"
#include "model/QuillomatJSONRules.h"
#include "model/QuillomatJSONSets.h"
#include "model/QuillomatJSONVariables.h"

namespace {

using namespace quillomat;

// Runs one whole model from JSON to a model and back to text. The reader is called before the
// errors are looked at, so it also has to cope with documents the verifier refuses; only accepted
// ones go on to the writer.
void read_model(const boost::json::value& document) {
  const std::string errors = verify_model_json_value(document);
  fuzz::check_error_lines(errors);
  identifier_map uuids;
  const auto model = model_from_json_value(document, make_string_pool(), uuids);
  if (!errors.empty()) return;
  fuzz::check(model.has_value());
  const std::string written = internal::model_to_json_string(*model);
  // The parse sits in no try block, so a writer that produced malformed JSON would end the run
  // with an exception instead of a failed check.
  const std::string written_errors = verify_model_json_value(boost::json::parse(written));
  fuzz::check(written_errors.empty());
}

void read_rule(const boost::json::value& value) {
  // The maps start empty on each call, so a rule already read as part of the model is not taken
  // for a duplicate when it is read again on its own.
  seen_uuid_map seen;
  const std::string errors = verify_rule_json_value(value, "/rules/0", seen, true);
  fuzz::check_error_lines(errors);
  string_pool pool;
  identifier_map uuids;
  expansion_map expansions;
  const auto rule = rule_from_json_value(value, pool, uuids, expansions, nullptr, {});
  if (!errors.empty()) return;
  fuzz::check(rule.has_value());
  QuillomatModel model(uuid_from_str("0a6e2f43-0c3a-4c1b-9d61-3a3e0f6c1b2e"), make_string_pool());
  // A rule refers to its expansion by hash, and the reader puts the content into the separate map.
  // The writer is handed a model, so the map has to be copied in before the rule is written.
  model.expansions = expansions;
  const boost::json::value written = rule_to_json_value(model, *rule, make_json_arena());
  // The map still holds what the first verification recorded; without the clear, the written rule
  // could be reported as a duplicate of itself.
  seen.clear();
  fuzz::check(verify_rule_json_value(written, "/rules/0", seen, true).empty());
  // This second read shares the pool and maps of the first, so the reader must also accept
  // identifiers and expansions that are already there.
  fuzz::check(rule_from_json_value(written, pool, uuids, expansions, nullptr, {}).has_value());
}

void read_set(const boost::json::value& value) {
  seen_uuid_map seen;
  const std::string errors = verify_set_json_value(value, "/sets/0", seen);
  fuzz::check_error_lines(errors);
  string_pool pool;
  identifier_map uuids;
  // Called whatever the verifier said: a refused value may give no set, but it must not throw.
  const auto set = set_from_json_value(value, pool, uuids, {});
  if (!errors.empty()) return;
  fuzz::check(set.has_value());
  const boost::json::value written = set_to_json_value(*set, make_json_arena());
  seen.clear();
  fuzz::check(verify_set_json_value(written, "/sets/0", seen).empty());
  fuzz::check(set_from_json_value(written, pool, uuids, {}).has_value());
}

void read_subscription(const boost::json::value& value) {
  seen_uuid_map seen;
  const std::string errors = verify_subscription_json_value(value, "/subscriptions/0", seen);
  fuzz::check_error_lines(errors);
  string_pool pool;
  identifier_map uuids;
  const auto subscription = subscription_from_json_value(value, pool, uuids);
  if (!errors.empty()) return;
  fuzz::check(subscription.has_value());
  const boost::json::value written = subscription_to_json_value(*subscription, make_json_arena());
  // Needed for the same reason as in read_rule: the written record is verified as a first
  // occurrence.
  seen.clear();
  fuzz::check(verify_subscription_json_value(written, "/subscriptions/0", seen).empty());
  fuzz::check(subscription_from_json_value(written, pool, uuids).has_value());
}

void read_variable(const boost::json::value& value) {
  seen_uuid_map seen;
  const std::string errors = verify_variable_json_value(value, "/variables/0", seen);
  fuzz::check_error_lines(errors);
  string_pool pool;
  identifier_map uuids;
  const auto variable = variable_from_json_value(value, pool, uuids);
  if (!errors.empty()) return;
  fuzz::check(variable.has_value());
  const boost::json::value written = variable_to_json_value(*variable, make_json_arena());
  seen.clear();
  // The round trip ends at the verifier here, as in read_model; the written variable is not read
  // back.
  fuzz::check(verify_variable_json_value(written, "/variables/0", seen).empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::silence_log();
  // The fuzzer calls this function many times in one process; the static initializer registers the
  // services once, before the first document is read.
  static const bool registered = [] {
    internal::register_quillomat_lang_json_services();
    return true;
  }();
  (void)registered;
  const boost::json::value document = parse_model_json_string(fuzz::as_text(data, size), make_json_arena());
  read_model(document);
  // A record is read on its own as well as inside a model, so a seed of one record reaches its
  // reader directly; the first element of each array stands for its kind.
  const boost::json::object* object = document.if_object();
  // Gives a pointer into document, valid as long as document lives, or null when there is no such
  // element. The element's own type is not checked: {"rules":[]} gives null, while {"rules":[7]}
  // hands the number 7 to read_rule.
  const auto first_of = [&](std::string_view key) -> const boost::json::value* {
    if (object == nullptr) return nullptr;
    const boost::json::value* member = object->if_contains(key);
    if (member == nullptr || !member->is_array() || member->get_array().empty()) return nullptr;
    return &member->get_array()[0];
  };
  // The document goes to each reader whatever its shape, so a bare number or an array reaches them
  // too.
  read_rule(document);
  read_set(document);
  read_subscription(document);
  read_variable(document);
  if (const auto* rule = first_of("rules")) read_rule(*rule);
  if (const auto* set = first_of("sets")) read_set(*set);
  if (const auto* subscription = first_of("subscriptions")) read_subscription(*subscription);
  if (const auto* variable = first_of("variables")) read_variable(*variable);
  return 0;
}
