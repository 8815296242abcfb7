/*
 * Moves a whole model between memory, JSON values and text, and checks the JSON form. Reading
 * walks the arrays in a fixed order, has each element made into a record, and merges the records
 * into maps by UUID, where the newest time stamp wins. Writing goes through write_model, which
 * builds the full document or, for large models, one with empty rules arrays plus lists of the
 * rules. Several threads then write those rules, and their texts are spliced into the document.
 * The splice holds only while both sides keep one order of sets and rules.
 */
#include "model/QuillomatJSONModel.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>
#include <thread>
#include <span>

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/serializer.hpp>
#include <fmt/format.h>

#include "foundation/BoostUtilsJson.h"
#include "foundation/DateUtils.h"
#include "foundation/Logger.h"
#include "model/QuillomatJSONChecks.h"
#include "model/QuillomatJSONExtensions.h"
#include "model/QuillomatJSONHosts.h"
#include "model/QuillomatJSONMembers.h"
#include "model/QuillomatJSONReading.h"
#include "model/QuillomatJSONRules.h"
#include "model/QuillomatJSONSets.h"
#include "model/QuillomatJSONStats.h"
#include "model/QuillomatJSONVariables.h"
#include "model/QuillomatModelOrder.h"

namespace quillomat {

namespace {

using record_verifier = std::string (*)(const boost::json::value&, std::string_view, seen_uuid_map&);

// Runs one verifier over an optional array and gives the elements paths such as /hosts/0. An
// absent array is no error. Callers pass the same seen map for each array of a document, so that
// UUIDs are tracked across the kinds of records.
void verify_array(const boost::json::object& object, std::string_view key, seen_uuid_map& seen,
                  record_verifier verify, std::string& errors) {
  const boost::json::value* v = internal::json_member(object, key);
  if (v == nullptr) return;
  const boost::json::array* array = v->if_array();
  if (array == nullptr) {
    errors += fmt::format("/{} is not an array\n", key);
    return;
  }
  for (std::size_t i = 0; i < array->size(); ++i) errors += verify((*array)[i], fmt::format("/{}/{}", key, i), seen);
}

// Sets need a walk of their own because their rules are nested in them. The rules are checked even
// when their set already gave errors, so one pass reports both. Their paths read like
// /sets/2/rules/5.
void verify_sets(const boost::json::object& object, seen_uuid_map& seen, std::string& errors) {
  const boost::json::value* v = internal::json_member(object, "sets");
  if (v == nullptr) return;
  const boost::json::array* sets = v->if_array();
  if (sets == nullptr) {
    errors += "/sets is not an array\n";
    return;
  }
  for (std::size_t i = 0; i < sets->size(); ++i) {
    const std::string position = fmt::format("/sets/{}", i);
    errors += verify_set_json_value((*sets)[i], position, seen);
    const boost::json::object* set = (*sets)[i].if_object();
    if (set == nullptr) continue;
    const boost::json::value* rules_value = internal::json_member(*set, "rules");
    if (rules_value == nullptr) continue;
    const std::string rules_position = position + "/rules";
    const boost::json::array* rules = rules_value->if_array();
    if (rules == nullptr) {
      errors += fmt::format("{} is not an array\n", rules_position);
      continue;
    }
    for (std::size_t j = 0; j < rules->size(); ++j) {
      errors += verify_rule_json_value((*rules)[j], fmt::format("{}/{}", rules_position, j), seen, false);
    }
  }
}

std::string verify_top_level_rule(const boost::json::value& value, std::string_view path, seen_uuid_map& seen) {
  // Fixes the last argument to true for rules outside a set, which makes the function fit
  // record_verifier; verify_sets passes false for nested rules.
  return verify_rule_json_value(value, path, seen, true);
}

// Keeps the stored version unless the new one is strictly newer.
template <typename Record, typename Describe>
void store_newest(record_map<Record>& records, Record record, Describe describe) {
  const interned_uuid uuid = record.uuid;
  const auto found = records.find(uuid);
  if (found == records.end()) {
    records.emplace(uuid, std::move(record));
  } else if (found->second.timestamp < record.timestamp) {
    // Equal time stamps fall to the branch below: of two records with the same UUID and time, the
    // one read first stays and the other is logged.
    found->second = std::move(record);
  } else {
    QLOG_WARN("{} outdated", describe(record));
  }
}

template <typename Record>
auto describe_as(std::string_view type) {
  // Captures a view, not a copy, so the type name must outlive the returned function. The callers
  // pass string literals.
  return [type](const Record& r) {
    return fmt::format("{} {} {}", type, to_string(r.uuid), to_utc_iso_time_stamp_str(r.timestamp));
  };
}

std::string describe_variable(const QuillomatVariable& v) {
  return fmt::format("QuillomatVariable {} {} {}::{}", to_string(v.uuid), to_utc_iso_time_stamp_str(v.timestamp),
                     v.scope, v.name);
}

const boost::json::array* optional_array(const boost::json::object& object, std::string_view key) {
  return internal::json_optional_array(object, key);
}

// By time stamp, then UUID bytes, so equal time stamps still come in one order.
template <typename Record>
boost::container::small_vector<const Record*, 4> sorted_by_timestamp(const record_map<Record>& records) {
  // Holds pointers into the map, so the list may be used only while the map stays unchanged.
  // Sorting pointers also avoids copying the records.
  boost::container::small_vector<const Record*, 4> list;
  list.reserve(records.size());
  for (const auto& [uuid, record] : records) list.push_back(&record);
  std::sort(list.begin(), list.end(), [](const Record* a, const Record* b) {
    if (a->timestamp != b->timestamp) return a->timestamp < b->timestamp;
    return a->uuid.get() < b->uuid.get();
  });
  return list;
}

// The rules of a model's text in the order they are written, per set and then those without
// one, for a writer that makes their texts apart from the rest.
struct rule_slots {
  // Entry j belongs to element j of the document's sets array.
  std::vector<std::vector<const QuillomatRule*>> sets;
  std::vector<const QuillomatRule*> setless;
};

// With `slots`, the rules arrays stay empty and the rules go into the slots.
boost::json::value write_model(const QuillomatModel& model, const rule_state_writer* states,
                               const boost::json::storage_ptr& storage, rule_slots* slots = nullptr) {
  // A null states pointer selects the plain form of the rule writer. Both public overloads of each
  // writing function come down to this one choice.
  auto write_rule = [&](const QuillomatRule& rule) {
    return states != nullptr ? rule_to_json_value(model, rule, *states, storage)
                             : rule_to_json_value(model, rule, storage);
  };
  // Every part below is built on this same storage, so moving an array or record into its parent
  // transfers memory. A part on another storage would be copied element by element.
  boost::json::object object(storage);
  object.reserve(9);
  object.emplace("timestamp", to_utc_iso_time_stamp_str(model.timestamp));
  object.emplace("host_uuid", to_string(model.host_uuid));

  boost::json::array hosts(storage);
  const host_pointer_list host_list = internal::hosts_sorted_for_json(model);
  hosts.reserve(host_list.size());
  for (const QuillomatHost* host : host_list) hosts.push_back(host_to_json_value(*host, storage));
  object.emplace("hosts", std::move(hosts));

  boost::json::array subscriptions(storage);
  subscriptions.reserve(model.subscriptions.size());
  for (const auto* s : sorted_by_timestamp(model.subscriptions)) {
    subscriptions.push_back(subscription_to_json_value(*s, storage));
  }
  object.emplace("subscriptions", std::move(subscriptions));

  boost::json::array variables(storage);
  variables.reserve(model.variables.size());
  for (const auto* v : sorted_by_timestamp(model.variables)) variables.push_back(variable_to_json_value(*v, storage));
  object.emplace("variables", std::move(variables));

  boost::json::array extensions(storage);
  extensions.reserve(model.extensions.size());
  for (const auto* e : sorted_by_timestamp(model.extensions)) {
    extensions.push_back(extension_to_json_value(*e, storage));
  }
  object.emplace("extensions", std::move(extensions));

  boost::json::array stats(storage);
  stats.reserve(model.stats.size());
  // Statistics keep the order of the model's list; unlike the records above they are not sorted.
  for (const QuillomatStats& s : model.stats) stats.push_back(internal::stats_to_json_value(s, storage));
  object.emplace("expansion_stats", std::move(stats));

  boost::json::array sets(storage);
  sets.reserve(model.sets.size());
  for (const QuillomatSet* set : rule_sets_ordered_by_rank(model)) {
    boost::json::value set_value = set_to_json_value(*set, storage);
    // Added for every set, also for one without rules. Skipping it there would shift the later
    // entries, and write_model_text would put rules under the wrong set.
    if (slots) slots->sets.emplace_back();
    // Rules are written only where set_to_json_value has made a "rules" array; it decides whether
    // a set shows them.
    if (boost::json::value* rules = set_value.get_object().if_contains("rules"); rules && rules->is_array()) {
      const auto group = internal::grouped_rules_of_set(model, set->uuid);
      if (slots) {
        // The lookup throws for a UUID that the model's rules lack, so the grouping must match the
        // rules at the time of writing.
        for (const interned_uuid& uuid : group) slots->sets.back().push_back(&model.rules.at(uuid));
      } else {
        rules->get_array().reserve(group.size());
        for (const interned_uuid& uuid : group) rules->get_array().push_back(write_rule(model.rules.at(uuid)));
      }
    }
    sets.push_back(std::move(set_value));
  }
  // Rules whose set the model lacks are written too, or a save of this text would lose them.
  boost::json::array rules(storage);
  // Sorting every rule only pays where some rule lacks its set.
  const bool setless = std::any_of(model.rules.begin(), model.rules.end(),
                                   [&](const auto& entry) { return !model.sets.contains(entry.second.set_uuid); });
  if (setless) {
    for (const QuillomatRule* rule : rules_ordered_by_rank(model)) {
      if (model.sets.contains(rule->set_uuid)) continue;
      if (slots)
        slots->setless.push_back(rule);
      else
        rules.push_back(write_rule(*rule));
    }
  }
  // A model with rules but no sets gets "rules" ahead of "sets". The object keeps the order of
  // insertion, so this shows in the text. With any set present, "sets" comes first, as the splice
  // in write_model_text needs: it takes the rules of the sets before those without one.
  if (model.sets.empty() && !model.rules.empty()) {
    object.emplace("rules", std::move(rules));
    object.emplace("sets", std::move(sets));
  } else {
    object.emplace("sets", std::move(sets));
    object.emplace("rules", std::move(rules));
  }
  return boost::json::value(std::move(object));
}

}  // namespace

std::string verify_model_json_value(const boost::json::value& value) {
  // One map serves the whole document. Error lines are collected over all the arrays, so a caller
  // sees every array's problems at once; an empty text means that nothing was found.
  seen_uuid_map seen;
  const boost::json::object* object = value.if_object();
  if (object == nullptr) return "/ is not an object\n";
  std::string errors;
  errors += internal::expect_timestamp_properties(*object, "", {"timestamp"});
  errors += internal::expect_uuid_properties(*object, "", {"host_uuid"});
  errors += internal::expect_optional_uuid_properties(*object, "", {"synced_directory_uuid"});
  verify_array(*object, "hosts", seen, &verify_host_json_value, errors);
  verify_sets(*object, seen, errors);
  verify_array(*object, "rules", seen, &verify_top_level_rule, errors);
  verify_array(*object, "subscriptions", seen, &verify_subscription_json_value, errors);
  verify_array(*object, "variables", seen, &verify_variable_json_value, errors);
  verify_array(*object, "extensions", seen, &verify_extension_json_value, errors);
  verify_array(*object, "expansion_stats", seen, &verify_stats_json_value, errors);
  return errors;
}

std::string verify_model_expansion_data(const boost::json::value& value,
                                        const std::function<bool(const sha256_digest&)>& held) {
  // Looks only for rules that name their expansion by digest without carrying it, and asks held
  // whether that digest is known. Parts of the wrong kind are passed over without a line, since
  // verify_model_json_value reports on the structure.
  std::string errors;
  const boost::json::object* object = value.if_object();
  if (object == nullptr) return errors;
  const auto check_rules = [&](const boost::json::value* rules, const std::string& position) {
    if (rules == nullptr || !rules->is_array()) return;
    const boost::json::array& array = rules->get_array();
    for (std::size_t i = 0; i < array.size(); ++i) {
      const boost::json::object* rule = array[i].if_object();
      // A rule that brings its expansion along in either form does not depend on stored data.
      if (rule == nullptr || rule->contains("expansion") || rule->contains("expansion_json")) continue;
      const boost::json::value* deleted = rule->if_contains("deleted");
      // A deleted rule may refer to data that is gone.
      if (deleted != nullptr && deleted->is_bool() && deleted->get_bool()) continue;
      const boost::json::value* sha = rule->if_contains("expansion_sha");
      if (sha == nullptr || !sha->is_string()) continue;
      const std::string_view text(sha->get_string().data(), sha->get_string().size());
      const std::optional<sha256_digest> digest = sha256_digest_from_str(text);
      // A text that is no digest gives no line here, only a readable digest that is not held. The
      // position completes the path, for example /sets/0/rules/3/expansion_sha.
      if (digest && !held(*digest))
        errors += fmt::format("{}/{}/expansion_sha expansion data {} are stored nowhere\n", position, i, text);
    }
  };
  if (const boost::json::value* sets = object->if_contains("sets"); sets != nullptr && sets->is_array()) {
    const boost::json::array& array = sets->get_array();
    for (std::size_t i = 0; i < array.size(); ++i) {
      if (const boost::json::object* set = array[i].if_object())
        check_rules(set->if_contains("rules"), fmt::format("/sets/{}/rules", i));
    }
  }
  check_rules(object->if_contains("rules"), "/rules");
  return errors;
}

std::optional<QuillomatModel> model_from_json_value(const boost::json::value& value, string_pool_ptr pool,
                                                    identifier_map& uuids_by_record_hash,
                                                    const json_record_origin& origin) {
  using namespace internal;
  try {
    QuillomatModel model;
    model.string_pool = std::move(pool);
    // Must be settled before the reference below is bound. The model keeps the pool because the
    // strings of its records are interned there; a caller that passes none gets a fresh one.
    if (!model.string_pool) model.string_pool = make_string_pool();
    string_pool& strings = *model.string_pool;
    identifier_map& uuids = uuids_by_record_hash;
    const boost::json::object& object = json_object_or_throw(value);
    model.timestamp = read_json_time_stamp(json_required_string(object, "timestamp"));
    const std::string_view host_text = json_required_string(object, "host_uuid");
    // A bad host UUID or time stamp throws and rejects the whole model, as does a member that
    // should be an array and is not. A single record that cannot be read is just left out.
    if (!is_uuid_str(host_text)) throw std::invalid_argument(fmt::format("invalid host UUID {}", host_text));
    model.host_uuid = uuid_from_str(host_text);

    if (const boost::json::array* hosts = optional_array(object, "hosts")) {
      model.hosts.reserve(hosts->size());
      for (const auto& element : *hosts) {
        if (auto host = host_from_json_value(element, strings, uuids)) {
          store_newest(model.hosts, std::move(*host), describe_as<QuillomatHost>("QuillomatHost"));
        }
      }
    }
    if (const boost::json::array* sets = optional_array(object, "sets")) {
      model.sets.reserve(sets->size());
      // Counts the nested rules first, so the map gets its room once instead of growing while the
      // sets are read. Oddly shaped elements are skipped here, as the count is only a size hint.
      std::size_t nested = 0;
      for (const auto& element : *sets) {
        if (const boost::json::object* set = element.if_object()) {
          if (const boost::json::value* rules = json_member(*set, "rules"); rules && rules->is_array()) {
            nested += rules->get_array().size();
          }
        }
      }
      model.rules.reserve(nested);
      for (const auto& element : *sets) {
        std::optional<QuillomatSet> set = set_from_json_value(element, strings, uuids, origin);
        // A set that cannot be read takes its nested rules with it.
        if (!set) continue;
        if (const boost::json::array* rules = optional_array(element.get_object(), "rules")) {
          for (const auto& rule_value : *rules) {
            // The rule reader gets the address of the set it is nested in, as well as the model's
            // expansions. The set must therefore stay whole until its last rule is read, which is
            // why it is moved into the map only after this loop.
            if (auto rule = rule_from_json_value(rule_value, strings, uuids, model.expansions, &*set, origin)) {
              store_newest(model.rules, std::move(*rule), describe_as<QuillomatRule>("QuillomatRule"));
            }
          }
        }
        store_newest(model.sets, std::move(*set), describe_as<QuillomatSet>("QuillomatSet"));
      }
    }
    if (const boost::json::array* rules = optional_array(object, "rules")) {
      model.rules.reserve(model.rules.size() + rules->size());
      for (const auto& element : *rules) {
        // Passes no set, since these rules stand on their own. They go into the same map as the
        // nested ones, so a UUID found in both places leaves one rule: the newer, or the nested
        // one when the times are equal.
        if (auto rule = rule_from_json_value(element, strings, uuids, model.expansions, nullptr, origin)) {
          store_newest(model.rules, std::move(*rule), describe_as<QuillomatRule>("QuillomatRule"));
        }
      }
    }
    if (const boost::json::array* subscriptions = optional_array(object, "subscriptions")) {
      model.subscriptions.reserve(subscriptions->size());
      for (const auto& element : *subscriptions) {
        if (auto s = subscription_from_json_value(element, strings, uuids)) {
          store_newest(model.subscriptions, std::move(*s),
                       describe_as<QuillomatSetSubscription>("QuillomatSetSubscription"));
        }
      }
    }
    if (const boost::json::array* variables = optional_array(object, "variables")) {
      model.variables.reserve(variables->size());
      for (const auto& element : *variables) {
        if (auto v = variable_from_json_value(element, strings, uuids)) {
          store_newest(model.variables, std::move(*v), &describe_variable);
        }
      }
    }
    if (const boost::json::array* extensions = optional_array(object, "extensions")) {
      model.extensions.reserve(extensions->size());
      for (const auto& element : *extensions) {
        if (auto e = extension_from_json_value(element, strings, uuids, origin)) {
          store_newest(model.extensions, std::move(*e), describe_as<QuillomatDataExtension>("QuillomatDataExtension"));
        }
      }
    }
    if (const boost::json::array* stats = optional_array(object, "expansion_stats")) {
      model.stats.reserve(stats->size());
      for (const auto& element : *stats) {
        // Statistics are appended without a merge, so repeated entries stay.
        if (auto s = stats_from_json_value(element)) model.stats.push_back(*s);
      }
    }
    // These two steps come last because they work on the model as a whole. Grouping before the
    // top-level rules are in would leave those out of the groups.
    assign_missing_host_uuids(model, model.host_uuid);
    model.grouped_rules = rules_grouped_by_set_uuid_and_ordered_by_rank(model);
    return model;
  } catch (const std::exception& e) {
    QLOG_ERROR("converting QuillomatModel from JSON failed with error: {}", e.what());
    return std::nullopt;
  }
}

boost::json::value model_to_json_value(const QuillomatModel& model, const rule_state_writer& states,
                                       boost::json::storage_ptr storage) {
  return write_model(model, &states, storage);
}

boost::json::value model_to_json_value(const QuillomatModel& model, boost::json::storage_ptr storage) {
  return write_model(model, nullptr, storage);
}

boost::json::value parse_model_json_string(std::string_view text, boost::json::storage_ptr storage) {
  return parse_json_document(text, std::move(storage), "QuillomatModel");
}

boost::json::value metadata_to_json_value(const QuillomatMetaData& metadata, boost::json::storage_ptr storage) {
  boost::json::object object(std::move(storage));
  object.reserve(3);
  object.emplace("uuid", to_string(metadata.uuid));
  object.emplace("timestamp", to_utc_iso_time_stamp_str(metadata.timestamp));
  if (!is_zero(metadata.base_timestamp)) {
    object.emplace("base_timestamp", to_utc_iso_time_stamp_str(metadata.base_timestamp));
  }
  return boost::json::value(std::move(object));
}

boost::json::value blob_metadata_to_json_value(const QuillomatBlobMetaData& metadata,
                                               boost::json::storage_ptr storage) {
  boost::json::object object(std::move(storage));
  object.reserve(3);
  object.emplace("sha", to_sha256_str(metadata.sha));
  object.emplace("timestamp", to_utc_iso_time_stamp_str(metadata.timestamp));
  object.emplace("size", metadata.size);
  return boost::json::value(std::move(object));
}

boost::json::value model_metadata_to_json_value(const QuillomatModelMetaData& metadata,
                                                const blob_metadata_list& blobs, boost::json::storage_ptr storage) {
  boost::json::object object(storage);
  object.reserve(7);
  // Adds one named array for a list of entries. Each call appends its member to the object, so the
  // order of the calls is the order in the text. The storage is used again for each list, hence it
  // is copied above and not moved.
  auto list = [&](std::string_view key, const metadata_list& entries) {
    boost::json::array array(storage);
    array.reserve(entries.size());
    for (const QuillomatMetaData& entry : entries) array.push_back(metadata_to_json_value(entry, storage));
    object.emplace(key, std::move(array));
  };
  list("hosts", metadata.hosts);
  list("rules", metadata.rules);
  list("sets", metadata.sets);
  list("subscriptions", metadata.subscriptions);
  list("variables", metadata.variables);
  list("extensions", metadata.extensions);
  boost::json::array blob_array(storage);
  blob_array.reserve(blobs.size());
  for (const QuillomatBlobMetaData& blob : blobs) blob_array.push_back(blob_metadata_to_json_value(blob, storage));
  object.emplace("blobs", std::move(blob_array));
  return boost::json::value(std::move(object));
}

namespace internal {

namespace {

// From this many rules a model's text is written in parallel, rule by rule.
constexpr std::size_t parallel_text_rules = 20000;

void append_key(std::string& out, std::string_view key) {
  // Serializing the key as a JSON string adds the quotes and escapes what needs it.
  out += boost::json::serialize(boost::json::string(key));
  out += ':';
}

// The text of many rules, each rule a document of its own, made by several threads; the
// same bytes as the rules written inside the model's document. `ends[i]` is where rule i's
// text ends.
std::string rules_text(std::span<const QuillomatRule* const> rules, const QuillomatModel& model,
                       const rule_state_writer* states, std::vector<std::size_t>& ends) {
  const unsigned hardware = std::thread::hardware_concurrency();
  // The system may report 0 when it cannot tell the number of processors, which counts as one. The
  // upper bound keeps the work to at most 8 threads.
  const std::size_t threads = std::clamp<std::size_t>(hardware == 0 ? 1 : hardware, 1, 8);
  std::vector<std::string> texts(threads);
  std::vector<std::vector<std::size_t>> chunk_ends(threads);
  // Threads share no lock: each writes only the entries of its own chunk, in vectors that already
  // have their full size. The model and states are used by all of them at once, so the model must
  // not change meanwhile and states must allow calls from several threads.
  const auto write_chunk = [&](std::size_t chunk) {
    // Cuts the rules into adjoining ranges without gaps or overlaps. With 10 rules and 4 threads
    // the cuts fall at 0, 2, 5, 7 and 10, so the chunks take 2, 3, 2 and 3 rules.
    const std::size_t first = rules.size() * chunk / threads, last = rules.size() * (chunk + 1) / threads;
    boost::json::serializer serializer;
    char buffer[4096];
    for (std::size_t i = first; i < last; ++i) {
      // A small arena per rule: the document of one rule never outgrows a few blocks.
      const boost::json::storage_ptr storage = make_json_arena(0x4000);
      const boost::json::value value = states != nullptr
                                           ? rule_to_json_value(model, *rules[i], *states, storage)
                                           : rule_to_json_value(model, *rules[i], storage);
      // The serializer keeps only a pointer, so the value must live until the loop below is done.
      // It hands out the text in pieces of at most the buffer's size.
      serializer.reset(&value);
      while (!serializer.done()) texts[chunk] += serializer.read(buffer);
      // Counts from the start of this chunk's text; the place in the joined text is not known yet.
      chunk_ends[chunk].push_back(texts[chunk].size());
    }
  };
  // A rule that cannot be written throws; out of a worker that would end the process, so the
  // first failure is carried over and thrown here, as the writer on one thread throws it.
  std::vector<std::exception_ptr> failures(threads);
  const auto write_or_keep_failure = [&](std::size_t chunk) {
    try {
      write_chunk(chunk);
    } catch (...) {
      failures[chunk] = std::current_exception();
    }
  };
  {
    // Leaving this block joins the workers, as a jthread does when it is destroyed. The failures
    // and texts may be read only after that.
    std::vector<std::jthread> workers;
    // Starts at 1 because the calling thread writes chunk 0 itself; with a single thread no worker
    // is started.
    for (std::size_t chunk = 1; chunk < threads; ++chunk) workers.emplace_back(write_or_keep_failure, chunk);
    write_or_keep_failure(0);
  }
  // Goes by chunk and not by time, so with several failures the one from the earliest chunk is
  // thrown.
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
  std::string text;
  std::size_t total = 0;
  for (const std::string& t : texts) total += t.size();
  text.reserve(total);
  ends.clear();
  ends.reserve(rules.size());
  for (std::size_t chunk = 0; chunk < threads; ++chunk) {
    // Shifts each end by the length of the text already joined. If chunk 0 is 300 bytes long, a
    // rule ending at 50 in chunk 1 ends at 350 in the whole. The chunk's text must be appended
    // after this loop, or the shift would be too large.
    for (std::size_t end : chunk_ends[chunk]) ends.push_back(text.size() + end);
    text += texts[chunk];
    // Swapping with an empty string gives the memory back at once, so the pieces and the joined
    // text do not both stay at full size.
    std::string().swap(texts[chunk]);
  }
  return text;
}

std::string write_model_text(const QuillomatModel& model, const rule_state_writer* states) {
  if (model.rules.size() < parallel_text_rules) {
    return boost::json::serialize(write_model(model, states, make_json_arena(0x100000)));
  }
  rule_slots slots;
  // Builds everything but the rules, whose arrays stay empty and whose pointers land in the slots.
  // The pointers lead into the model, which has to stay unchanged until the text is done.
  const boost::json::value document = write_model(model, states, make_json_arena(0x100000), &slots);
  std::vector<const QuillomatRule*> rules;
  // Sets in written order, then the rules without a set: the same order in which the loop below
  // asks for them.
  for (const auto& set : slots.sets) rules.insert(rules.end(), set.begin(), set.end());
  rules.insert(rules.end(), slots.setless.begin(), slots.setless.end());
  std::vector<std::size_t> ends;
  const std::string texts = rules_text(rules, model, states, ends);
  // Index of the next rule text to place. It only moves forward and is shared by all the calls of
  // append_rules, so the arrays have to be filled in exactly the order of the list above.
  std::size_t next = 0;
  std::string out;
  // An estimate: the rule texts, a small share on top, a byte per rule for its comma and a fixed
  // rest. A longer text still fits, since the string grows.
  out.reserve(texts.size() + texts.size() / 64 + rules.size() + 4096);
  const auto append_rules = [&](std::size_t count) {
    out += '[';
    for (std::size_t i = 0; i < count; ++i, ++next) {
      if (i > 0) out += ',';
      // A rule's text starts where the one before it ended, and the first at 0. With ends of 120
      // and 260, the second rule is the 140 bytes from 120 on.
      const std::size_t begin = next == 0 ? 0 : ends[next - 1];
      out.append(texts, begin, ends[next] - begin);
    }
    out += ']';
  };
  // The document's members in their order, its rules arrays filled from the texts.
  const boost::json::object& object = document.get_object();
  out += '{';
  bool first = true;
  for (const auto& member : object) {
    if (!first) out += ',';
    first = false;
    append_key(out, member.key());
    if (member.key() == "sets") {
      out += '[';
      const boost::json::array& sets = member.value().get_array();
      for (std::size_t j = 0; j < sets.size(); ++j) {
        if (j > 0) out += ',';
        out += '{';
        bool first_member = true;
        for (const auto& set_member : sets[j].get_object()) {
          if (!first_member) out += ',';
          first_member = false;
          append_key(out, set_member.key());
          // Where the set has no rules array, write_model left its slot empty, so passing over it
          // does not put next out of step.
          if (set_member.key() == "rules" && set_member.value().is_array())
            append_rules(slots.sets[j].size());
          else
            out += boost::json::serialize(set_member.value());
        }
        out += '}';
      }
      out += ']';
    } else if (member.key() == "rules") {
      // With no rule lacking its set the count is 0 and the array comes out as [].
      append_rules(slots.setless.size());
    } else {
      out += boost::json::serialize(member.value());
    }
  }
  out += '}';
  return out;
}

}  // namespace

std::string model_to_json_string(const QuillomatModel& model, const rule_state_writer& states) {
  return write_model_text(model, &states);
}

std::string model_to_json_string(const QuillomatModel& model) { return write_model_text(model, nullptr); }

void hosts_to_json_array(const QuillomatModel& model, boost::json::array& array) {
  // Adds to what the array already holds, so its present size counts too. The new values are made
  // on the array's own storage, which lets push_back take them over without a copy. They follow
  // the map's order, not the sorted one of write_model; the two functions below work the same way.
  array.reserve(array.size() + model.hosts.size());
  for (const auto& [uuid, host] : model.hosts) array.push_back(host_to_json_value(host, array.storage()));
}

void data_extensions_to_json_array(const QuillomatModel& model, boost::json::array& array) {
  array.reserve(array.size() + model.extensions.size());
  for (const auto& [uuid, e] : model.extensions) array.push_back(extension_to_json_value(e, array.storage()));
}

void subscriptions_to_json_array(const QuillomatModel& model, boost::json::array& array) {
  array.reserve(array.size() + model.subscriptions.size());
  for (const auto& [uuid, s] : model.subscriptions) array.push_back(subscription_to_json_value(s, array.storage()));
}

}  // namespace internal
}  // namespace quillomat
