/*
 * Turns CSV text into one abbreviation set and lands it in the core. import_csv reads the options
 * into a format, then the landing step loads the file, brings its line ends to LF and hands the
 * text to csv_import_items. That function decides once for the whole file which column layout
 * applies, then makes each data row a rule or a skip with a reason. Nothing is kept between calls;
 * the format is the one piece of state the two callbacks of an import share. count_csv_records
 * walks the same records without building rules.
 */
#include "import/QuillomatImportCSV.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_set>

#include <boost/algorithm/string/replace.hpp>
#include <boost/json/parse.hpp>
#include <fmt/format.h>

#include "foundation/Logger.h"
#include "foundation/StringUtils.h"
#include "foundation/StringUtilsUtf8.h"
#include "import/QuillomatCsvReader.h"
#include "import/QuillomatImportCSVMarkers.h"
#include "import/QuillomatImportCoreAdapter.h"
#include "import/QuillomatImportLanding.h"

namespace quillomat::internal {

namespace {

// Changes the bytes A to Z and no others, so multi-byte UTF-8 sequences and the length of the text
// stay as they are.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

// Searches for substrings, so the order of the tests decides when a text holds several words:
// "match, ignore" gives match. An empty or missing column reaches the last return and gives match
// too.
case_mode parse_csv_case_mode(std::string_view text) {
  const std::string lower = ascii_lower(text);
  if (lower.find("apply") != std::string::npos) return case_mode::apply;
  if (lower.find("match") != std::string::npos) return case_mode::match;
  if (lower.find("ignore") != std::string::npos) return case_mode::ignore;
  return case_mode::match;
}

// "part" has to be tested before "word", or "partial word" would become at_word_break. The digit
// is compared whole: "1" gives at_word_break, while "10" and "0" fall through to on_match.
expand_mode parse_csv_word_mode(std::string_view text) {
  const std::string lower = ascii_lower(text);
  if (lower.find("part") != std::string::npos) return expand_mode::on_match;
  if (lower.find("whole") != std::string::npos || lower.find("word") != std::string::npos)
    return expand_mode::at_word_break;
  if (lower == "1") return expand_mode::at_word_break;
  return expand_mode::on_match;
}

// Works on one row; csv_import_items combines the answers for the file. The macro names are
// searched for as written, with case, because "%m" and "%M" are different macros.
bool looks_like_text_expander_row(const std::vector<std::string>& row) {
  static constexpr std::array<std::string_view, 37> markers = {
      "%key:tab%", "%key:enter%", "%key:return%", "%key:esc%", "%Y", "%y", "%B", "%b", "%m", "%1m",
      "%A", "%a", "%d", "%e", "%I", "%1I", "%H", "%1H", "%M", "%1M", "%S", "%1S", "%p", "%|", "%+",
      "%-", "%clipboard", "%<", "%>", "%^", "%v", "%fill:", "%filltext", "%fillarea", "%@+", "%@-",
      "%snippet:"};
  if (row.size() < 3) return false;
  const std::string_view content = row[1];
  if (content.find('%') != std::string_view::npos) {
    for (const auto marker : markers)
      if (content.find(marker) != std::string_view::npos) return true;
  }
  // An empty third column says nothing about the layout. Otherwise a row such as "brb", "be right
  // back", "Chat" counts as an export, and one ending in "Match" does not.
  if (row[2].empty()) return false;
  const std::string word = ascii_lower(row[2]);
  return word != "match" && word != "ignore" && word != "apply";
}

// CR LF becomes one LF and a lone CR one LF, so "a\r\nb\rc" gives "a\nb\nc". It runs over the
// whole text before the rows are split, so line breaks inside quoted fields change as well. The
// result is at most as long as the input.
std::string normalize_csv_line_ends(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Expects LF line ends. The result holds exactly one set, even when no row became a rule.
QuillomatImportItems csv_import_items(std::string_view text, const QuillomatCSVFormat& format,
                                      std::string set_name) {
  std::vector<QuillomatCsvRow> rows;
  try {
    rows = read_csv_rows(text, format.delimiter);
  } catch (const QuillomatCsvError& e) {
    // Callers of the import handle QuillomatImportError, so the reader's own exception is replaced
    // here and its message kept.
    throw QuillomatImportError(e.what());
  }
  // Header row 0 makes row 1 the first data row. Rows above a later header are left out as well.
  const std::size_t first_data_row = format.header_row ? *format.header_row + 1 : 0;
  std::size_t abbreviation_column = 0;
  std::size_t expansion_column = 1;
  if (format.header_row && *format.header_row < rows.size()) {
    const auto& names = rows[*format.header_row].fields;
    const auto a = std::find(names.begin(), names.end(), "abbreviation");
    const auto e = std::find(names.begin(), names.end(), "expansion");
    // Both names must be present, spelled exactly so, or the first two columns are used. A header
    // "expansion,abbreviation" gives abbreviation column 1 and expansion column 0. The case mode,
    // word mode and description columns stay at 2, 3 and 4 whatever the header says.
    if (a != names.end() && e != names.end()) {
      abbreviation_column = static_cast<std::size_t>(a - names.begin());
      expansion_column = static_cast<std::size_t>(e - names.begin());
    }
  }

  // A file read with a header row keeps the own layout; blank lines do not take part.
  bool text_expander = false;
  // The layout is chosen for the file, not per row: every row that is not blank must have three
  // columns, and one row that looks like an export is then enough. A single row of another width
  // settles it for the own layout.
  if (!format.header_row) {
    bool all_three = true;
    bool any_marker = false;
    for (const auto& row : rows) {
      if (row.fields.size() == 1 && row.fields[0].empty()) continue;
      if (row.fields.size() != 3) {
        all_three = false;
        break;
      }
      any_marker = any_marker || looks_like_text_expander_row(row.fields);
    }
    text_expander = all_three && any_marker;
    if (text_expander) QLOG_INFO("CSV looks like a TextExpander export — translating markers");
  }

  QuillomatImportItems items;
  QuillomatImportSetItems& set = items.sets.emplace_back();
  set.set_name = std::move(set_name);
  std::unordered_set<std::string> seen;
  // Keeps the row as a skip with its reason and message instead of stopping the import.
  const auto skip = [&](std::size_t number, std::string_view abbreviation, std::string_view reason) {
    set.skipped.push_back({std::string(abbreviation), std::string(reason), static_cast<std::int32_t>(number),
                           fmt::format("skipping CSV row {} with {}", number, reason)});
  };
  // Gives the references below something that outlives the loop body when a row is too short for a
  // named column.
  static const std::string empty;
  for (std::size_t index = first_data_row; index < rows.size(); ++index) {
    const auto& fields = rows[index].fields;
    // Counts from 1 and includes the header row, so the first data row after header row 0 is
    // reported as 2.
    const std::size_t number = index + 1;
    if (fields.size() < 2) {
      skip(number, {}, "fewer than 2 columns");
      continue;
    }
    const std::string& abbreviation = abbreviation_column < fields.size() ? fields[abbreviation_column] : empty;
    const std::string& expansion = expansion_column < fields.size() ? fields[expansion_column] : empty;
    // Tests all fields, even those no rule uses. The skip carries no abbreviation, which keeps the
    // invalid bytes out of the result.
    if (!std::all_of(fields.begin(), fields.end(), [](const std::string& f) { return is_valid_utf8(f); })) {
      skip(number, {}, "invalid UTF-8");
      continue;
    }
    if (abbreviation.empty()) {
      skip(number, abbreviation, "no/empty abbreviation");
      continue;
    }
    if (expansion.empty()) {
      skip(number, abbreviation, "no/empty expansion");
      continue;
    }
    // Compared exactly, with case. The first row that became a rule wins; an earlier row skipped
    // for an empty or too large expansion does not block a later one.
    if (seen.contains(abbreviation)) {
      skip(number, abbreviation, "duplicate abbreviation");
      continue;
    }
    QuillomatImportedRule rule;
    rule.abbreviation = abbreviation;
    rule.line = static_cast<std::int32_t>(number);
    if (text_expander) {
      rule.expansion = translate_text_expander_markers(expansion);
      // The third field exists here: the layout was chosen because all rows that are not blank
      // have three, and blank rows were skipped above.
      rule.description = fields[2];
      rule.letter_case = case_mode::match;
      rule.expand = expand_mode::on_match;
    } else {
      rule.expansion = expansion;
      // Columns after the second are optional in the own layout. A missing one is read as empty
      // text, which gives match and on_match.
      rule.letter_case = parse_csv_case_mode(fields.size() > 2 ? std::string_view(fields[2]) : "");
      rule.expand = parse_csv_word_mode(fields.size() > 3 ? std::string_view(fields[3]) : "");
      if (fields.size() >= 5) rule.description = fields[4];
    }
    // Runs after the translation, so the size check and the frame concern the text the rule will
    // hold.
    auto compressed = compress_import_expansion(rule.expansion);
    if (!compressed.too_large_reason.empty()) {
      skip(number, abbreviation, compressed.too_large_reason);
      continue;
    }
    rule.compressed_expansion = std::move(compressed.frame);
    // An inline script does not stop the row: the rule is imported with a warning and counted for
    // the whole import.
    if (has_inline_script_marker(rule.expansion)) {
      rule.warning = fmt::format("CSV row {} holds an inline script", number);
      ++items.script_count;
    }
    // Marked only now, after the last check that can skip the row.
    seen.insert(abbreviation);
    set.rules.push_back(std::move(rule));
  }
  return items;
}

// The line ends must be changed before the rows are split, as csv_import_items relies on LF.
QuillomatImportItems read_csv_import_items(const std::filesystem::path& path, const QuillomatCSVFormat& format) {
  const std::string text = normalize_csv_line_ends(read_import_text_file(path));
  return csv_import_items(text, format, file_stem_utf8(path));
}

// Counts the records one at a time, including those the import would skip, for example for a
// duplicate abbreviation.
std::uint64_t count_csv_records(const std::filesystem::path& path, const QuillomatCSVFormat& format) {
  const std::string text = normalize_csv_line_ends(read_import_text_file(path));
  QuillomatCsvReader reader(text, format.delimiter);
  QuillomatCsvRow row;
  std::uint64_t count = 0;
  try {
    while (reader.next(row)) ++count;
  } catch (const QuillomatCsvError& e) {
    throw QuillomatImportError(e.what());
  }
  const std::uint64_t header_rows = format.header_row ? *format.header_row + 1 : 0;
  // The subtraction is unsigned: an empty file with header row 0 has 0 records against 1 header
  // row and must give 0, not wrap around.
  return count > header_rows ? count - header_rows : 0;
}

}  // namespace quillomat::internal

namespace quillomat {

namespace {

// The format of the options text, the default one when it is empty. Options that do not read
// are refused with what is wrong in them: read otherwise, a header row would become a rule.
std::string csv_format_from_options(std::string_view options_text, QuillomatCSVFormat& format) {
  // Starts from the default format, comma and no header row, which is what empty options leave in
  // place. An empty return value means success.
  format = {};
  if (options_text.empty()) return {};
  const auto refused = [](std::string_view why) { return fmt::format("invalid CSV import options JSON: {}", why); };
  if (!is_valid_utf8(options_text)) return refused("invalid UTF8 input encoding");
  if (options_text.starts_with("\xEF\xBB\xBF")) return refused("UTF8 begins with BOM");
  boost::system::error_code ec;
  const boost::json::value value = boost::json::parse(options_text, ec);
  if (ec) return refused(ec.message());
  if (!value.is_object()) return refused("expected a JSON object");
  // Verified before the conversion because the conversion reports failure without a reason, while
  // the verifier's text names what is wrong.
  std::string errors = verify_import_options_json_value(value);
  if (!errors.empty()) {
    while (errors.ends_with('\n')) errors.pop_back();
    // Trailing line ends are gone by now, so "a\nb\n" reads "a; b" with no separator left at the
    // end.
    boost::algorithm::replace_all(errors, "\n", "; ");
    return refused(errors);
  }
  auto read = import_options_from_json_value(value);
  if (!read) return refused("cannot be used");
  format = *std::move(read);
  // Members that passed the verification but have no effect on a CSV import are logged together in
  // one warning; the import goes on.
  std::string ignored;
  for (const auto& member : value.get_object()) {
    const std::string_view key(member.key().data(), member.key().size());
    if (key == "value_separator" || key == "has_header") continue;
    if (!ignored.empty()) ignored += ", ";
    ignored += key;
  }
  if (!ignored.empty()) QLOG_WARN("CSV import ignores unsupported import options: {}", ignored);
  return {};
}

}  // namespace

// The format lives in this frame because both callbacks refer to it: the last one fills it from
// the options, the first one reads it while landing, so the options have to be read first.
std::string import_csv(QuillomatImportCore& core, std::string_view file_path, std::string_view import_options_json) {
  QuillomatCSVFormat format;
  return run_import(
      core, csv_importer_kind, file_path, import_options_json,
      [&format](QuillomatImportLanding& landing, const std::filesystem::path& path) {
        land_import_items(landing, internal::read_csv_import_items(path, format));
      },
      [&format](std::string_view options_text) { return csv_format_from_options(options_text, format); });
}

// Runs the same import against a core adapter that exists for this one call.
std::string import_csv(std::string_view file_path, std::string_view import_options_json) {
  QuillomatImportCoreAdapter core;
  return import_csv(core, file_path, import_options_json);
}

}  // namespace quillomat
