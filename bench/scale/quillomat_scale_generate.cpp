// Writes the base directory of the scale benchmark: a library of N rules in sets of 1,000,
// half of the sets in the host's own database, a quarter each in another host's database in
// a personal and in a team synced folder, through the library's own storage. The folders are
// then set up and synced once through the C API, so the driver starts from the steady state
// a host has after its first sync.
//
// Beside the databases it writes what the driver needs to type and to scan:
//   rules.tsv  uuid, kind, abbreviation and the typed text that expands it, one rule a line
//   texts.txt  the abbreviation and expansion text of each rule on one line (line ends as spaces)
//   save.json  a model document of 100 rules spread over the library and their sets, as a host
//              saves it after editing them
//   complete   written last; a folder without it is incomplete and made again
//
// Usage: quillomat_scale_generate <rule count> <folder>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "db/QuillomatDB.h"
#include "foundation/DateUtils.h"
#include "model/QuillomatJSONModel.h"
#include "model/QuillomatModelOrder.h"
#include "foundation/StringUtilsBytes.h"
#include "model/QuillomatModelImport.h"
#include "quillomat/quillomat.h"

namespace {

namespace fs = std::filesystem;
using namespace quillomat;

constexpr std::int64_t rules_per_set = 1000;

// Distinct names without "q" and "z". Abbreviations are "q" name "z" (regex rules "zq" name and
// two digits), so none is a prefix or a suffix of another: an on-match rule hides no other,
// and each typed text hits exactly one rule.
std::string letters(std::int64_t n) {
  static constexpr std::string_view alphabet = "abcdefghijklmnoprstuvwxy";
  std::string s;
  do {
    s.push_back(alphabet[static_cast<std::size_t>(n) % alphabet.size()]);
    n /= static_cast<std::int64_t>(alphabet.size());
  } while (n != 0);
  return s;
}

const std::vector<std::string>& words() {
  static const std::vector<std::string> list = {
      "meeting", "invoice", "regards", "project", "schedule", "customer", "delivery", "support", "account",
      "payment", "contract", "question", "answer",  "office",   "weekend",  "holiday",  "review",  "report",
      "budget",  "planning", "release", "feature", "thanks",  "address",  "phone",    "manager", "team"};
  return list;
}

std::string prose(std::mt19937_64& random, std::size_t bytes) {
  std::string text;
  while (text.size() < bytes) {
    if (!text.empty()) text += random() % 9 == 0 ? ".\n" : " ";
    text += words()[random() % words().size()];
  }
  return text;
}

enum class rule_kind { plain, template_text, regex, large, word_break, case_ignore };

const char* kind_name(rule_kind kind) {
  switch (kind) {
    case rule_kind::plain: return "plain";
    case rule_kind::template_text: return "template";
    case rule_kind::regex: return "regex";
    case rule_kind::large: return "large";
    case rule_kind::word_break: return "word";
    case rule_kind::case_ignore: return "case";
  }
  return "plain";
}

// 1% regex rules, 5% expansions above 1 KiB, 20% templates with dates and input fields, 10%
// each expanding at a word break or ignoring case, the rest plain text.
rule_kind kind_of(std::int64_t r) {
  if (r % 100 == 7) return rule_kind::regex;
  if (r % 20 == 3) return rule_kind::large;
  switch (r % 10) {
    case 1:
    case 5: return rule_kind::template_text;
    case 2: return rule_kind::word_break;
    case 4: return rule_kind::case_ignore;
    default: return rule_kind::plain;
  }
}

struct written_rule {
  std::string uuid;
  rule_kind kind;
  std::string abbreviation;
  std::string typed;
  std::string text;
};

// Sets [first, last) of the library with their rules, owned by the model's host.
void add_sets(QuillomatModel& model, std::int64_t first_set, std::int64_t last_set, std::vector<written_rule>& out) {
  for (std::int64_t s = first_set; s < last_set; ++s) {
    QuillomatSet set = internal::import_make_abbreviation_set(model, fmt::format("Set {} of the library", s));
    // Sets differ as users' sets do: some expand at once, some wait for a word break, some
    // apply the typed case.
    set.expand = s % 3 == 0 ? internal::expand_mode::at_word_break : internal::expand_mode::on_match;
    set.letter_case = s % 5 == 0 ? internal::case_mode::apply : internal::case_mode::match;
    std::mt19937_64 random(static_cast<std::uint64_t>(s) * 7919u + 1u);
    for (std::int64_t i = 0; i < rules_per_set; ++i) {
      const std::int64_t r = s * rules_per_set + i;
      const rule_kind kind = kind_of(r);
      std::string abbreviation;
      std::string typed = "Thanks for the note ";
      std::string text;
      switch (kind) {
        case rule_kind::regex:
          abbreviation = fmt::format("zq{}[0-9]{{2}}", letters(r));
          typed += fmt::format("zq{}42", letters(r));
          text = fmt::format("Ticket number {} of {}", r, prose(random, 40));
          break;
        case rule_kind::large:
          abbreviation = "q" + letters(r) + "z";
          typed += abbreviation;
          text = fmt::format("Terms {}:\n{}", r, prose(random, 1100 + random() % 2000));
          break;
        case rule_kind::template_text:
          abbreviation = "q" + letters(r) + "z";
          typed += abbreviation;
          text = fmt::format("Dear {{{{?Name<Ann>}}}}, on {{WW}}, {{DD}}.{{MM}}.{{YYYY}} the {} {} is due. {}",
                             words()[random() % words().size()], r, prose(random, 60));
          break;
        case rule_kind::word_break:
          abbreviation = "q" + letters(r) + "z";
          typed += abbreviation + " ";
          text = fmt::format("{} ({})", prose(random, 80), r);
          break;
        case rule_kind::case_ignore:
          abbreviation = "q" + letters(r) + "z";
          for (char c : abbreviation) typed.push_back(static_cast<char>(c - 'a' + 'A'));
          text = fmt::format("{} ({})", prose(random, 80), r);
          break;
        case rule_kind::plain:
          abbreviation = "q" + letters(r) + "z";
          typed += abbreviation;
          text = fmt::format("Kind regards, {} ({})", prose(random, 30 + random() % 150), r);
          break;
      }
      QuillomatRule rule = internal::import_make_text_rule(model, set, abbreviation, text);
      rule.description = model.intern(fmt::format("rule {}", r));
      rule.is_regex = kind == rule_kind::regex;
      // A set that waits for a word break would keep the typed text of an on-match rule.
      if (set.expand == internal::expand_mode::at_word_break && kind != rule_kind::word_break) {
        rule.expand = internal::expand_mode::on_match;
      }
      if (kind == rule_kind::word_break) rule.expand = internal::expand_mode::at_word_break;
      if (kind == rule_kind::case_ignore) rule.letter_case = internal::case_mode::ignore;
      out.push_back({to_string(rule.uuid), kind, abbreviation, typed, text});
      model.rules.emplace(rule.uuid, std::move(rule));
    }
    model.sets.emplace(set.uuid, set);
  }
}

void write_database(const fs::path& host_dir, const QuillomatModel& model) {
  fs::create_directories(host_dir);
  if (!save_model_to_database(model, setup_database_schema(create_empty_database(host_dir)))) {
    std::fprintf(stderr, "cannot write the database in %s\n", host_dir.c_str());
    std::exit(1);
  }
}

std::string one_line(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  return text;
}

std::string call_text(size_t (*fn)(const char*, char*, size_t), const std::string& arg) {
  const size_t n = fn(arg.c_str(), nullptr, 0);
  std::string out(n, '\0');
  fn(arg.c_str(), out.data(), out.size());
  if (!out.empty()) out.pop_back();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <rule count> <folder>\n", argv[0]);
    return 2;
  }
  const std::int64_t rule_count = std::atoll(argv[1]);
  const fs::path root = fs::absolute(argv[2]);
  if (rule_count < rules_per_set) {
    std::fprintf(stderr, "at least %lld rules\n", static_cast<long long>(rules_per_set));
    return 2;
  }
  fs::remove_all(root);
  const fs::path base = root / "base";
  const fs::path personal = root / "personal";
  const fs::path team = root / "team";
  fs::create_directories(base);

  const std::int64_t set_count = rule_count / rules_per_set;
  const std::int64_t local_sets = std::max<std::int64_t>(1, set_count / 2);
  const std::int64_t personal_sets = (set_count - local_sets + 1) / 2;
  std::vector<written_rule> rules;
  rules.reserve(static_cast<std::size_t>(rule_count));

  // The host of the base directory owns the local sets.
  const interned_uuid host = random_uuid();
  const interned_uuid personal_host = random_uuid();
  const interned_uuid team_host = random_uuid();
  std::vector<QuillomatModel> models;
  models.emplace_back(host, make_string_pool());
  add_sets(models.back(), 0, local_sets, rules);
  write_database(base / "AppData" / "hosts" / to_string(host), models.back());
  models.emplace_back(personal_host, make_string_pool());
  add_sets(models.back(), local_sets, local_sets + personal_sets, rules);
  write_database(personal / "QuillomatSync" / "hosts" / to_string(personal_host), models.back());
  models.emplace_back(team_host, make_string_pool());
  add_sets(models.back(), local_sets + personal_sets, set_count, rules);
  write_database(team / "QuillomatSync" / "hosts" / to_string(team_host), models.back());

  // The 100 rules the driver changes: every (count / 100)-th, as it picks them.
  {
    QuillomatModel document(host, make_string_pool());
    document.timestamp = now_ms();
    const std::size_t stride = rules.size() / 100;
    for (std::size_t i = 0; i < rules.size() && document.rules.size() < 100; i += stride) {
      const interned_uuid uuid = uuid_from_str(rules[i].uuid);
      for (const QuillomatModel& model : models) {
        const auto rule = model.rules.find(uuid);
        if (rule == model.rules.end()) continue;
        document.rules.emplace(uuid, rule->second);
        document.sets.emplace(rule->second.set_uuid, model.sets.at(rule->second.set_uuid));
        document.expansions.emplace(rule->second.expansion_sha, model.expansions.at(rule->second.expansion_sha));
      }
    }
    document.grouped_rules = rules_grouped_by_set_uuid_and_ordered_by_rank(document);
    std::ofstream(root / "save.json") << internal::model_to_json_string(document);
  }
  models.clear();

  set_log_level("warning", "warning");
  if (set_quillomat_base_dirs(base.c_str()) != 0) return 1;
  const std::string settings = fmt::format(
      R"({{"personal_synced_directories":[{{"uuid":"{}","timestamp":"2026-01-01T00:00:00.000Z","label":"Personal",)"
      R"("synced_dir":"{}","synced_dir_mode":"rw","sets":[]}}],)"
      R"("team_synced_directories":[{{"uuid":"{}","timestamp":"2026-01-01T00:00:00.000Z","label":"Team",)"
      R"("synced_dir":"{}","synced_dir_mode":"r","sets":[]}}]}})",
      to_string(random_uuid()), personal.string(), to_string(random_uuid()), team.string());
  const std::string states = call_text(update_synced_dirs_settings, settings);
  if (!states.empty()) std::fprintf(stderr, "synced folders: %s\n", states.c_str());
  update_quillomat_model();
  update_quillomat_model();
  shut_down_quillomat();

  std::ofstream tsv(root / "rules.tsv");
  std::ofstream texts(root / "texts.txt");
  for (const auto& rule : rules) {
    tsv << rule.uuid << '\t' << kind_name(rule.kind) << '\t' << rule.abbreviation << '\t' << rule.typed << '\n';
    texts << rule.abbreviation << ' ' << one_line(rule.text) << '\n';
  }
  tsv.close();
  texts.close();
  if (!tsv || !texts) return 1;
  std::ofstream(root / "complete") << rule_count << '\n';
  return 0;
}
