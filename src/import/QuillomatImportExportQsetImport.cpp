// Set package import: the conflict policies and the run that applies one to a package's sets
// against the core's model.

#include "import/QuillomatImportExportQset.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <boost/unordered/unordered_flat_map.hpp>
#include <fmt/format.h>

#include "db/QuillomatDB.h"
#include "foundation/BoostUtilsJson.h"
#include "foundation/BoostUtilsUuid.h"
#include "foundation/DateUtils.h"
#include "foundation/Logger.h"
#include "foundation/StringUtilsBytes.h"
#include "foundation/StringUtilsUtf8.h"
#include "import/QuillomatImportCoreAdapter.h"
#include "import/QuillomatImportExportQsetShared.h"
#include "import/QuillomatQsetFile.h"
#include "model/QuillomatJSONImport.h"
#include "model/QuillomatJSONModel.h"
#include "model/QuillomatModelMerge.h"
#include "model/QuillomatModelOrder.h"

namespace quillomat {

namespace {

// The smallest step that still makes two stamps differ once they are stored.
constexpr auto one_millisecond = ticks{ticks_per_millisecond};

// A written version must be newer than the local one, or the merge and the next load keep
// the local one.
time_point written_time(time_point import_time, const time_point* local) {
  // A local version stamped at or after the import time, for example by a clock running ahead,
  // pushes the new stamp past it. A local 12:00:05.2507 is cut to .250 and gives .251, which is
  // later than the local stamp both as it is and after rounding down to milliseconds.
  if (local == nullptr || import_time > *local) return import_time;
  return truncate_to_milliseconds(*local) + one_millisecond;
}

// Compared as stored: the tables keep milliseconds.
bool made_later(time_point a, time_point b) { return truncate_to_milliseconds(a) > truncate_to_milliseconds(b); }

}  // namespace

// Names are compared exactly, including case. An unknown name gives nullopt rather than the
// default, so a misspelt policy can't turn into an overwrite.
std::optional<qset_conflict_policy> qset_conflict_policy_from_name(std::string_view name) {
  if (name.empty() || name == "overwrite-older") return qset_conflict_policy::overwrite_older;
  if (name == "skip-existing") return qset_conflict_policy::skip_existing;
  if (name == "overwrite-always") return qset_conflict_policy::overwrite_always;
  if (name == "always-new") return qset_conflict_policy::always_new;
  return std::nullopt;
}

std::string_view qset_conflict_policy_name(qset_conflict_policy policy) {
  switch (policy) {
    case qset_conflict_policy::skip_existing: return "skip-existing";
    case qset_conflict_policy::overwrite_older: return "overwrite-older";
    case qset_conflict_policy::overwrite_always: return "overwrite-always";
    case qset_conflict_policy::always_new: return "always-new";
  }
  // Reached by a value outside the enumeration, for example one cast from a number.
  return {};
}

namespace internal {

time_point content_time(time_point timestamp, time_point base_timestamp, time_point set_import_timestamp) {
  // Take a set imported at 10:00 with a rule made at 08:00: the rule is stamped 10:00, not later
  // than the import, so its content time is 08:00. Edited locally at 11:00, it counts as made at
  // 11:00. If either the import or the base time is zero, there is nothing to substitute and the
  // version's own timestamp stands.
  if (!is_zero(set_import_timestamp) && !is_zero(base_timestamp) && timestamp <= set_import_timestamp) {
    return base_timestamp;
  }
  return timestamp;
}

namespace {

struct import_options {
  // Unset means all sets of the package. A set that is present but empty matches none, and the
  // import is then refused for having nothing to import.
  std::optional<uuid_set> set_uuids;
  qset_conflict_policy policy = qset_conflict_policy::overwrite_older;
};

// The options, or the message that refuses them.
std::variant<import_options, std::string> read_import_options(std::string_view text) {
  import_options options;
  // No options text is valid and keeps the defaults: all sets, overwrite-older.
  if (text.empty()) return options;
  boost::system::error_code ec;
  const boost::json::value value = parse_json(text, make_json_arena(), ec);
  if (ec || !value.is_object()) return std::string("invalid import options JSON: expected an object");
  const boost::json::object& object = value.get_object();
  if (const auto it = object.find("set_uuids"); it != object.end()) {
    if (!it->value().is_array()) return std::string("invalid import options JSON: set_uuids must be an array of UUID strings");
    uuid_set filter;
    for (const boost::json::value& element : it->value().get_array()) {
      if (!element.is_string()) return std::string("invalid import options JSON: set_uuids must contain UUID strings");
      const std::string_view uuid = element.get_string();
      if (!is_uuid_str(uuid)) return fmt::format("set UUID {} is malformed", uuid);
      filter.insert(uuid_from_str(uuid));
    }
    options.set_uuids = std::move(filter);
  }
  if (const auto it = object.find("conflict_policy"); it != object.end()) {
    // A value that is not a string is turned into its JSON text, so that it fails the name lookup
    // and shows up in the message: null becomes "unknown conflict policy null", not the default an
    // empty string would give.
    const std::string name =
        it->value().is_string() ? std::string(it->value().get_string()) : boost::json::serialize(it->value());
    const std::optional<qset_conflict_policy> policy = qset_conflict_policy_from_name(name);
    if (!policy) return fmt::format("unknown conflict policy {}", name);
    options.policy = *policy;
  }
  return options;
}

// The selected set objects of the payload, or the message that refuses it.
std::variant<boost::json::array, std::string> read_payload_sets(boost::json::value& payload,
                                                                const std::optional<uuid_set>& filter,
                                                                boost::json::storage_ptr storage) {
  if (!payload.is_object()) return std::string("can't import .qset file, malformed payload");
  boost::json::object& object = payload.get_object();
  const auto version = object.find("format_version");
  if (version == object.end() || !version->value().is_number()) {
    return std::string("can't import .qset file, missing payload format version");
  }
  boost::system::error_code ec;
  const double number = version->value().to_number<double>(ec);
  // A payload of version 1 passes and one of version 2 is refused with its number in the message,
  // before any of its sets is looked at.
  if (number > 1) {
    return fmt::format("can't import .qset file, unsupported payload format version {}",
                       boost::json::serialize(version->value()));
  }
  const auto sets = object.find("sets");
  if (sets == object.end() || !sets->value().is_array()) {
    return std::string("can't import .qset file, payload has no sets");
  }
  boost::json::array selected(storage);
  for (boost::json::value& element : sets->value().get_array()) {
    if (!element.is_object()) continue;
    if (filter) {
      const std::string_view uuid = string_member(element.get_object(), "uuid");
      // With a filter, a set whose UUID is malformed can't match and is dropped. Without one it
      // stays in the selection, but import_qset leaves it out of the order it works through.
      if (!is_uuid_str(uuid) || !filter->contains(uuid_from_str(uuid))) continue;
    }
    // Moved, not copied: a copy of the sets doubled the parsed payload.
    selected.push_back(std::move(element));
  }
  if (selected.empty()) return std::string("no matching sets to import");
  return selected;
}

// Applies the policy to the package model's sets against the core model; what is written
// goes into the import model, the counts into the result.
class qset_import_run {
 public:
  // The run keeps references to both models and to the result, and its maps point at rules inside
  // the models, so these must outlive it and stay unchanged; import_qset ensures this by holding
  // the core's lock and keeping the package. The import model starts with the core's host UUID and
  // string pool.
  qset_import_run(const QuillomatModel& core_model, const QuillomatModel& package,
                  const std::vector<const QuillomatSet*>& package_sets, qset_conflict_policy policy,
                  time_point import_time, QuillomatImportResult& result)
      : core_(core_model),
        package_(package),
        policy_(policy),
        import_time_(import_time),
        result_(result),
        imported_(core_model.host_uuid, core_model.string_pool) {
    imported_.timestamp = import_time;
    // Walking grouped_rules keeps its order within each set's list. A UUID listed there without a
    // rule behind it is passed over.
    for (const interned_uuid& uuid : package.grouped_rules) {
      const auto it = package.rules.find(uuid);
      if (it != package.rules.end()) package_rules_[it->second.set_uuid].push_back(&it->second);
    }
    // Live rules per package set as the core holds them, for the sets' rule counts.
    for (const QuillomatSet* set : package_sets) live_rules_.try_emplace(set->uuid, 0);
    // The package's sets were entered with 0 first, so one pass over the core's rules counts for
    // them and ignores rules of other sets.
    for (const auto& [uuid, rule] : core_.rules) {
      if (rule.deleted) continue;
      if (const auto it = live_rules_.find(rule.set_uuid); it != live_rules_.end()) ++it->second;
    }
  }

  // Settles first which version of the set would be written, then decides rule by rule, and writes
  // the set last, because its rule count and import_timestamp depend on the rules taken. A record
  // goes into the result even when nothing was written.
  void import_set(const QuillomatSet& package_set) {
    QuillomatImportSetResult record;
    record.set_name = std::string(package_set.name);
    const QuillomatSet* local = find_set(core_, package_set.uuid);
    // A local set marked deleted does not count as existing, so the package can bring it back. The
    // pointer local is kept for it all the same, because the new stamp must still be later than
    // that of the deleted version.
    const bool exists = local != nullptr && !local->deleted;
    const auto rules_it = package_rules_.find(package_set.uuid);
    // Gives the reference below something lasting to bind to when the package has no rules for the
    // set.
    static const std::vector<const QuillomatRule*> no_rules;
    const std::vector<const QuillomatRule*>& rules = rules_it == package_rules_.end() ? no_rules : rules_it->second;

    const time_point package_set_made = set_content_time(package_set);
    QuillomatSet set = package_set;
    // Has to be settled before the set's timestamp is replaced by the import time, or the time its
    // content was made would be lost.
    set.base_timestamp = package_set_made;
    bool write_set = true;
    switch (policy_) {
      // Under this policy the set's presence decides for its rules as well; they are not compared
      // one by one.
      case qset_conflict_policy::skip_existing: write_set = !exists; break;
      case qset_conflict_policy::overwrite_older:
        if (exists && !made_later(package_set_made, set_content_time(*local))) {
          // The local record stays; it is written again only when rules land in it below.
          write_set = false;
          set = *local;
          // If this record is written again, its timestamp changes too, so its content time is
          // saved first in the same way.
          set.base_timestamp = set_content_time(*local);
        }
        break;
      case qset_conflict_policy::overwrite_always: break;
      case qset_conflict_policy::always_new:
        // With a fresh UUID there is no local version to outdo; clearing local lets the copy carry
        // the plain import time.
        set.uuid = random_uuid();
        local = nullptr;
        break;
    }
    time_point latest_written{};
    record.set_uuid = set.uuid;
    // Starts from the live rules the core holds in this set. A set under a new UUID has none there
    // yet.
    std::uint32_t live_after = policy_ == qset_conflict_policy::always_new ? 0 : live_rules_[set.uuid];

    for (const QuillomatRule* package_rule : rules) {
      if (package_rule->deleted) continue;
      const QuillomatRule* local_rule =
          policy_ == qset_conflict_policy::always_new ? nullptr : find_rule(core_, package_rule->uuid);
      // As with sets, a deleted local rule counts as absent for the policy, while local_rule still
      // supplies the stamp that the new version must exceed.
      const bool rule_exists = local_rule != nullptr && !local_rule->deleted;
      bool take = true;
      switch (policy_) {
        case qset_conflict_policy::skip_existing: take = !exists; break;
        case qset_conflict_policy::overwrite_older:
          // Each side is measured against the import time of its own set. A rule that came from
          // this same package and was not edited since has the same content time on both sides, so
          // importing the package again skips it; a tie keeps the local rule.
          take = !rule_exists ||
                 made_later(content_time(package_rule->timestamp, package_rule->base_timestamp,
                                         package_set.import_timestamp),
                            rule_content_time(*local_rule));
          break;
        case qset_conflict_policy::overwrite_always:
        case qset_conflict_policy::always_new: break;
      }
      if (!take) {
        // A skip by policy is only counted; a skip for missing data is also listed with its
        // abbreviation and reason.
        ++record.skipped_count;
        continue;
      }
      // Checked before anything is written for the rule, so a rule without data does not enter the
      // import model and a local version of it stays as it is.
      if (!hold_expansion_data(*package_rule, local_rule)) {
        QLOG_WARN("qset import: expansion data for rule {} {} is unavailable, skipping", to_string(package_rule->uuid),
                  package_rule->abbreviation);
        ++record.skipped_count;
        record.skipped_rules.push_back({package_rule->abbreviation, "expansion data unavailable"});
        continue;
      }
      QuillomatRule rule = *package_rule;
      if (policy_ == qset_conflict_policy::always_new) rule.uuid = random_uuid();
      // Uses the UUID of the set as it will be written, which under always-new differs from the
      // one in the package.
      rule.set_uuid = set.uuid;
      rule.host_uuid = imported_.host_uuid;
      rule.timestamp = written_time(import_time_, local_rule ? &local_rule->timestamp : nullptr);
      rule.base_timestamp =
          content_time(package_rule->timestamp, package_rule->base_timestamp, package_set.import_timestamp);
      // Kept for the set's import_timestamp, which must not be earlier than any rule written here.
      // If one local rule stamped 10:00:05.000 forces its successor to 10:00:05.001 in an import
      // at 10:00:00.000, the set has to carry 10:00:05.001, or content_time would take that rule
      // for a local edit.
      latest_written = std::max(latest_written, rule.timestamp);
      // Held in memory until the sync writes it; no database holds this version's data yet.
      rule.database_path = {};
      rule.effective_abbreviation.clear();
      rule.platform_support = 0;
      imported_.rules.insert_or_assign(rule.uuid, std::move(rule));
      // Replacing a live rule of this set leaves the count alone; a new rule, a revived one or one
      // coming from another set adds one. With 5 live rules, one replacement and two new rules
      // give 7. The first test also guards local_rule, which may be null.
      if (!rule_exists || local_rule->set_uuid != set.uuid) ++live_after;
      ++record.imported_count;
    }

    // The set is written with every rule written into it: its import_timestamp marks which
    // of its versions came from a package.
    if (write_set || record.imported_count > 0) {
      // Under overwrite-older this can be the local record with new stamps: the package's set was
      // not later, but some of its rules were taken.
      set.host_uuid = imported_.host_uuid;
      set.timestamp = written_time(import_time_, local ? &local->timestamp : nullptr);
      // The set's own stamp is included because it too can lie past the import time, and the set's
      // content time is judged against this value as well.
      set.import_timestamp = std::max(latest_written, set.timestamp);
      set.rules_count = live_after;
      imported_.sets.insert_or_assign(set.uuid, std::move(set));
    }
    // The totals are added before record is moved into the result, which empties it.
    result_.total_imported_count += record.imported_count;
    result_.total_skipped_count += record.skipped_count;
    result_.imported_sets.push_back(std::move(record));
  }

  // Not const, so that the caller can move the model out; the run is finished after that.
  QuillomatModel& imported() { return imported_; }

 private:
  time_point set_content_time(const QuillomatSet& set) const {
    return content_time(set.timestamp, set.base_timestamp, set.import_timestamp);
  }
  time_point rule_content_time(const QuillomatRule& rule) const {
    // The set is looked up through the rule, as the local rule may belong to another set than the
    // one being imported. Without a set the zero time makes the rule's own timestamp count.
    const QuillomatSet* set = find_set(core_, rule.set_uuid);
    return content_time(rule.timestamp, rule.base_timestamp, set != nullptr ? set->import_timestamp : time_point{});
  }

  // The rule's data are in the package, in the core's memory or in a local database (read
  // into the import model then).
  bool hold_expansion_data(const QuillomatRule& rule, const QuillomatRule* local_rule) {
    const sha256_digest& sha = rule.expansion_sha;
    // The cheapest places come first: data found under this digest in either model needs no
    // loading, and rules sharing an expansion are served once. Then come the package and, last, a
    // database.
    if (imported_.expansions.contains(sha) || core_.expansions.contains(sha)) return true;
    if (const auto it = package_.expansions.find(sha); it != package_.expansions.end()) {
      // Copied, since the package is held as const; only data that a rule taken from it needs is
      // carried over.
      imported_.expansions.emplace(sha, it->second);
      return true;
    }
    // The local version of the rule is the first choice when it has the same content; otherwise
    // some other core rule with this digest will do, as equal digests stand for equal data.
    const QuillomatRule* source = local_rule != nullptr && local_rule->expansion_sha == sha ? local_rule : nullptr;
    if (source == nullptr) {
      // The index costs a pass over all core rules, so it is built on the first rule that needs it
      // and kept for the run. It takes rules with a database path alone, and the first one found
      // for a digest stays.
      if (!rules_by_sha_built_) {
        for (const auto& [uuid, r] : core_.rules) {
          if (!r.database_path.empty()) rules_by_sha_.try_emplace(r.expansion_sha, &r);
        }
        rules_by_sha_built_ = true;
      }
      if (const auto it = rules_by_sha_.find(sha); it != rules_by_sha_.end()) source = it->second;
    }
    if (source == nullptr) return false;
    db_result<std::string> data = load_compressed_expansion_data_from_database(*source, core_);
    if (!data) return false;
    // Entered under the digest, so a later rule with the same expansion is answered by the first
    // check.
    imported_.expansions.emplace(sha, QuillomatExpansion{std::move(*data)});
    return true;
  }

  const QuillomatModel& core_;
  const QuillomatModel& package_;
  qset_conflict_policy policy_;
  time_point import_time_;
  QuillomatImportResult& result_;
  QuillomatModel imported_;
  // Keyed by the UUID of the set in the package; the pointers lead into package_.
  boost::unordered_flat_map<interned_uuid, std::vector<const QuillomatRule*>, interned_uuid_hash> package_rules_;
  // The core's counts as they stood before the import; the run adds to a copy per set.
  boost::unordered_flat_map<interned_uuid, std::uint32_t, interned_uuid_hash> live_rules_;
  boost::unordered_flat_map<sha256_digest, const QuillomatRule*, sha256_digest_hash> rules_by_sha_;
  // A flag of its own, because an index built from a core without database rules is empty too and
  // would otherwise be built again for each rule.
  bool rules_by_sha_built_ = false;
};

}  // namespace

std::string import_qset(QuillomatImportCore& core, std::string_view file_path, std::string_view import_options_json) {
  if (!core.initialized()) return refuse("QuillomatCore not initialized");
  if (!is_valid_utf8(file_path)) return refuse("invalid .qset file path: invalid UTF8 input encoding");
  if (!is_valid_utf8(import_options_json)) return refuse("invalid import options JSON: invalid UTF8 input encoding");
  if (file_path.empty()) return refuse("no .qset file path given");
  // Options are read before the file is opened, so a wrong policy name or UUID is refused without
  // any file work.
  auto read_options = read_import_options(import_options_json);
  if (auto* message = std::get_if<std::string>(&read_options)) return refuse(std::move(*message));
  const import_options& options = std::get<import_options>(read_options);

  try {
    const std::string path_text(file_path);
    const std::filesystem::path path = std::filesystem::u8path(path_text);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return refuse(fmt::format("can't import, {} doesn't exist", path_text));
    // The same size limits apply to reading the bytes and to unpacking them.
    std::optional<std::string> bytes = read_qset_file_bytes(path, qset_max_header_size, qset_max_payload_size);
    if (!bytes) return fail(fmt::format("can't read .qset file {}", path_text));
    qset_result<QsetContents> contents = read_qset_file(*bytes, qset_max_header_size, qset_max_payload_size);
    if (!contents) return refuse(fmt::format("can't import .qset file, {}", qset_error_message(contents.error())));
    bytes.reset();

    // The payload's text, its parsed form and the package model each hold the whole package:
    // each goes as soon as the next is made, so that no more than two are alive at once.
    QuillomatImportResult result;
    result.uuid = random_uuid();
    // One time for the whole run: it stamps the result, the document handed to the model reader
    // and the versions written.
    result.timestamp = now_ms();
    // Declared out here because it is taken inside the block below but must last until the core's
    // model is replaced. An early return or an exception releases it, after the package declared
    // next has been destroyed.
    std::unique_lock<std::mutex> lock;
    std::optional<QuillomatModel> package;
    // The selected sets' UUIDs in the payload's order.
    std::vector<interned_uuid> order;
    {
      // The arena belongs to this block, so the parsed payload is gone once the model has been
      // made from it.
      const boost::json::storage_ptr arena = make_json_arena(1 << 20);
      boost::system::error_code parse_ec;
      boost::json::value payload = parse_json(contents->payload, arena, parse_ec);
      // Swapping with a temporary gives the memory back at once, where clear() could keep it
      // reserved.
      std::string().swap(contents->payload);
      if (parse_ec) return refuse("can't import .qset file, malformed payload");
      auto selection = read_payload_sets(payload, options.set_uuids, arena);
      if (auto* message = std::get_if<std::string>(&selection)) return refuse(std::move(*message));
      boost::json::array& selected = std::get<boost::json::array>(selection);
      // The UUIDs are collected now because selected is moved into the document below.
      for (const boost::json::value& element : selected) {
        const std::string_view uuid = string_member(element.get_object(), "uuid");
        if (is_uuid_str(uuid)) order.push_back(uuid_from_str(uuid));
      }

      // Taken after the file has been read and parsed, so the core is not blocked during that
      // work.
      lock = core.lock_core();
      const QuillomatModel& core_model = core.core_model();
      // Read with the core's string pool, which has no lock of its own.
      boost::json::object document(arena);
      document.emplace("timestamp", to_utc_iso_time_stamp_str(result.timestamp));
      document.emplace("host_uuid", to_string(core_model.host_uuid));
      document.emplace("sets", std::move(selected));
      identifier_map uuids;
      package = model_from_json_value(boost::json::value(std::move(document), arena), core_model.string_pool, uuids);
      if (!package) return refuse("can't import .qset file, malformed payload");
    }
    // Fetched again as the earlier reference ended with the block; the lock is still held, so the
    // model is the same one.
    const QuillomatModel& core_model = core.core_model();

    // Sets in the payload's order; a set that did not read is left out.
    std::vector<const QuillomatSet*> package_sets;
    for (const interned_uuid& uuid : order) {
      const QuillomatSet* set = find_set(*package, uuid);
      if (set == nullptr || set->deleted) continue;
      if (options.set_uuids && !options.set_uuids->contains(set->uuid)) continue;
      // A set listed twice in the payload is imported once, at its first place: A, B, A gives A,
      // B. A second run over it would generate a second copy under always-new.
      if (std::find(package_sets.begin(), package_sets.end(), set) != package_sets.end()) continue;
      package_sets.push_back(set);
    }

    QuillomatModel imported;
    {
      // Closed in a block because the run refers to the package, which is released right after it.
      qset_import_run run(core_model, *package, package_sets, options.policy, result.timestamp, result);
      for (const QuillomatSet* set : package_sets) run.import_set(*set);
      imported = std::move(run.imported());
    }
    package.reset();
    package_sets.clear();
    // When everything was skipped, the core's model is neither replaced nor synced, and the result
    // still reports the skips.
    const bool changes = !imported.sets.empty() || !imported.rules.empty();
    if (changes) {
      // The stamps set by written_time matter here: the merge keeps the newer version, so the
      // imported ones win over the local versions they replace.
      QuillomatModel merged = merge_model(core_model, imported);
      core.replace_core_model(std::move(merged), imported);
    }
    // Released before the sync, so that the lock taken here is not held while the rules are being
    // saved.
    lock.unlock();
    // The model has been replaced by this point; a failure here is one of saving.
    if (changes && !core.sync_after_import()) return fail("qset import failed, the imported rules could not be saved");
    QLOG_INFO("qset import done: {} imported, {} skipped across {} set(s)", result.total_imported_count,
              result.total_skipped_count, package_sets.size());
    return import_result_to_json_string(result);
  } catch (const std::exception& e) {
    // An exception while the lock is held has already released it through unwinding; the caller
    // receives a message, as with the other failures.
    return fail(fmt::format("qset import failed, {}", e.what()));
  }
}

}  // namespace internal

std::string import_qset(std::string_view file_path, std::string_view import_options_json) {
  // Ties the import to the running core for the length of this call.
  QuillomatImportCoreAdapter core;
  return internal::import_qset(core, file_path, import_options_json);
}

}  // namespace quillomat
