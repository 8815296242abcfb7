#pragma once
// The landing shared by the text importers (aText, CSV, Espanso): the checks before the file
// is read, a separate import model of the target sets and their new or revived rules, the
// per-set counts, the merge into the core model, the sync after it and the common result.
//
// An importer calls run_import with its kind, the path and options texts and a reader. The
// reader reads the file and, per set it has items for:
//
//   auto set = landing.target_set("Set name");        // found, revived or new
//   for (item : items) {
//     if (own check fails) { landing.skip_item(set, abbreviation, reason); continue; }
//     if (landing.seen(set, abbreviation)) { duplicate inside the file: skip with a reason }
//     landing.add_item(set, {abbreviation, expansion, /* own fields */});
//   }
//   landing.finish_set(set);
//
// run_import turns the outcome into the result text: the import result JSON, or a message.
// Whatever the reader throws (a standard exception) becomes "{importer} import failed, {}",
// and the core model is left as it was.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "import/QuillomatImportItems.h"
#include "model/QuillomatJSONImport.h"
#include "model/QuillomatModel.h"

namespace quillomat {

// What the landing needs of the core. The core context implements it; tests use a plain
// model behind it.
class QuillomatImportCore {
 public:
  virtual ~QuillomatImportCore() = default;
  virtual bool initialized() const = 0;
  // The core mutex, held as long as the lock lives.
  virtual std::unique_lock<std::mutex> lock_core() = 0;
  // Only while the lock is held.
  virtual const QuillomatModel& core_model() const = 0;
  // `added` is what was merged into the core's model to make `model`.
  virtual void replace_core_model(QuillomatModel model, const QuillomatModel& added) = 0;
  // The sync after an import, called without the lock; false when the local database could
  // not be written.
  virtual bool sync_after_import() = 0;
};

struct QuillomatImporterKind {
  // In messages: "aText", "CSV", "Espanso".
  std::string_view name;
  // aText: a set's record only when it imported something, and "done" lines count sets.
  bool records_only_importing_sets = false;
};

inline constexpr QuillomatImporterKind atext_importer_kind{"aText", true};
inline constexpr QuillomatImporterKind csv_importer_kind{"CSV", false};
inline constexpr QuillomatImporterKind espanso_importer_kind{"Espanso", false};

// One accepted item. The optional fields replace what the new or revived rule has.
struct QuillomatImportItem {
  std::string_view abbreviation;
  std::string_view expansion;
  std::optional<std::string_view> expansion_type = std::nullopt;
  std::optional<std::string_view> description = std::nullopt;
  std::optional<internal::case_mode> letter_case = std::nullopt;
  std::optional<internal::expand_mode> expand = std::nullopt;
  // The expansion as one zstd frame, when the importer made it already.
  std::optional<std::string_view> compressed_expansion = std::nullopt;
};

enum class import_item_outcome : std::uint8_t {
  // A new or revived rule went into the import model.
  imported = 0,
  // A live rule of the set has the abbreviation: counted as skipped, without a reason.
  existing = 1,
  // Imported or found existing earlier in this import: nothing done or counted; the
  // importer skips it with its own reason.
  duplicate = 2,
};

class QuillomatImportLanding {
 public:
  using target_id = std::size_t;

  // The import model (the core's host, the core model's pool) and the result's UUID and
  // time are made here; the core is locked only when the first set is looked up.
  QuillomatImportLanding(QuillomatImportCore& core, QuillomatImporterKind kind);

  // The set of the name: one this import already uses, a live set of the core model, the
  // newest deleted one revived, or a new read-write abbreviation set. The first call locks
  // the core until the landing lands or goes.
  target_id target_set(std::string_view name);

  bool seen(target_id set, std::string_view abbreviation) const;
  import_item_outcome add_item(target_id set, const QuillomatImportItem& item);
  // An item the importer's own checks refused: counted, with its reason.
  void skip_item(target_id set, std::string_view abbreviation, std::string_view reason);
  // A CSV row refused: counted, with its row number.
  void skip_line(target_id set, std::int32_t line);
  // The set's counts go into the result (aText: only when it imported something); a set
  // that imported rules goes into the import model. A set may be taken up again later, its
  // counts add to its record.
  void finish_set(target_id set);

  const QuillomatImportResult& result() const { return result_; }
  const QuillomatModel& import_model() const { return import_model_; }
  time_point import_time() const { return result_.timestamp; }

  // Merges into the core model when anything was imported, unlocks, runs the sync after it and
  // returns the result JSON or the failure message. Called once, by run_import.
  std::string land();

 private:
  struct rule_key {
    interned_uuid set_uuid;
    std::string_view abbreviation;
    friend bool operator==(const rule_key&, const rule_key&) = default;
  };
  struct rule_key_hash {
    std::size_t operator()(const rule_key& key) const noexcept;
  };
  struct target {
    QuillomatSet set;
    bool is_new = false;
    std::uint32_t live_rules_before = 0;
    boost::unordered_flat_set<std::string> seen;
    std::int32_t imported_count = 0;
    std::int32_t pending_imported = 0;
    std::int32_t pending_skipped = 0;
    std::vector<std::int32_t> pending_lines;
    std::vector<QuillomatImportSkippedRule> pending_rules;
    std::optional<std::size_t> record;  // index in result_.imported_sets
  };

  void lock_and_index();
  // Puts the core's rules of the set into the two tables below, once.
  void index_set(const interned_uuid& set_uuid);
  void store_frame(const sha256_digest& sha, std::string_view frame);
  double next_new_set_rank() const;

  QuillomatImportCore& core_;
  QuillomatImporterKind kind_;
  std::unique_lock<std::mutex> lock_;
  const QuillomatModel* core_model_ = nullptr;
  QuillomatModel import_model_;
  QuillomatImportResult result_;
  // The core model's rules by (set, abbreviation): a live one when there is one, else the
  // newest deleted one; and the live rules per set. Filled set by set as the import reaches
  // a set, or for all sets at once when the grouped list does not cover the rules.
  boost::unordered_flat_map<rule_key, const QuillomatRule*, rule_key_hash> core_rules_;
  boost::unordered_flat_map<interned_uuid, std::uint32_t, interned_uuid_hash> live_rules_per_set_;
  uuid_set indexed_sets_;
  bool indexed_all_ = false;
  std::vector<std::unique_ptr<target>> targets_;
  boost::unordered_flat_map<std::string, target_id> targets_by_name_;
};

// Checks the core, the path and the options; then the reader runs with a landing and the
// path, and the landing lands. The options check is the importer's own (CSV); by default the
// options are verified as ignored. Returns the result JSON or a message.
std::string run_import(QuillomatImportCore& core, const QuillomatImporterKind& kind, std::string_view path_text,
                       std::string_view options_text,
                       const std::function<void(QuillomatImportLanding&, const std::filesystem::path&)>& reader,
                       const std::function<std::string(std::string_view options_text)>& options_check = {});

// An importer's items landed in file order: each set's rules, then its skips (CSV skips by
// row number); a rule the landing finds a duplicate of is skipped as one.
void land_import_items(QuillomatImportLanding& landing, const internal::QuillomatImportItems& items);

}  // namespace quillomat
