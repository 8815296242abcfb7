/*
 * Rewrites TextExpander macros as template markers in one pass from left to right. Literal text up
 * to the next "%" is copied with its braces escaped; then a chain of tests picks the macro that
 * starts there, writes its marker and moves past it. Fill macros go through parse_fill_arguments
 * and input_field, date macros through a table. A "%" that starts no known macro stays a plain
 * character, and the output is not scanned again.
 */
#include "import/QuillomatImportCSVMarkers.h"

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "foundation/StringUtils.h"
#include "import/QuillomatImportCSV.h"

namespace quillomat::internal {

// Takes the macro without its "%" and needs an exact match, so "1H" and "H" are separate entries.
// An unknown one gives an empty view, which the caller takes as "no macro". The views point at
// string literals and stay valid.
std::string_view text_expander_date_marker(std::string_view spec) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> table = {{
      {"Y", "{YYYY}"}, {"y", "{YY}"}, {"B", "{NN}"}, {"b", "{N}"}, {"m", "{MM}"},
      {"1m", "{M}"}, {"A", "{WW}"}, {"a", "{W}"}, {"d", "{DD}"}, {"e", "{/Replace | ||{D}}"},
      {"H", "{h024}"}, {"1H", "{h24}"}, {"I", "{h012}"}, {"1I", "{h12}"}, {"M", "{m}"},
      {"1M", "{/Regex |^0(?=.)||{m}}"}, {"S", "{s}"}, {"1S", "{/Regex |^0(?=.)||{s}}"},
      {"p", "{A}"}, {"Z", "{Z}"},
  }};
  for (const auto& [from, to] : table)
    if (from == spec) return to;
  return {};
}

// A brace in the source text would otherwise read as the start or end of a marker: "a{b}" becomes
// "a{.b.}".
void append_template_literal(std::string& out, std::string_view text) {
  for (const char c : text) {
    if (c == '{')
      out += "{.";
    else if (c == '}')
      out += ".}";
    else
      out.push_back(c);
  }
}

namespace {

// Names and defaults of fill macros lose the characters that would end the marker.
std::string clean_field_text(std::string_view text) {
  std::string out;
  for (const char c : text)
    if (std::string_view("{}()<>|").find(c) == std::string_view::npos) out.push_back(c);
  return out;
}

struct fill_macro {
  std::string name, default_value, height;
  std::vector<std::string> options;  // segments without "="
};

// Splits at colons: "name=City:default=Paris:Rome" gives the name City, the default Paris and the
// option Rome. Segments with an unknown key are dropped, and a repeated key overwrites the earlier
// value. The name is cleaned here, the default stays raw until input_field writes it.
fill_macro parse_fill_arguments(std::string_view arguments) {
  fill_macro fill;
  for (const auto segment : split(arguments, ":", true)) {
    const auto equals = segment.find('=');
    const std::string_view key = equals == std::string_view::npos ? std::string_view{} : segment.substr(0, equals);
    const std::string_view value = equals == std::string_view::npos ? segment : segment.substr(equals + 1);
    if (key == "name")
      fill.name = clean_field_text(value);
    else if (key == "default")
      fill.default_value = std::string(value);
    else if (key == "height")
      fill.height = std::string(value);
    else if (key.empty())
      fill.options.emplace_back(value);
  }
  return fill;
}

// Builds the marker in a fixed order: name, height, options, default, as in
// "{{?City(Paris|Rome)<Paris>}}". Empty parts leave out their brackets too. Only the default is
// cleaned here; the caller has to pass a cleaned name and options whose separators are already
// escaped.
std::string input_field(std::string_view name, std::string_view options, std::string_view default_value,
                        std::string_view height = {}) {
  std::string out = "{{?";
  out += name;
  if (!height.empty()) {
    out += "//#";
    out += height;
  }
  if (!options.empty()) {
    out += '(';
    out += options;
    out += ')';
  }
  if (!default_value.empty()) {
    out += '<';
    out += clean_field_text(default_value);
    out += '>';
  }
  out += "}}";
  return out;
}

bool all_digits(std::string_view text) {
  // Empty text is not a number, so a missing height is treated like an unusable one.
  if (text.empty()) return false;
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

std::string translate_text_expander_markers(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  // Remembers which date units were shifted, so that each can be set back after the text.
  std::vector<std::string_view> delta_units;  // in the order of first use
  std::size_t i = 0;
  const auto rest = [&] { return text.substr(i); };
  // The text between `prefix` and the next "%", or npos when the macro is not closed.
  const auto closed_argument = [&](std::string_view prefix, std::string_view& argument) {
    // The position moves only on success. A macro that is not closed leaves it in place, and the
    // following tests see the same "%" again.
    if (!rest().starts_with(prefix)) return false;
    const std::size_t end = text.find('%', i + prefix.size());
    if (end == std::string_view::npos) return false;
    argument = text.substr(i + prefix.size(), end - i - prefix.size());
    i = end + 1;
    return true;
  };
  // Each branch moves the position by at least one character, which is what ends the loop.
  while (i < text.size()) {
    const std::size_t percent = text.find('%', i);
    const std::size_t literal_end = percent == std::string_view::npos ? text.size() : percent;
    append_template_literal(out, text.substr(i, literal_end - i));
    i = literal_end;
    if (i >= text.size()) break;
    std::string_view argument;
    // Both characters are consumed, so the second "%" cannot start a macro: "%%d" comes out as
    // "%d".
    if (rest().starts_with("%%")) {
      out += '%';
      i += 2;
    } else if (rest().starts_with("%clipboard")) {
      out += "{clip}";
      i += 10;
    } else if (closed_argument("%key:", argument)) {
      // These four keys have markers of their own; another name goes into the general form,
      // "%key:F5%" giving "{key:F5}".
      if (argument == "tab" || argument == "enter" || argument == "return" || argument == "esc") {
        out += '{';
        out += argument;
        out += '}';
      } else {
        out += "{key:";
        out += clean_field_text(argument);
        out += '}';
      }
    } else if (closed_argument("%snippet:", argument)) {
      out += "{\"";
      out += argument;
      out += "\"}";
    } else if (const std::size_t close = rest().starts_with("%fillpart:") ? text.find('%', i + 10)
                                                                       : std::string_view::npos;
               // The end macro must follow the "%" that closes the arguments: that "%" can be
               // the end macro's own, and i would then wrap around past the end of the text.
               close != std::string_view::npos &&
               text.find("%fillpartend%", close + 1) != std::string_view::npos &&
               closed_argument("%fillpart:", argument)) {
      const fill_macro fill = parse_fill_arguments(argument);
      // The end macro is sure to be found, since the condition of this branch looked for it behind
      // the closing "%". The 13 added below is its length.
      const std::size_t end = text.find("%fillpartend%", i);
      const std::string_view part = text.substr(i, end - i);
      i = end + 13;
      // The optional part becomes a choice between its text, stored as 1, and nothing, stored as
      // 0. "%fillpart:name=Extra:default=yes%text%fillpartend%" gives "{{?Extra(1:text|0:)<1>}}".
      const std::string options = "1:" + escape_marker_separators(part) + "|0:";
      out += input_field(fill.name, options, fill.default_value == "yes" ? "1" : "0");
    } else if (closed_argument("%fillpopup:", argument)) {
      const fill_macro fill = parse_fill_arguments(argument);
      std::string options;
      const auto add_option = [&](std::string_view option) {
        if (!options.empty()) options += '|';
        options += escape_marker_separators(option);
      };
      // The default goes first among the choices, then the options in their written order:
      // "name=City:default=Paris:Rome" offers "Paris|Rome".
      if (!fill.default_value.empty()) add_option(fill.default_value);
      for (const auto& option : fill.options) add_option(option);
      out += input_field(fill.name, options, fill.default_value);
    } else if (closed_argument("%fillarea:", argument)) {
      const fill_macro fill = parse_fill_arguments(argument);
      // A height that is not all digits is left out and the field is still written.
      out += input_field(fill.name, {}, fill.default_value, all_digits(fill.height) ? fill.height : "");
    } else if (closed_argument("%filltext:", argument)) {
      const fill_macro fill = parse_fill_arguments(argument);
      out += input_field(fill.name, {}, fill.default_value);
    } else if (closed_argument("%fill:", argument)) {
      // The whole argument is the name here; it is not split at colons.
      out += input_field(clean_field_text(argument), {}, {});
    } else if (rest().starts_with("%@") && i + 4 <= text.size() && (text[i + 2] == '+' || text[i + 2] == '-')) {
      std::size_t end = i + 3;
      while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
      // The two lists run in parallel: the position of the letter selects the name. Case matters,
      // as "M" is month and "m" is minute.
      static constexpr std::string_view units = "YMDhms";
      static constexpr std::array<std::string_view, 6> names = {"year", "month", "day", "hour", "minute", "second"};
      const std::size_t unit = end < text.size() ? units.find(text[end]) : std::string_view::npos;
      // Without a digit or a known unit this is no date shift. The "%" is kept and the rest is
      // read again as ordinary text.
      if (end == i + 3 || unit == std::string_view::npos) {
        out += '%';
        ++i;
        continue;
      }
      out += "{{";
      out += names[unit];
      out += "Delta=";
      // The sign is part of the copied number: "%@+3D" gives "{{dayDelta=+3}}".
      out += text.substr(i + 2, end - i - 2);
      out += "}}";
      if (std::find(delta_units.begin(), delta_units.end(), names[unit]) == delta_units.end())
        delta_units.push_back(names[unit]);
      i = end + 1;
    } else if (rest() == "%|" || rest().starts_with("%|")) {
      out += "{^}";
      i += 2;
    } else if (rest().starts_with("%<") || rest().starts_with("%>") || rest().starts_with("%^") ||
               rest().starts_with("%v")) {
      const char c = text[i + 1];
      out += c == '<' ? "{left}" : c == '>' ? "{right}" : c == '^' ? "{up}" : "{down}";
      i += 2;
    } else {
      std::string_view marker;
      std::size_t length = 0;
      // The two-character form is tried first, as in "%1H", which gives "{h24}" and uses three
      // characters. If it is unknown, the single character after the "%" is looked up instead.
      if (i + 2 < text.size() && text[i + 1] == '1') {
        marker = text_expander_date_marker(text.substr(i + 1, 2));
        length = 3;
      }
      if (marker.empty() && i + 1 < text.size()) {
        marker = text_expander_date_marker(text.substr(i + 1, 1));
        length = 2;
      }
      if (marker.empty()) {
        out += '%';
        ++i;
      } else {
        out += marker;
        i += length;
      }
    }
  }
  // Each shifted unit gets one zero delta at the very end, however often it was shifted: "%@+3D%d"
  // becomes "{{dayDelta=+3}}{DD}{{dayDelta=0}}".
  for (const auto unit : delta_units) {
    out += "{{";
    out += unit;
    out += "Delta=0}}";
  }
  return out;
}

}  // namespace quillomat::internal
