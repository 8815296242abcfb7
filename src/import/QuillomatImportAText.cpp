/*
 * Turns an aText data file into import sets. The bytes are unpacked if need be and parsed as JSON,
 * the nested groups are flattened into a list of pointers into that JSON, and the tags in snippet
 * text are rewritten as template markers before a snippet becomes a rule or a skipped entry.
 * atext_import_items makes two passes, as a snippet may refer to one that comes later. The JSON
 * value must stay alive while the group pointers are in use. A tag of an unknown type leaves a
 * visible marker in the text.
 */
#include "import/QuillomatImportAText.h"

#include <array>

#include <boost/json/parse.hpp>
#include <fmt/format.h>

#include "foundation/Logger.h"
#include "foundation/StringUtils.h"
#include "foundation/StringUtilsBytes.h"
#include "import/QuillomatImportCSVMarkers.h"
#include "import/QuillomatImportCoreAdapter.h"
#include "import/QuillomatImportLanding.h"

namespace quillomat::internal {

namespace {

// A missing key and a value that is not a string both give an empty view, so callers test for
// empty alone. The view points into the object.
std::string_view json_text(const boost::json::object& object, std::string_view key) {
  const auto* value = object.if_contains(key);
  if (!value || !value->is_string()) return {};
  const auto& s = value->get_string();
  return {s.data(), s.size()};
}

}  // namespace

boost::json::value parse_atext_bytes(std::string_view bytes) {
  std::string decoded;
  std::string_view json = bytes;
  if (bytes.size() >= 4) {
    // The signature must lie wholly in the first 512 bytes: for 600 bytes the last offset tried is
    // 508, for 10 bytes it is 6. The size test above keeps the subtraction from wrapping.
    const std::size_t last = std::min<std::size_t>(bytes.size(), 512) - 4;
    for (std::size_t offset = 0; offset <= last; ++offset) {
      if (bytes.compare(offset, 4, "\x04\x22\x4D\x18") != 0) continue;
      auto frame = lz4_decompress_frame(bytes.substr(offset), max_atext_file_size);
      if (!frame || frame->empty()) throw QuillomatImportError("LZ4 decode failed");
      decoded = std::move(*frame);
      json = decoded;
      break;
    }
  }
  if (decoded.empty() && json.starts_with("\xEF\xBB\xBF")) json.remove_prefix(3);
  while (!json.empty() && json.back() == '\0') json.remove_suffix(1);
  boost::system::error_code ec;
  // With an error code argument, bad syntax is reported in ec and can be turned into an import
  // error. The parsed value owns its strings, so it does not depend on either buffer afterwards.
  boost::json::value root = boost::json::parse(json, ec);
  if (ec) throw QuillomatImportError(fmt::format("aText JSON parse error: {}", ec.message()));
  return root;
}

boost::json::value read_atext_document(const std::filesystem::path& path) {
  std::string bytes;
  try {
    bytes = read_import_file_bytes(path, max_atext_file_size);
  } catch (const QuillomatImportError& e) {
    // The message text is what tells the size failure apart, so this literal must match what
    // read_import_file_bytes throws. Other import errors become the general message.
    if (std::string_view(e.what()) == "file too large") throw;
    throw QuillomatImportError("unable to open aText file");
  }
  return parse_atext_bytes(bytes);
}

// Key "99" must hold the number 1 in one of the three numeric forms: 1 and 1.0 both pass, while
// true and "1" do not.
bool atext_is_group(const boost::json::object& entry) {
  const auto* marker = entry.if_contains("99");
  if (!marker) return false;
  if (marker->is_int64()) return marker->get_int64() == 1;
  if (marker->is_uint64()) return marker->get_uint64() == 1;
  if (marker->is_double()) return marker->get_double() == 1.0;
  return false;
}

// Looks at direct items only. A group that holds nothing but subgroups gives false, and the
// subgroups are judged by themselves, as collect_groups lists them separately.
bool atext_group_has_snippets(const boost::json::object& group) {
  const auto* items = group.if_contains("13");
  if (!items || !items->is_array()) return false;
  for (const auto& item : items->get_array())
    if (item.is_object() && !atext_is_group(item.get_object())) return true;
  return false;
}

std::string atext_group_name(const boost::json::object& group) {
  const std::string_view name = json_text(group, "2");
  return std::string(name.empty() ? atext_default_group_name : name);
}

namespace {

// Depth first, without recursion, so that a deeply nested file cannot exhaust the stack.
void collect_groups(const boost::json::array& entries, std::vector<const boost::json::object*>& groups) {
  // Each stack entry is an array and the index of its next item. A group is listed before its
  // children: A holding A1, followed by B, gives A, A1, B.
  std::vector<std::pair<const boost::json::array*, std::size_t>> stack{{&entries, 0}};
  while (!stack.empty()) {
    auto& [list, index] = stack.back();
    if (index >= list->size()) {
      stack.pop_back();
      continue;
    }
    // The index must advance before a child array is pushed, since emplace_back may move the stack
    // and leave list and index dangling. entry refers to the JSON and is not affected.
    const auto& entry = (*list)[index++];
    if (!entry.is_object() || !atext_is_group(entry.get_object())) continue;
    const auto& group = entry.get_object();
    groups.push_back(&group);
    if (const auto* children = group.if_contains("13"); children && children->is_array())
      stack.emplace_back(&children->get_array(), 0);
  }
}

}  // namespace

// The pointers go into root, which must outlive them and stay unmodified. A root object must carry
// its groups under "4", while a root array is itself the list.
std::vector<const boost::json::object*> collect_atext_groups(const boost::json::value& root) {
  const boost::json::array* entries = nullptr;
  if (root.is_object()) {
    const auto* list = root.get_object().if_contains("4");
    if (!list || !list->is_array()) throw QuillomatImportRefusal("aText JSON has no groups array (key '4')");
    entries = &list->get_array();
  } else if (root.is_array()) {
    entries = &root.get_array();
  } else {
    throw QuillomatImportRefusal("aText document root is neither object nor array");
  }
  std::vector<const boost::json::object*> groups;
  collect_groups(*entries, groups);
  return groups;
}

namespace {

// The leading space in the needle keeps a search for "key" from hitting the end of a longer name.
// A missing, unclosed or empty attribute gives an empty view, so callers cannot tell these apart.
std::string_view attribute(std::string_view tag, std::string_view name) {
  const std::string needle = fmt::format(" {}=\"", name);
  const std::size_t at = tag.find(needle);
  if (at == std::string_view::npos) return {};
  const std::size_t start = at + needle.size();
  const std::size_t end = tag.find('"', start);
  if (end == std::string_view::npos) return {};
  return tag.substr(start, end - start);
}

// The value of "key:" inside an "f0" list "a:1;b:2;".
std::string_view f0_entry(std::string_view f0, std::string_view key) {
  // A hit counts only at the start or after a semicolon. In "findweekday:2;day:3;" the key "day"
  // first hits inside findweekday, is passed over, and then gives 3.
  const std::string needle = fmt::format("{}:", key);
  std::size_t at = f0.find(needle);
  while (at != std::string_view::npos && at > 0 && f0[at - 1] != ';') at = f0.find(needle, at + 1);
  if (at == std::string_view::npos) return {};
  const std::size_t start = at + needle.size();
  const std::size_t end = f0.find(';', start);
  return f0.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

// These characters delimit parts of the markers built below, so "a<b|c" is reduced to "abc" and
// cannot end its part early.
std::string clean_name(std::string_view text) {
  std::string out;
  for (const char c : text)
    if (std::string_view("{}()<>|").find(c) == std::string_view::npos) out.push_back(c);
  return out;
}

std::string unsupported_weekday(std::string_view value) {
  static constexpr std::array<std::string_view, 7> days = {"Sunday", "Monday", "Tuesday", "Wednesday",
                                                           "Thursday", "Friday", "Saturday"};
  // The digit indexes the table directly, with 0 as Sunday, so "2" gives "{{--UNSUPPORTED: next
  // Tuesday}}".
  if (value.size() == 1 && value[0] >= '0' && value[0] <= '6')
    return fmt::format("{{{{--UNSUPPORTED: next {}}}}}", days[static_cast<std::size_t>(value[0] - '0')]);
  return "{{--UNSUPPORTED: next weekday}}";
}

std::string date_style(std::string_view style) {
  if (style == "short" || style == "D") return "{DD}.{MM}.{YYYY}";
  if (style == "medium") return "{D}. {N} {YYYY}";
  if (style == "long") return "{D}. {NN} {YYYY}";
  if (style == "full") return "{WW}, {D}. {NN} {YYYY}";
  if (style == "weekofyear") return "{W#ISO}";
  // An empty result tells translate_date that the style is not a known name.
  return {};
}
std::string time_style(std::string_view style) {
  if (style == "short" || style == "T") return "{h24}:{m}";
  if (style == "medium" || style == "long" || style == "full") return "{h24}:{m}:{s}";
  return {};
}

std::string translate_date(std::string_view type, std::string_view tag) {
  const std::string_view f0 = attribute(tag, "f0");
  if (f0.find("findweekday:") != std::string_view::npos) return unsupported_weekday(f0_entry(f0, "findweekday"));
  if (tag.find(" next=\"") != std::string_view::npos) return unsupported_weekday(attribute(tag, "next"));
  const std::string_view format = attribute(tag, "format");
  std::string markers;
  if (type == "date") {
    markers = date_style(format.empty() ? "short" : format);
  } else if (type == "time") {
    markers = time_style(format.empty() ? "short" : format);
  } else {  // datetime: the date and the time of the same style
    const std::string_view style = format.empty() ? "short" : format;
    const std::string date = date_style(style);
    const std::string time = time_style(style);
    if (!date.empty() && !time.empty()) markers = date + " " + time;
  }
  // A format that is no style name is read as a pattern, such as "yyyy-MM-dd".
  if (markers.empty()) markers = translate_atext_date_pattern(format);
  std::string before, after;
  for (const std::string_view unit : {"day", "month", "year"}) {
    std::string_view value = f0_entry(f0, unit);
    if (value.empty()) value = attribute(tag, unit);
    if (value.empty() || value == "0") continue;
    // Each offset is set before the markers and put back to 0 after them: a day of 3 gives
    // "{{dayDelta=3}}", the date markers, then "{{dayDelta=0}}". An entry in f0 wins over the
    // plain attribute of the same name.
    before += fmt::format("{{{{{}Delta={}}}}}", unit, value);
    after += fmt::format("{{{{{}Delta=0}}}}", unit);
  }
  return before + markers + after;
}

// A popup field Size with items "S|M" and value M becomes "{{?Size(S|M)<M>}}". The item list is
// written only for popup, menu and list kinds, and the value only if it is not empty.
std::string translate_field(std::string_view tag) {
  std::string out = "{{?" + clean_name(attribute(tag, "name"));
  const std::string_view kind = attribute(tag, "fieldtype2");
  const std::string_view items = attribute(tag, "item");
  if (!items.empty() && (kind.find("popup") != std::string_view::npos || kind.find("menu") != std::string_view::npos ||
                         kind.find("list") != std::string_view::npos)) {
    out += '(';
    bool first = true;
    for (const auto item : split(items, "|", true)) {
      if (!first) out += '|';
      first = false;
      out += escape_marker_separators(item);
    }
    out += ')';
  }
  if (const std::string_view value = attribute(tag, "value"); !value.empty()) out += "<" + clean_name(value) + ">";
  return out + "}}";
}

std::string translate_key(std::string_view tag) {
  std::string_view key = attribute(tag, "key");
  if (key.empty()) key = attribute(tag, "windows");
  if (key.empty()) key = attribute(tag, "mac");
  const std::string_view count = attribute(tag, "count");
  const bool repeated = !count.empty() && count != "1" && count.find_first_not_of("0123456789") == std::string_view::npos;
  static constexpr std::array<std::string_view, 8> named = {"tab", "return", "enter", "esc", "left", "right", "up", "down"};
  const std::string lower = [&] {
    std::string s(key);
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
  }();
  // The short form has no place for a count: Tab alone gives "{tab}", and Tab with count 3 gives
  // "{key:3*Tab}", with the key's own case kept.
  if (!repeated && std::find(named.begin(), named.end(), lower) != named.end()) return "{" + lower + "}";
  return fmt::format("{{key:{}{}}}", repeated ? fmt::format("{}*", count) : "", clean_name(key));
}

std::string translate_marker(std::string_view tag, const atext_abbreviations& abbreviations) {
  const std::string_view type = attribute(tag, "type");
  if (type == "caret") return "{^}";
  if (type == "clipboard") {
    const std::string_view history = attribute(tag, "history");
    if (history.empty() || history == "0") return "{clip}";
    return fmt::format("{{{{--UNSUPPORTED: clipboard history {}}}}}", history);
  }
  if (type == "date" || type == "time" || type == "datetime") return translate_date(type, tag);
  if (type == "field") return translate_field(tag);
  if (type == "key") return translate_key(tag);
  if (type == "snippet") {
    const std::string_view guid = attribute(tag, "guid");
    // The guid is looked up among the abbreviations gathered from all groups. A match becomes a
    // quoted reference, and anything else stays visible as an UNSUPPORTED marker.
    if (!guid.empty() && abbreviations.contains(std::string(guid))) return fmt::format("{{\"{}\"}}", guid);
    return fmt::format("{{{{--UNSUPPORTED: snippet reference '{}'}}}}", guid);
  }
  if (type == "param") return fmt::format("{{{{{}}}}}", attribute(tag, "name"));
  if (type == "mouse") return "{{--UNSUPPORTED: mouse action}}";
  if (type == "file") return fmt::format("{{{{--UNSUPPORTED: file attachment '{}'}}}}", attribute(tag, "path"));
  return fmt::format("{{{{--UNKNOWN aText MARKER: {}}}}}", type.empty() ? "?" : type);
}

}  // namespace

// Scans from the left and takes the first token in the table that fits, so longer tokens must
// stand before their own prefixes: with "M" ahead of "MM", a two-digit month would come out as
// "{M}{M}".
std::string translate_atext_date_pattern(std::string_view pattern) {
  // Longest first at each place; date and time tokens alike.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 19> tokens = {{
      {"yyyy", "{YYYY}"}, {"yy", "{YY}"}, {"MMMM", "{NN}"}, {"MMM", "{N}"}, {"MM", "{MM}"}, {"M", "{M}"},
      {"ww", "{W#ISO}"}, {"dd", "{DD}"}, {"d", "{D}"}, {"EEEE", "{WW}"}, {"EEE", "{W}"},
      {"HH", "{h024}"}, {"H", "{h24}"}, {"hh", "{h012}"}, {"h", "{h12}"}, {"mm", "{m}"}, {"ss", "{s}"},
      {"a", "{A}"}, {"''", "'"},
  }};
  std::string out;
  std::size_t i = 0;
  while (i < pattern.size()) {
    // A doubled quote outside quoted text is left to the token table, which turns it into one
    // quote. Without the second test it would open and close an empty literal.
    if (pattern[i] == '\'' && !(i + 1 < pattern.size() && pattern[i + 1] == '\'')) {
      // Quoted text is literal; '' inside it is one quote.
      ++i;
      std::string literal;
      while (i < pattern.size()) {
        if (pattern[i] == '\'') {
          if (i + 1 < pattern.size() && pattern[i + 1] == '\'') {
            literal += '\'';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        literal += pattern[i++];
      }
      append_template_literal(out, literal);
      continue;
    }
    bool matched = false;
    for (const auto& [token, marker] : tokens) {
      if (pattern.substr(i).starts_with(token)) {
        out += marker;
        i += token.size();
        matched = true;
        break;
      }
    }
    if (!matched) append_template_literal(out, pattern.substr(i++, 1));
  }
  return out;
}

std::string translate_atext_tags(std::string_view text, const atext_abbreviations& abbreviations,
                                bool escape_literals) {
  // Only the text between tags is escaped. Translated markers go in as they are, since they must
  // still work as markers.
  const auto append_literal = [escape_literals](std::string& out, std::string_view literal) {
    if (escape_literals)
      append_template_literal(out, literal);
    else
      out.append(literal);
  };
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = text.find("<atext ", i);
    if (start == std::string_view::npos) break;
    const std::size_t closing = text.find("</atext>", start);
    const std::size_t self = text.find("/>", start);
    std::size_t end;
    // An opening tag with no end stops the scan while i is still before it, so the tail below
    // keeps it as literal text.
    if (closing == std::string_view::npos && self == std::string_view::npos) break;
    // The nearer ending wins, so a self-closed tag does not swallow text up to the closing of a
    // later one. The 8 and 2 are the lengths of "</atext>" and "/>".
    if (self == std::string_view::npos || (closing != std::string_view::npos && closing <= self))
      end = closing + 8;
    else
      end = self + 2;
    append_literal(out, text.substr(i, start - i));
    out += translate_marker(text.substr(start, end - start), abbreviations);
    i = end;
  }
  append_literal(out, text.substr(i));
  return out;
}

atext_snippet_expansion convert_atext_snippet(const boost::json::object& snippet,
                                              const atext_abbreviations& abbreviations) {
  atext_snippet_expansion result;
  std::string_view kind = json_text(snippet, "3");
  // A missing kind is treated as plain text, and so are an unknown kind and an "r" snippet with no
  // HTML under "5", which reach the last branch.
  if (kind.empty()) kind = "t";
  const std::string_view content = json_text(snippet, "4");
  if (kind == "s") {
    const std::string_view language = json_text(snippet, "7");
    if (language == "sh" || language == "py" || language == "js") {
      // A script's braces are its own.
      std::string script = translate_atext_tags(content, abbreviations, false);
      while (script.ends_with('\n')) script.pop_back();
      if (language == "py") {
        std::string_view interpreter = json_text(snippet, "8");
        if (interpreter.empty()) interpreter = "/usr/bin/env python3";
        // Python is written as a Shell block whose first line names the interpreter.
        result.text = fmt::format("{{/Shell\n#!{}\n{}\n}}", interpreter, script);
      } else {
        result.text = fmt::format("{{/{}\n{}\n}}", language == "js" ? "JavaScript" : "Shell", script);
      }
    } else if (!language.empty()) {
      // The source is kept as literal text under a notice, with its tags left untranslated.
      result.text = fmt::format("[aText {} script — not supported on macOS]\n", language);
      append_template_literal(result.text, content);
    } else {
      append_template_literal(result.text, content);
    }
  } else if (kind == "r" && !json_text(snippet, "5").empty()) {
    result.text = "<!-- HTML Expansion-->\n" + translate_atext_tags(json_text(snippet, "5"), abbreviations);
    result.type = "text/html";
  } else {
    result.text = translate_atext_tags(content, abbreviations);
  }
  return result;
}

namespace {

// Only the first entry of the list under "1" is used. If it is missing, empty or not a string, key
// "10" stands in, which atext_import_items also stores as the description.
std::string snippet_abbreviation(const boost::json::object& snippet) {
  if (const auto* list = snippet.if_contains("1"); list && list->is_array() && !list->get_array().empty()) {
    const auto& first = list->get_array().front();
    if (first.is_string() && !first.get_string().empty()) return std::string(first.get_string());
  }
  return std::string(json_text(snippet, "10"));
}

}  // namespace

QuillomatImportItems atext_import_items(const boost::json::value& root) {
  const auto groups = collect_atext_groups(root);
  atext_abbreviations abbreviations;
  for (const auto* group : groups) {
    // Passing this test proves that "13" exists and is an array, so at and get_array below cannot
    // throw.
    if (!atext_group_has_snippets(*group)) continue;
    for (const auto& item : group->at("13").get_array())
      if (item.is_object() && !atext_is_group(item.get_object()))
        if (auto a = snippet_abbreviation(item.get_object()); !a.empty()) abbreviations.insert(std::move(a));
  }
  QuillomatImportItems items;
  for (const auto* group : groups) {
    if (!atext_group_has_snippets(*group)) continue;
    QuillomatImportSetItems& set = items.sets.emplace_back();
    set.set_name = atext_group_name(*group);
    // Duplicates are judged within one set, so the same abbreviation may appear in two groups.
    std::unordered_set<std::string> seen;
    for (const auto& item : group->at("13").get_array()) {
      if (!item.is_object() || atext_is_group(item.get_object())) continue;
      const auto& snippet = item.get_object();
      std::string abbreviation = snippet_abbreviation(snippet);
      auto expansion = convert_atext_snippet(snippet, abbreviations);
      if (abbreviation.empty() || abbreviation.find('\t') != std::string::npos || expansion.text.empty()) {
        set.skipped.push_back({std::move(abbreviation), "invalid abbreviation or empty expansion", 0,
                               "skipping aText snippet with invalid abbreviation or empty expansion"});
        continue;
      }
      if (seen.contains(abbreviation)) {
        set.skipped.push_back({std::move(abbreviation), "duplicate abbreviation in same set", 0,
                               "skipping aText snippet with duplicate abbreviation in same set"});
        continue;
      }
      auto compressed = compress_import_expansion(expansion.text);
      if (!compressed.too_large_reason.empty()) {
        std::string warning =
            fmt::format("skipping aText snippet whose expansion is too large to store ({})", compressed.too_large_reason);
        set.skipped.push_back({std::move(abbreviation), std::move(compressed.too_large_reason), 0, std::move(warning)});
        continue;
      }
      // Recorded only once the snippet has passed the tests above, so one skipped as too large
      // does not block a later snippet with the same abbreviation. It must come before the move
      // below empties the string.
      seen.insert(abbreviation);
      QuillomatImportedRule rule;
      rule.abbreviation = std::move(abbreviation);
      rule.expansion = std::move(expansion.text);
      rule.expansion_type = std::move(expansion.type);
      rule.compressed_expansion = std::move(compressed.frame);
      rule.description = std::string(json_text(snippet, "10"));
      // expansion.text has been moved from by now, so the test reads the rule's own text. A script
      // is still imported, but with a warning and counted.
      if (has_inline_script_marker(rule.expansion)) {
        rule.warning = fmt::format("aText snippet '{}' expands to an inline script", rule.abbreviation);
        ++items.script_count;
      }
      set.rules.push_back(std::move(rule));
    }
  }
  return items;
}

QuillomatImportItems read_atext_import_items(const std::filesystem::path& path) {
  return atext_import_items(read_atext_document(path));
}

// Uses the same walk and filter as atext_import_items, so the names match its sets in order and
// number, repeats included.
std::vector<std::string> inspect_atext_group_names(const std::filesystem::path& path) {
  const auto root = read_atext_document(path);
  std::vector<std::string> names;
  for (const auto* group : collect_atext_groups(root))
    if (atext_group_has_snippets(*group)) names.push_back(atext_group_name(*group));
  return names;
}

}  // namespace quillomat::internal

namespace quillomat {

// The file is read inside the callback, so an import error is thrown through run_import and not
// before it.
std::string import_atext(QuillomatImportCore& core, std::string_view file_path, std::string_view import_options_json) {
  return run_import(core, atext_importer_kind, file_path, import_options_json,
                    [](QuillomatImportLanding& landing, const std::filesystem::path& path) {
                      land_import_items(landing, internal::read_atext_import_items(path));
                    });
}

std::string import_atext(std::string_view file_path, std::string_view import_options_json) {
  QuillomatImportCoreAdapter core;
  return import_atext(core, file_path, import_options_json);
}

}  // namespace quillomat
