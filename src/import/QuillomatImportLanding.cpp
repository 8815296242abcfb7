/*
 * Sorts the items of an import into imported, existing, duplicate or skipped, and merges the
 * accepted ones into the core model in one step. run_import checks its inputs, runs the reader on
 * a landing and calls land; land_import_items feeds a landing from a prepared list. New and
 * revived rules gather in a separate import model, so the core model stays as it is until land
 * replaces it. The first target_set call takes the core lock, on which the pointers into the core
 * model rely. Counts gather per target as pending, and finish_set moves them into the result.
 */
#include "import/QuillomatImportLanding.h"

#include <cmath>
#include <exception>
#include <stdexcept>

#include <fmt/format.h>

#include "foundation/DateUtils.h"
#include "foundation/Logger.h"
#include "foundation/StringUtilsBytes.h"
#include "foundation/StringUtilsUtf8.h"
#include "model/QuillomatModelImport.h"
#include "model/QuillomatModelMerge.h"
#include "model/QuillomatModelOrder.h"

namespace quillomat {

namespace {

constexpr auto one_millisecond = ticks{ticks_per_millisecond};

// A revived version must be newer than the one it revives, or the merge keeps the old one.
time_point revived_time(time_point given, time_point held) {
  const time_point t = truncate_to_milliseconds(given);
  // Truncation can fall below held, hence the added millisecond: with both times at 5000.4 ms, t
  // is 5000, which is not newer, and the result is 5001.
  return t > held ? t : truncate_to_milliseconds(held) + one_millisecond;
}

// Of two rules with one abbreviation in one set: a live one, else the newer deleted one.
bool better_candidate(const QuillomatRule& candidate, const QuillomatRule& held) {
  if (candidate.deleted != held.deleted) return !candidate.deleted;
  return candidate.timestamp > held.timestamp;
}

}  // namespace

// In the index the abbreviation is a view of a core rule's text, so the index must be cleared
// before the core model is replaced.
std::size_t QuillomatImportLanding::rule_key_hash::operator()(const rule_key& key) const noexcept {
  return interned_uuid_hash{}(key.set_uuid) * 31 + std::hash<std::string_view>{}(key.abbreviation);
}

QuillomatImportLanding::QuillomatImportLanding(QuillomatImportCore& core, QuillomatImporterKind kind)
    : core_(core), kind_(kind) {
  // One time is taken for the whole import; the import model and the revived rules are stamped
  // from it.
  result_.uuid = random_uuid();
  result_.timestamp = now_ms();
}

void QuillomatImportLanding::lock_and_index() {
  // The lock comes first, because the core model may be read only while it is held. No rule is
  // indexed here; index_set does that set by set.
  lock_ = core_.lock_core();
  core_model_ = &core_.core_model();
  import_model_ = QuillomatModel(core_model_->host_uuid, core_model_->string_pool);
  import_model_.timestamp = result_.timestamp;
}

void QuillomatImportLanding::index_set(const interned_uuid& set_uuid) {
  // A set is entered once, as a second pass would count its live rules twice.
  if (indexed_all_ || !indexed_sets_.insert(set_uuid).second) return;
  const auto add = [&](const QuillomatRule& rule) {
    if (!rule.deleted) ++live_rules_per_set_[rule.set_uuid];
    auto [it, inserted] = core_rules_.try_emplace(rule_key{rule.set_uuid, rule.abbreviation}, &rule);
    if (!inserted && better_candidate(rule, *it->second)) it->second = &rule;
  };
  // The rules of one set are one run of the grouped list: an import into a large library
  // looks only at the sets it lands in.
  if (core_model_->grouped_rules.size() == core_model_->rules.size()) {
    // Equal sizes do not prove that the list matches the rules, so a UUID without a rule abandons
    // this path for the full pass.
    bool complete = true;
    for (const interned_uuid& uuid : internal::grouped_rules_of_set(*core_model_, set_uuid)) {
      const QuillomatRule* rule = internal::find_rule(*core_model_, uuid);
      if (rule == nullptr) {
        complete = false;
        break;
      }
      add(*rule);
    }
    if (complete) return;
    // Entries of earlier sets go too, because the full pass enters them again and would double
    // their live counts.
    core_rules_.clear();
    live_rules_per_set_.clear();
  }
  // One pass over all the core's rules; every lookup of the import is then one probe.
  indexed_all_ = true;
  core_rules_.reserve(core_model_->rules.size());
  for (const auto& [uuid, rule] : core_model_->rules) add(rule);
}

double QuillomatImportLanding::next_new_set_rank() const {
  // Ranked from the import model alone, sets not yet taken into it included, so two new sets
  // of one import never share a rank.
  double highest = std::nan("");
  const auto consider = [&](const QuillomatSet& set) {
    // A NaN rank counts as none; taken as the highest, it would make every later comparison false.
    if (set.rule_type != "abbreviation_rules" || std::isnan(set.rank)) return;
    if (std::isnan(highest) || set.rank > highest) highest = set.rank;
  };
  for (const auto& [uuid, set] : import_model_.sets) consider(set);
  for (const auto& t : targets_) {
    if (t->is_new) consider(t->set);
  }
  // With no ranked set the first new one gets 1.0; the next finds it among the targets and gets
  // 2.0.
  return std::isnan(highest) ? 1.0 : highest + 1.0;
}

QuillomatImportLanding::target_id QuillomatImportLanding::target_set(std::string_view name) {
  // A repeated name gives the same target, so groups of one set share their seen abbreviations and
  // their record.
  if (const auto it = targets_by_name_.find(std::string(name)); it != targets_by_name_.end()) return it->second;
  if (!lock_.owns_lock()) lock_and_index();

  auto t = std::make_unique<target>();
  if (std::optional<QuillomatSet> found = internal::find_set_by_name(*core_model_, name, result_.timestamp)) {
    t->set = std::move(*found);
  } else {
    t->set = internal::import_make_abbreviation_set(import_model_, name);
    t->set.rank = next_new_set_rank();
    // A set read without options is read-write; an imported one is no different.
    t->set.access = internal::access_mode::read_write;
    t->is_new = true;
  }
  index_set(t->set.uuid);
  // Must follow index_set, which fills this table; a set absent from it has no live rules and
  // keeps 0.
  if (const auto it = live_rules_per_set_.find(t->set.uuid); it != live_rules_per_set_.end()) {
    t->live_rules_before = it->second;
  }
  const target_id id = targets_.size();
  targets_.push_back(std::move(t));
  targets_by_name_.emplace(std::string(name), id);
  return id;
}

bool QuillomatImportLanding::seen(target_id set, std::string_view abbreviation) const {
  const target& t = *targets_.at(set);
  return t.seen.contains(std::string(abbreviation));
}

import_item_outcome QuillomatImportLanding::add_item(target_id set, const QuillomatImportItem& item) {
  target& t = *targets_.at(set);
  if (t.seen.contains(std::string(item.abbreviation))) return import_item_outcome::duplicate;

  // The core's own record is asked, because t.set is a copy that is already revived if the set was
  // deleted.
  const QuillomatSet* core_set = internal::find_set(*core_model_, t.set.uuid);
  const bool set_deleted_in_core = core_set != nullptr && core_set->deleted;
  QuillomatRule rule;
  bool adds_live_rule = true;
  index_set(t.set.uuid);
  const auto found = core_rules_.find(rule_key{t.set.uuid, item.abbreviation});
  if (found == core_rules_.end()) {
    // A frame stored under its digest first is found by the rule's making, which then
    // compresses nothing.
    if (item.compressed_expansion) store_frame(sha256(item.expansion), *item.compressed_expansion);
    rule = internal::import_make_text_rule(import_model_, t.set, item.abbreviation, item.expansion);
  } else {
    const QuillomatRule& held = *found->second;
    if (!held.deleted && !set_deleted_in_core) {
      // Live in a live set: local edits win, a second import changes nothing.
      t.seen.emplace(item.abbreviation);
      ++t.pending_skipped;
      return import_item_outcome::existing;
    }
    // A live rule inside a deleted set was already counted by index_set, so only a deleted rule
    // raises the live count.
    adds_live_rule = held.deleted;
    // The copy keeps whatever is not replaced below, such as the description when the item brings
    // none.
    rule = held;
    rule.deleted = false;
    rule.timestamp = revived_time(result_.timestamp, held.timestamp);
    rule.base_timestamp = rule.timestamp;
    rule.host_uuid = import_model_.host_uuid;
    rule.abbreviation = std::string(item.abbreviation);
    rule.effective_abbreviation.clear();
    rule.expansion_sha = sha256(item.expansion);
    // The digest is of the plain text, so a text already stored is not compressed again.
    if (item.compressed_expansion)
      store_frame(rule.expansion_sha, *item.compressed_expansion);
    else if (!import_model_.expansions.contains(rule.expansion_sha))
      store_frame(rule.expansion_sha, zstd_compress(item.expansion));
    // The new data are held in memory, not in the database the old version came from.
    rule.database_path = {};
    rule.expansion_type = import_model_.intern("text/plain");
    rule.platform_support = 0;
  }
  if (item.expansion_type) rule.expansion_type = import_model_.intern(*item.expansion_type);
  if (item.description) rule.description = import_model_.intern(*item.description);
  if (item.letter_case) rule.letter_case = *item.letter_case;
  if (item.expand) rule.expand = *item.expand;

  internal::upsert_model_record(import_model_.rules, rule);
  t.seen.emplace(item.abbreviation);
  ++t.pending_imported;
  // Runs on through the whole import, while finish_set clears the pending count.
  ++t.imported_count;
  // A set with 10 live rules that gains 2 new ones and 1 revived from deletion ends at 13.
  if (adds_live_rule) ++t.live_rules_before;
  return import_item_outcome::imported;
}

void QuillomatImportLanding::store_frame(const sha256_digest& sha, std::string_view frame) {
  if (!import_model_.expansions.contains(sha)) import_model_.expansions.emplace(sha, QuillomatExpansion{std::string(frame)});
}

void QuillomatImportLanding::skip_item(target_id set, std::string_view abbreviation, std::string_view reason) {
  target& t = *targets_.at(set);
  // The abbreviation is not marked as seen, so a later item with the same one can still be
  // imported.
  t.pending_rules.push_back({std::string(abbreviation), std::string(reason)});
  ++t.pending_skipped;
}

void QuillomatImportLanding::skip_line(target_id set, std::int32_t line) {
  target& t = *targets_.at(set);
  t.pending_lines.push_back(line);
  ++t.pending_skipped;
}

void QuillomatImportLanding::finish_set(target_id set) {
  target& t = *targets_.at(set);
  // A set that imported nothing stays out of the import model, so a new set with only skips is not
  // merged into the core.
  if (t.imported_count > 0) {
    // live_rules_before counts the core's live rules of the set plus those this import added.
    t.set.rules_count = t.live_rules_before;
    // The set's own version: a later group of the same set replaces it with its new count.
    import_model_.sets.insert_or_assign(t.set.uuid, t.set);
  }
  // When this is false, the pending skips are still cleared below and reach neither a record nor
  // the totals.
  const bool records = !kind_.records_only_importing_sets || t.pending_imported > 0;
  if (records) {
    if (!t.record) {
      QuillomatImportSetResult record;
      record.set_uuid = t.set.uuid;
      record.set_name = std::string(t.set.name);
      result_.imported_sets.push_back(std::move(record));
      // An index and not a pointer, since imported_sets can reallocate as further sets add their
      // records.
      t.record = result_.imported_sets.size() - 1;
    }
    QuillomatImportSetResult& record = result_.imported_sets[*t.record];
    record.imported_count += t.pending_imported;
    record.skipped_count += t.pending_skipped;
    record.skipped_lines.insert(record.skipped_lines.end(), t.pending_lines.begin(), t.pending_lines.end());
    for (auto& skipped : t.pending_rules) record.skipped_rules.push_back(std::move(skipped));
    result_.total_imported_count += t.pending_imported;
    result_.total_skipped_count += t.pending_skipped;
  }
  // Cleared so that finishing the set again adds only what came since: 3 imported, then 2 more,
  // make a record of 5.
  t.pending_imported = 0;
  t.pending_skipped = 0;
  t.pending_lines.clear();
  t.pending_rules.clear();
}

std::string QuillomatImportLanding::land() {
  for (target_id id = 0; id < targets_.size(); ++id) {
    const target& t = *targets_[id];
    // A set the reader did not finish still counts, as if it had.
    if (t.pending_imported > 0 || t.pending_skipped > 0 || !t.record) finish_set(id);
  }
  const bool imported = result_.total_imported_count > 0;
  if (imported) {
    QuillomatModel merged = internal::merge_model(*core_model_, import_model_);
    // The index points into the model being replaced.
    core_rules_.clear();
    core_model_ = nullptr;
    core_.replace_core_model(std::move(merged), import_model_);
  }
  // Released before the sync, which must be called without the lock; if no set was looked up, no
  // lock was taken.
  if (lock_.owns_lock()) lock_.unlock();
  // The core already has the merged model here, so this failure concerns saving only. With nothing
  // imported, no sync runs.
  if (imported && !core_.sync_after_import()) {
    std::string message = fmt::format("{} import failed, the imported rules could not be saved", kind_.name);
    QLOG_ERROR("{}", message);
    return message;
  }
  std::string json = internal::import_result_to_json_string(result_);
  if (kind_.records_only_importing_sets) {
    QLOG_INFO("{} IMPORT done: {} sets, {} imported, {} skipped", kind_.name, result_.imported_sets.size(),
              result_.total_imported_count, result_.total_skipped_count);
  } else {
    QLOG_INFO("{} IMPORT done: {} imported, {} skipped", kind_.name, result_.total_imported_count,
              result_.total_skipped_count);
  }
  return json;
}

std::string run_import(QuillomatImportCore& core, const QuillomatImporterKind& kind, std::string_view path_text,
                       std::string_view options_text,
                       const std::function<void(QuillomatImportLanding&, const std::filesystem::path&)>& reader,
                       const std::function<std::string(std::string_view options_text)>& options_check) {
  if (!core.initialized()) {
    QLOG_WARN("QuillomatCore not initialized");
    return "QuillomatCore not initialized";
  }
  if (!is_valid_utf8(path_text)) {
    std::string message = fmt::format("invalid {} file path: invalid UTF8 input encoding", kind.name);
    QLOG_WARN("{}", message);
    return message;
  }
  std::string options_error =
      options_check ? options_check(options_text) : verify_ignored_import_options_json(options_text, kind.name);
  if (!options_error.empty()) {
    QLOG_WARN("{}", options_error);
    return options_error;
  }
  try {
    const std::filesystem::path path{std::string(path_text)};
    if (!std::filesystem::exists(path)) {
      std::string message = fmt::format("{} file does not exist", kind.name);
      QLOG_WARN("{}", message);
      return message;
    }
    // If the reader throws, the landing's destruction releases the lock, and the core model is
    // untouched because only land replaces it.
    QuillomatImportLanding landing(core, kind);
    reader(landing, path);
    return landing.land();
  } catch (const internal::QuillomatImportRefusal& e) {
    // Its text is the whole message.
    QLOG_WARN("{}", e.what());
    // Caught ahead of std::exception, from which it derives; in the other order the text would
    // gain the "import failed" prefix.
    return e.what();
  } catch (const std::exception& e) {
    std::string message = fmt::format("{} import failed, {}", kind.name, e.what());
    QLOG_ERROR("{}", message);
    return message;
  }
}

void land_import_items(QuillomatImportLanding& landing, const internal::QuillomatImportItems& items) {
  for (const internal::QuillomatImportSetItems& set : items.sets) {
    const auto id = landing.target_set(set.set_name);
    for (const internal::QuillomatImportedRule& rule : set.rules) {
      QuillomatImportItem item{rule.abbreviation, rule.expansion};
      item.expansion_type = rule.expansion_type;
      // An empty frame means none was made, and the landing then compresses the text itself.
      if (!rule.compressed_expansion.empty()) item.compressed_expansion = rule.compressed_expansion;
      if (!rule.description.empty()) item.description = rule.description;
      if (rule.letter_case != internal::case_mode::unset) item.letter_case = rule.letter_case;
      if (rule.expand != internal::expand_mode::unset) item.expand = rule.expand;
      if (!rule.warning.empty()) QLOG_WARN("{}", rule.warning);
      // An existing rule needs nothing more, as add_item has counted it. A duplicate is not
      // counted there, so it is skipped here: a repeat at CSV row 7 becomes skip_line(id, 7).
      if (landing.add_item(id, item) == import_item_outcome::duplicate) {
        if (rule.line > 0)
          landing.skip_line(id, rule.line);
        else
          landing.skip_item(id, rule.abbreviation, "duplicate abbreviation");
      }
    }
    for (const internal::QuillomatImportSkippedItem& skipped : set.skipped) {
      if (!skipped.warning.empty()) QLOG_WARN("{}", skipped.warning);
      if (skipped.line > 0)
        landing.skip_line(id, skipped.line);
      else
        landing.skip_item(id, skipped.abbreviation, skipped.reason);
    }
    landing.finish_set(id);
  }
}

}  // namespace quillomat
