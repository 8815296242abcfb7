/*
 * Turns a parsed Espanso file into rules ready to land in the core. espanso_import_items walks the
 * matches and gives each trigger a rule or a skipped entry with its reason. The template text
 * comes from expand_placeholders, which asks variable_value for each placeholder's value and is
 * called back by it for parameters that hold placeholders themselves. One placeholder_scope runs
 * through that whole recursion with the variables, the substitutions left and the first failure,
 * so the variable vector must be complete before the scope is made. import_espanso passes the
 * reading and landing steps to run_import for a given core.
 */
#include "import/QuillomatImportEspanso.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <unordered_set>

#include <fmt/format.h>

#include "foundation/Logger.h"
#include "foundation/StringUtils.h"
#include "import/QuillomatImportCSVMarkers.h"
#include "import/QuillomatImportCoreAdapter.h"
#include "import/QuillomatImportLanding.h"

namespace quillomat::internal {

// Copies the text up to each '%' as literal, then decides by the character after it: "Due %F"
// gives "Due {YYYY}-{MM}-{DD}". A spec without a marker is kept as literal text rather than
// dropped.
std::string strftime_to_date_markers(std::string_view format) {
  std::string out;
  out.reserve(format.size() * 2);
  std::size_t i = 0;
  while (i < format.size()) {
    const std::size_t percent = format.find('%', i);
    const std::size_t end = percent == std::string_view::npos ? format.size() : percent;
    append_template_literal(out, format.substr(i, end - i));
    i = end;
    if (i >= format.size()) break;
    // A lone '%' at the very end has no spec to look up and stays a plain '%'.
    if (i + 1 >= format.size()) {
      out += '%';
      break;
    }
    const char c = format[i + 1];
    std::string_view marker;
    std::size_t length = 2;
    switch (c) {
      case '%': marker = "%"; break;
      case 'e': marker = "{D}"; break;
      case 'P': marker = "{a}"; break;
      case 'p': marker = "{A}"; break;
      case 'j': marker = "{JJ}"; break;
      case 'u': marker = "{DM1}"; break;
      case 'w': marker = "{DS0}"; break;
      case 'V': marker = "{W#ISO}"; break;
      case 'U': marker = "{W#US}"; break;
      case 'F': marker = "{YYYY}-{MM}-{DD}"; break;
      case 'T': marker = "{h024}:{m}:{s}"; break;
      case 'R': marker = "{h024}:{m}"; break;
      case 'D': marker = "{MM}/{DD}/{YY}"; break;
      // The unpadded forms: "%-d" is looked up as "e", any other letter with a "1" in front, so
      // "%-m" asks for "1m". A "%-" that ends the format leaves the marker empty and the length at
      // 2, so it goes out as text.
      case '-':
        if (i + 2 < format.size()) {
          const char x = format[i + 2];
          const char spec[2] = {x == 'd' ? 'e' : '1', x};
          marker = x == 'd' ? text_expander_date_marker("e") : text_expander_date_marker({spec, 2});
          length = 3;
        }
        break;
      default:
        marker = text_expander_date_marker({&format[i + 1], 1});
    }
    if (marker.empty()) {
      append_template_literal(out, format.substr(i, length));
    } else {
      out += marker;
    }
    i += length;
  }
  return out;
}

namespace {

// The leading decimal integer of the text (sign allowed, 0 without digits); none beyond 64
// bits.
std::optional<std::int64_t> parse_offset(std::string_view text) {
  // Blanks, one sign, then digits; what follows the digits is ignored, so "+86400s" reads as 86400
  // and "abc" as 0.
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::size_t end = i;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  if (end == i) return 0;
  std::uint64_t magnitude = 0;
  const auto [ptr, ec] = std::from_chars(text.data() + i, text.data() + end, magnitude);
  (void)ptr;
  if (ec != std::errc{}) return std::nullopt;
  // The magnitude is read unsigned because 2^63 does not fit a positive int64, while its negative
  // is the smallest one. That case is returned by name, since negating it after the cast would
  // overflow.
  if (negative) {
    if (magnitude > std::uint64_t{1} << 63) return std::nullopt;
    return magnitude == std::uint64_t{1} << 63 ? std::numeric_limits<std::int64_t>::min()
                                                : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

// The pointer leads into v's own map and is null when the key is absent, so a caller can tell a
// missing parameter from an empty one.
const std::string* param(const QuillomatEspansoVariable& v, const char* key) {
  const auto found = v.params.find(key);
  return found == v.params.end() ? nullptr : &found->second;
}
// An empty list counts as missing, so a caller that gets a pointer has at least one entry.
const std::vector<QuillomatEspansoListEntry>* list_param(const QuillomatEspansoVariable& v, const char* key) {
  const auto found = v.list_params.find(key);
  return found == v.list_params.end() || found->second.empty() ? nullptr : &found->second;
}

// A date has a value on every path: a missing format falls back to year-month-day, and an offset
// that cannot be used leaves the date unshifted.
std::optional<std::string> date_value(const QuillomatEspansoVariable& v) {
  const std::string* format = param(v, "format");
  std::string markers = format ? strftime_to_date_markers(*format) : std::string("{YYYY}-{MM}-{DD}");
  const std::string* offset_text = param(v, "offset");
  if (!offset_text) return markers;
  const auto offset = parse_offset(*offset_text);
  if (!offset) {
    QLOG_WARN("dropping Espanso date offset '{}' of variable '{}': beyond 64 bits", *offset_text, v.name);
    return markers;
  }
  // The marker counts whole days: 172800 seconds become +2 and -86400 become -1, while 3600 is no
  // whole day and leaves the date as it is.
  if (*offset == 0 || *offset % 86400 != 0) return markers;
  const std::int64_t days = *offset / 86400;
  // fmt writes each doubled brace as one, so two days give "{{dayDelta=+2}}", the date, then
  // "{{dayDelta=0}}". The last marker sets the delta back for the text after the date.
  return fmt::format("{{{{dayDelta={}{}}}}}{}{{{{dayDelta=0}}}}", days > 0 ? "+" : "", days, markers);
}

// Trailing line breaks go first, so that exactly one stands before the closing brace.
std::string inline_shell(std::string script) {
  while (script.ends_with('\n')) script.pop_back();
  return "{/Shell\n" + script + "\n}";
}

// Uses the first separator that occurs in none of the texts, so that no choice is split in two:
// "a|b" and "c" give "{/Choose *~a|b~c~}". Empty texts are left out; when none remains there is no
// value.
std::optional<std::string> random_value(const std::vector<QuillomatEspansoListEntry>& entries) {
  std::vector<std::string_view> texts;
  for (const auto& e : entries)
    if (!e.text.empty()) texts.push_back(e.text);
  if (texts.empty()) return std::nullopt;
  static constexpr std::string_view separators[] = {"|", "~", "^", "#", "@", "\xC2\xA6", "\xC2\xA7"};
  for (const auto separator : separators) {
    bool free = true;
    for (const auto t : texts) free = free && t.find(separator) == std::string_view::npos;
    if (!free) continue;
    std::string out = "{/Choose *";
    for (const auto t : texts) {
      out += separator;
      out += t;
    }
    out += separator;
    out += '}';
    return out;
  }
  // Every separator occurs in some text, so the first text becomes the fixed value.
  return std::string(texts.front());
}

// Passed by reference through every nested call, so that budget and failure count for the whole
// replacement. It refers to the variables and to the unreadable_globals text without owning them;
// both must outlive it.
struct placeholder_scope {
  const std::vector<QuillomatEspansoVariable>& vars;
  // Substitutions left for the whole replacement: values naming each other many times
  // would otherwise grow without bound.
  int budget;
  // vars[local_count...] are the file's global variables.
  std::size_t local_count = 0;
  // Why some global variable, its name unknown, could not be read.
  std::string_view unreadable_globals = {};
  // The first global variable that was used and could not be converted: the rule is not
  // imported, rather than with its placeholder as text.
  std::string failure = {};
};

// Declared ahead because variable_value and this function call each other.
std::string expand_placeholders(std::string_view text, placeholder_scope& scope, int depth, bool literal_text);

// No value means that the type is not handled here or that a parameter it needs is missing; the
// caller then keeps the placeholder as text or fails the match. Nested text is expanded at depth +
// 1, which is what ends a cycle.
std::optional<std::string> variable_value(const QuillomatEspansoVariable& v, placeholder_scope& scope, int depth) {
  if (v.type == "date") return date_value(v);
  if (v.type == "clipboard") return std::string("{clip}");
  if (v.type == "shell") {
    // literal_text is false for scripts: their braces are shell syntax and must not be escaped.
    if (const auto* cmd = param(v, "cmd")) return inline_shell(expand_placeholders(*cmd, scope, depth + 1, false));
    return std::nullopt;
  }
  if (v.type == "script") {
    const auto* args = list_param(v, "args");
    if (!args) return std::nullopt;
    std::string joined;
    for (const auto& a : *args) {
      if (!joined.empty()) joined += ' ';
      joined += a.text;
    }
    return inline_shell(expand_placeholders(joined, scope, depth + 1, false));
  }
  if (v.type == "echo") {
    // An echo is template text, so its braces are escaped and a "$|$" in it becomes the cursor.
    if (const auto* echo = param(v, "echo")) return expand_placeholders(*echo, scope, depth + 1, true);
    return std::nullopt;
  }
  if (v.type == "random") {
    const auto* choices = list_param(v, "choices");
    return choices ? random_value(*choices) : std::nullopt;
  }
  if (v.type == "choice") {
    const auto* values = list_param(v, "values");
    if (!values) return std::nullopt;
    // A variable "v" with the value "Yes" of id "y" and a plain "No" gives "{{?v(Yes:y|No)}}".
    // Texts and ids go through escape_marker_separators because '|' and ':' have a meaning here.
    std::string out = "{{?" + v.name + "(";
    bool first = true;
    for (const auto& e : *values) {
      if (!first) out += '|';
      first = false;
      out += escape_marker_separators(e.text);
      if (e.has_id) {
        out += ':';
        out += escape_marker_separators(e.id);
      }
    }
    out += ")}}";
    return out;
  }
  return std::nullopt;
}

}  // namespace

namespace {

// Variables may name each other in their parameters; a cycle ends at this depth as text.
constexpr int max_variable_depth = 8;
// Counted over the whole replacement, as the depth limit alone is too weak: ten placeholders in
// each value would still grow to 10^8 over eight levels.
constexpr int max_substitutions = 4096;

// Placeholders of the variables replaced by their values in one scan. In template text
// (literal_text) the rest is literal, its braces escaped, and "$|$" is the cursor; a
// script's text stays as written.
std::string expand_placeholders(std::string_view text, placeholder_scope& scope, int depth, bool literal_text) {
  std::string out;
  out.reserve(text.size());
  std::size_t literal_start = 0;
  // Puts out the pending text from literal_start to end. It has to run before a marker or value is
  // appended, and literal_start has to move on afterwards, or text would come out in the wrong
  // order or twice.
  const auto flush = [&](std::size_t end) {
    const std::string_view literal = text.substr(literal_start, end - literal_start);
    if (literal_text)
      append_template_literal(out, literal);
    else
      out.append(literal);
  };
  std::size_t i = 0;
  while (i < text.size()) {
    if (literal_text && text.compare(i, 3, "$|$") == 0) {
      flush(i);
      out += "{^}";
      i += 3;
      literal_start = i;
      continue;
    }
    // With the depth or the budget used up, placeholders are no longer looked up and stay in the
    // text.
    if (depth < max_variable_depth && scope.budget > 0 && text.compare(i, 2, "{{") == 0) {
      if (const std::size_t close = text.find("}}", i + 2); close != std::string_view::npos) {
        const std::string_view name = text.substr(i + 2, close - i - 2);
        // The first variable of the name decides; a placeholder of a match's own variable
        // without a value stays text.
        const auto& vars = scope.vars;
        // Entries before local_end are the match's own. One without a type is passed over there,
        // so a global variable of the same name can take its place.
        const auto local_end = vars.begin() + static_cast<std::ptrdiff_t>(std::min(scope.local_count, vars.size()));
        auto var = std::find_if(vars.begin(), local_end, [name](const QuillomatEspansoVariable& v) {
          return v.name == name && !v.type.empty();
        });
        const bool global = var == local_end;
        if (global)
          var = std::find_if(local_end, vars.end(), [name](const QuillomatEspansoVariable& v) { return v.name == name; });
        if (var != vars.end()) {
          // Charged before the value is built, so that the nested expansions already draw on the
          // lowered count.
          --scope.budget;
          std::optional<std::string> value;
          if (!global || var->unreadable.empty()) value = variable_value(*var, scope, depth);
          if (value) {
            flush(i);
            out += *value;
            // The scan goes on behind the placeholder; the value is finished text and is not
            // scanned again.
            i = close + 2;
            literal_start = i;
            continue;
          }
          if (global && scope.failure.empty()) {
            scope.failure = !var->unreadable.empty()
                                ? fmt::format("global variable '{}' not read, {}", name, var->unreadable)
                                : fmt::format("global variable '{}' of type '{}' not converted", name, var->type);
          }
        } else if (!scope.unreadable_globals.empty() && scope.failure.empty() && !name.empty()) {
          // Part of the global list could not be read, so an unknown name may belong to it. The
          // match is refused instead of being imported with the placeholder as text.
          scope.failure = fmt::format("variable '{}' may be a global variable that was not read, {}", name,
                                      scope.unreadable_globals);
        }
      }
    }
    // One byte only, since a placeholder may begin inside what was just passed over: in "{{{n}}"
    // the name "{n" is unknown, and the next step finds "n".
    ++i;
  }
  flush(text.size());
  return out;
}

}  // namespace

// All variables count as the match's own here, so one without a value leaves its placeholder as
// text and sets no failure.
std::string espanso_match_to_expansion(std::string_view text, const std::vector<QuillomatEspansoVariable>& vars) {
  placeholder_scope scope{vars, max_substitutions, vars.size()};
  return expand_placeholders(text, scope, 0, true);
}

QuillomatImportItems espanso_import_items(const QuillomatEspansoFile& file) {
  QuillomatImportItems items;
  // The reference stays valid because items.sets gets no further element.
  QuillomatImportSetItems& set = items.sets.emplace_back();
  set.set_name = std::string(espanso_set_name);
  std::unordered_set<std::string> seen;
  const auto skip = [&](std::string_view trigger, std::string reason) {
    // Formatted first, because the next statement moves the reason away.
    std::string warning = fmt::format("skipping Espanso match with {}", reason);
    set.skipped.push_back({std::string(trigger), std::move(reason), 0, std::move(warning)});
  };
  for (const auto& unread : file.unread) skip({}, "not read, " + unread);
  // A match's own variables first, then the file's global ones.
  std::vector<QuillomatEspansoVariable> vars;
  std::vector<std::string_view> triggers;
  for (const auto& match : file.matches) {
    // Collected before the match is judged, so that an unreadable match is still listed under each
    // of its triggers.
    triggers.clear();
    if (!match.trigger.empty()) triggers.push_back(match.trigger);
    for (const auto& t : match.triggers) triggers.push_back(t);
    if (!match.unreadable.empty()) {
      const std::string reason = "match not read, " + match.unreadable;
      if (triggers.empty()) skip({}, reason);
      for (const auto t : triggers) skip(t, reason);
      continue;
    }
    if (triggers.empty()) {
      if (match.regex_given)
        skip(match.regex, "regex trigger");
      else
        skip({}, "no trigger");
      continue;
    }
    std::string expansion;
    std::string passed_over;
    // A given replace text wins over the other kinds, which serve only to name the reason when it
    // is absent.
    if (!match.replace_given) {
      passed_over = match.image_path_given ? "image"
                    : match.form_given     ? "form"
                    : match.html_given     ? "html replacement"
                    : match.markdown_given ? "markdown replacement"
                                           : "no replace text";
    } else {
      // Refilled for each match with its own variables in front: the scope tells them from the
      // global ones by their count alone.
      vars.assign(match.vars.begin(), match.vars.end());
      vars.insert(vars.end(), file.global_vars.begin(), file.global_vars.end());
      placeholder_scope scope{vars, max_substitutions, match.vars.size(), file.unreadable_global_vars};
      expansion = expand_placeholders(match.replace, scope, 0, true);
      if (!scope.failure.empty())
        passed_over = std::move(scope.failure);
      else if (expansion.empty())
        passed_over = "empty replace text";
    }
    if (!passed_over.empty()) {
      for (const auto t : triggers) skip(t, passed_over);
      continue;
    }
    const bool script = has_inline_script_marker(expansion);
    std::optional<compressed_expansion> compressed;
    for (const auto trigger : triggers) {
      if (trigger.empty() || trigger.find('\t') != std::string_view::npos) {
        skip(trigger, "invalid trigger");
        continue;
      }
      if (seen.contains(std::string(trigger))) {
        skip(trigger, "duplicate trigger");
        continue;
      }
      // Compressed once per match, and only when a trigger gets this far; all its triggers share
      // the result.
      if (!compressed) compressed = compress_import_expansion(expansion);
      if (!compressed->too_large_reason.empty()) {
        skip(trigger, compressed->too_large_reason);
        continue;
      }
      // Recorded after the size check, so a trigger refused for its size stays free for a later
      // match. Among accepted ones the first wins.
      seen.emplace(trigger);
      QuillomatImportedRule rule;
      rule.abbreviation = std::string(trigger);
      rule.expansion = expansion;
      rule.compressed_expansion = compressed->frame;
      rule.description = match.label;
      rule.letter_case = match.propagate_case == "true" ? case_mode::apply : case_mode::match;
      rule.expand = match.word == "true" ? expand_mode::at_word_break : expand_mode::on_match;
      if (script) {
        rule.warning = fmt::format("Espanso trigger '{}' expands to an inline script", trigger);
        ++items.script_count;
      }
      set.rules.push_back(std::move(rule));
    }
  }
  return items;
}

// There are no global variables on this path, so an unknown placeholder stays text and does not
// fail the match.
QuillomatImportItems espanso_import_items(const std::vector<QuillomatEspansoMatch>& matches) {
  QuillomatEspansoFile file;
  file.matches = matches;
  return espanso_import_items(file);
}

QuillomatImportItems read_espanso_import_items(const std::filesystem::path& path) {
  return espanso_import_items(parse_espanso_file(read_import_text_file(path)));
}

}  // namespace quillomat::internal

namespace quillomat {

std::string import_espanso(QuillomatImportCore& core, std::string_view file_path,
                           std::string_view import_options_json) {
  return run_import(core, espanso_importer_kind, file_path, import_options_json,
                    [](QuillomatImportLanding& landing, const std::filesystem::path& path) {
                      land_import_items(landing, internal::read_espanso_import_items(path));
                    });
}

// The adapter built without an argument works on core_context().
std::string import_espanso(std::string_view file_path, std::string_view import_options_json) {
  QuillomatImportCoreAdapter core;
  return import_espanso(core, file_path, import_options_json);
}

}  // namespace quillomat
