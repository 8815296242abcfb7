/*
 * Reads the part of YAML that match files use into a tree of nodes, then turns that tree into
 * matches and variables. yaml_parser splits the text into lines and descends through them: block
 * structure moves by line and indentation, flow collections and quoted texts by a cursor over line
 * and column. A problem is thrown as QuillomatYamlError and caught by the nearest block mapping or
 * sequence, which stores an error node and goes on with its next entry, so one broken match does
 * not cost the others. The readers at the end move texts out of the tree and turn error nodes into
 * "line N: message" reasons. A tree can therefore be read only once.
 */
#include "import/QuillomatImportEspansoYaml.h"

#include <algorithm>
#include <deque>

#include <fmt/format.h>

#include "foundation/StringUtilsUtf8.h"

namespace quillomat::internal {

// Searches to the end instead of stopping at the first hit, because the last member of a key
// counts; apply_merges builds its order on that.
const QuillomatYamlNode* QuillomatYamlNode::find(std::string_view key) const {
  const QuillomatYamlNode* found = nullptr;
  for (const auto& [name, value] : members)
    if (name == key) found = &value;
  return found;
}

namespace {

using node = QuillomatYamlNode;

// Nesting beyond this is refused, so that no input can exhaust the stack.
constexpr int max_depth = 100;

// The width of a line's leading blanks and tabs, a tab counting two columns, and where its
// text starts.
struct leading_space {
  // Columns, for comparing indentation.
  std::size_t width = 0;
  // Bytes, for cutting the line; it differs from width once a tab is involved.
  std::size_t offset = 0;
};
// A tab and a blank in front of "x" give width 3 and offset 2.
leading_space leading_of(std::string_view l) {
  leading_space result;
  while (result.offset < l.size() && (l[result.offset] == ' ' || l[result.offset] == '\t')) {
    result.width += l[result.offset] == '\t' ? 2 : 1;
    ++result.offset;
  }
  return result;
}

// The bytes a node holds, what an alias copies.
std::size_t node_cost(const QuillomatYamlNode& n) {
  // Counts the node itself, its text, its keys and everything below it, so the price of an alias
  // covers the whole subtree that is copied.
  std::size_t cost = sizeof(QuillomatYamlNode) + n.text.size();
  for (const auto& item : n.items) cost += node_cost(item);
  for (const auto& member : n.members) cost += member.first.size() + node_cost(member.second);
  return cost;
}

// Only blank and tab: line breaks are gone once the text is split into lines.
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Encodes one code point in one to four bytes: 0xE9 becomes C3 A9 and 0x2028 becomes E2 80 A8. It
// checks no range itself; append_escape refuses surrogates and values above 0x10FFFF before
// calling it.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// A parser for one text and one pass. The lines are views, so the text must outlive the parser,
// while the returned nodes own their strings. Block methods leave li_ at the next line to read;
// flow and quoted methods leave li_ and col_ just behind what they read, and parse_value_at then
// steps to the next line.
class yaml_parser {
 public:
  // The alias budget is 32 MiB plus eight times the text's size, at most 256 MiB: a text of 1 MiB
  // may copy 40 MiB, and the cap is reached at 28 MiB.
  explicit yaml_parser(std::string_view text)
      : final_break_(text.empty() || text.back() == '\n'),
        // Aliases copy what they name: a few anchors named many times must not exhaust memory.
        alias_budget_(std::min<std::size_t>(std::size_t{256} << 20, (std::size_t{32} << 20) + 8 * text.size())) {
    std::size_t start = 0;
    for (;;) {
      const std::size_t end = text.find('\n', start);
      // A final line break opens no further line: "a\n" is one line. An empty text still gives one
      // empty line, because start is 0 there.
      if (end == std::string_view::npos && start == text.size() && start > 0) break;  // after the last break
      std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
      // For texts with CR LF line ends.
      if (line.ends_with('\r')) line.remove_suffix(1);
      lines_.push_back(line);
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  }

  QuillomatYamlDocument parse_document() {
    QuillomatYamlDocument document;
    // A parent at -1 lets content at column 0 count as indented below it.
    document.root = parse_block_node(-1, false, 0);
    // Content still left here is indented less than the root or follows a root that has ended; it
    // is reported, and the root is kept.
    if (skip_to_content())
      unread_.emplace_back("unexpected content after the document's end", line_number(li_));
    document.unread = std::move(unread_);
    return document;
  }

 private:
  // Views into the text, or into owned_lines_ for rewritten lines. That one is a deque because its
  // push_back leaves earlier strings where they are, so the views to them stay valid.
  std::vector<std::string_view> lines_;
  // Lines rewritten with blanks for tabs in their indentation.
  std::deque<std::string> owned_lines_;
  // Whether the last line had its line break, which splitting loses; parse_block_scalar needs it
  // for the end of a text.
  bool final_break_;
  // Bytes that aliases may still copy; read_alias lowers it and nothing raises it.
  std::size_t alias_budget_;
  // Finished nodes by anchor name, held as copies because the originals move on into the tree.
  std::unordered_map<std::string, node> anchors_;
  // Problems that belong to no node; parse_document hands them out beside the root.
  std::vector<QuillomatYamlError> unread_;
  std::size_t li_ = 0;   // the next line to read in block context
  std::size_t col_ = 0;  // the column inside lines_[li_] in flow and quoted context
  // Set by the first content or the first "---". From then on a further "---" starts a second
  // document, and a '%' line is no longer passed over as a directive.
  bool seen_content_ = false;

  // Turns an index into a line number from 1. An index past the end, as left when the text runs
  // out, gives the last line.
  std::int32_t line_number(std::size_t line_index) const {
    const std::size_t last = lines_.empty() ? 0 : lines_.size() - 1;
    return static_cast<std::int32_t>(std::min(line_index, last) + 1);
  }

  // Takes a line index from 0, not a line number. Callers rely on it not returning.
  [[noreturn]] void fail(std::string_view message, std::size_t line_index) const {
    throw QuillomatYamlError(std::string(message), line_number(line_index));
  }
  [[noreturn]] void fail(std::string_view message) const { fail(message, li_); }

  // Past the end this is an empty view, so callers may look at it without checking li_ first.
  std::string_view line() const { return li_ < lines_.size() ? lines_[li_] : std::string_view{}; }

  // Comment lines count as blank too. Block scalars must not use this test, as a '#' line is text
  // there.
  static bool is_blank_line(std::string_view l) {
    for (const char c : l)
      if (!is_blank(c)) return c == '#';
    return true;
  }

  // The indentation of a line of block structure, a tab counting two columns; such a line is
  // rewritten with blanks, so that its columns are its offsets.
  std::size_t indent_of(std::size_t index) {
    const std::string_view l = lines_[index];
    const leading_space lead = leading_of(l);
    // Columns and bytes differ only when tabs are present: "\tkey: v" has width 2 and offset 1 and
    // becomes "  key: v". Later code can then use a column directly as an offset into the line.
    if (lead.width != lead.offset) {
      owned_lines_.push_back(std::string(lead.width, ' ') + std::string(l.substr(lead.offset)));
      lines_[index] = owned_lines_.back();
    }
    return lead.width;
  }

  // Where the reading of a broken entry at `column` goes on: the next line with content at
  // that column or less, after the line it began on.
  void recover(std::size_t from, std::size_t column) {
    // Goes back to the line after the entry's first one, however far the failed reading got. An
    // unclosed quote that ran to the end of the text thus costs its own entry and not the ones
    // after it. Moving on by at least one line also keeps the callers' loops from standing still.
    li_ = from + 1;
    col_ = 0;
    while (li_ < lines_.size()) {
      const std::string_view l = lines_[li_];
      if (!is_blank_line(l) && leading_of(l).width <= column) break;
      ++li_;
    }
  }

  // Keeps the error's own line, which may lie below the line on which the entry began.
  node error_node(const QuillomatYamlError& e) const {
    node result;
    result.type = node::kind::error;
    result.text = e.what();
    result.line = e.line;
    return result;
  }

  // The end of what is read: a second document is not, and is reported.
  void end_of_document(std::size_t marker) {
    // Reported only when something other than blanks and comments follows, so a closing "..." or a
    // trailing "---" raises no complaint.
    for (std::size_t j = marker + 1; j < lines_.size(); ++j) {
      if (is_blank_line(lines_[j])) continue;
      unread_.emplace_back("a second document, not read", line_number(marker));
      break;
    }
    // Puts the parser at the end, so every later skip_to_content returns false and the open
    // mappings and sequences finish normally.
    li_ = lines_.size();
  }

  // Moves to the next line with content; false at the end. Document markers and directives
  // are handled here.
  bool skip_to_content() {
    // On true, li_ stands on a line with content whose indentation has been rewritten to blanks.
    while (li_ < lines_.size()) {
      const std::string_view l = lines_[li_];
      if (is_blank_line(l)) {
        ++li_;
        continue;
      }
      if (!seen_content_ && l.starts_with('%')) {
        ++li_;
        continue;
      }
      // Markers count only at column 0 and when followed by a blank or nothing, so "---x" is
      // content.
      if (l.starts_with("---") && (l.size() == 3 || is_blank(l[3]))) {
        if (seen_content_) {
          end_of_document(li_);
          return false;
        }
        seen_content_ = true;
        if (!is_blank_line(l.substr(3))) {
          // The document's content starts on the marker's line.
          owned_lines_.push_back("   " + std::string(l.substr(3)));
          // The marker was replaced by three blanks, which keeps the columns of the rest as they
          // were. The loop then sees the line as ordinary content.
          lines_[li_] = owned_lines_.back();
          continue;
        }
        ++li_;
        continue;
      }
      if (l.starts_with("...") && (l.size() == 3 || is_blank(l[3]))) {
        end_of_document(li_);
        return false;
      }
      // Called for its rewriting; the width itself is not needed here.
      indent_of(li_);
      seen_content_ = true;
      return true;
    }
    return false;
  }

  // The dash needs a blank or the line's end after it: "-5" and "---" are no items.
  static bool is_dash_item(std::string_view s) { return s.starts_with('-') && (s.size() == 1 || is_blank(s[1])); }

  static std::size_t skip_blanks(std::string_view s, std::size_t i) {
    while (i < s.size() && is_blank(s[i])) ++i;
    return i;
  }

  // Refuses characters that cannot start a key or value at this point. Values have had their
  // properties and aliases read before, so for them mainly the last two tests matter; keys come
  // here unprepared.
  void check_node_start(char c, std::size_t line_index) const {
    if (c == '&') fail("anchors are not supported", line_index);
    if (c == '*') fail("aliases are not supported", line_index);
    if (c == '!') fail("tags are not supported", line_index);
    if (c == '%' ) fail("directives are not supported", line_index);
    if (c == '@' || c == '`') fail("a plain text cannot begin with '@' or '`'", line_index);
  }

  // Where the mapping indicator ": " of a key at the start of s ends (after the colon), or npos.
  std::size_t key_end(std::string_view s) const {
    // Decides whether a line is a mapping entry. The colon must be followed by a blank or the
    // line's end: "a:b: c" gives 4, the place after the second colon, and a plain "a:b" is no key
    // at all.
    if (s.empty()) return std::string_view::npos;
    std::size_t i = 0;
    // Colons inside a quoted key do not count, so the scan first looks for the closing quote,
    // stepping over backslash escapes in double quotes and doubled quotes in single ones. A quote
    // not closed on this line makes no key.
    if (s[0] == '"' || s[0] == '\'') {
      const char q = s[0];
      for (i = 1; i < s.size(); ++i) {
        if (q == '"' && s[i] == '\\') {
          ++i;
        } else if (s[i] == q) {
          if (q == '\'' && i + 1 < s.size() && s[i + 1] == '\'') {
            ++i;
            continue;
          }
          break;
        }
      }
      if (i >= s.size()) return std::string_view::npos;
      i = skip_blanks(s, i + 1);
      if (i < s.size() && s[i] == ':' && (i + 1 == s.size() || is_blank(s[i + 1]))) return i + 1;
      return std::string_view::npos;
    }
    // These open a flow collection, a comment or a block scalar, so the line is not a plain key.
    if (s[0] == '[' || s[0] == '{' || s[0] == '#' || s[0] == '|' || s[0] == '>') return std::string_view::npos;
    for (i = 0; i < s.size(); ++i) {
      // A '#' after a blank starts a comment, and a colon behind it does not count.
      if (s[i] == '#' && i > 0 && is_blank(s[i - 1])) return std::string_view::npos;
      if (s[i] == ':' && (i + 1 == s.size() || is_blank(s[i + 1]))) return i + 1;
    }
    return std::string_view::npos;
  }

  // The node that starts on a later line, more indented than the parent (a sequence may stand
  // at the parent's indentation when allowed).
  node parse_block_node(long parent_indent, bool sequence_at_parent, int depth) {
    // Each nested call passes a higher depth, so the limit holds for block and flow nesting
    // together.
    if (depth > max_depth) fail("nesting too deep");
    if (!skip_to_content()) return make_null();
    // Must come before the line is cut, because indent_of may replace the line.
    const auto n = static_cast<long>(indent_of(li_));
    const std::string_view s = line().substr(static_cast<std::size_t>(n));
    // The line belongs to an outer level, so the node is empty and the line is left for the
    // caller. The exception is a list written at its key's own column, as in "matches:" followed
    // by "- trigger: x".
    if (n <= parent_indent) {
      if (sequence_at_parent && n == parent_indent && is_dash_item(s)) return parse_sequence(static_cast<std::size_t>(n), depth + 1);
      return make_null();
    }
    return parse_node_at(static_cast<std::size_t>(n), parent_indent, depth + 1);
  }

  // Carries the line where reading stopped, so that a complaint about the empty node still has a
  // place.
  node make_null() const {
    node result;
    result.line = line_number(li_);
    return result;
  }

  // Names the line on which the text began, as one text can span many.
  void check_utf8(std::string_view text, std::size_t line_index) const {
    if (!is_valid_utf8(text)) fail("invalid UTF-8", line_index);
  }

  // Tags and an anchor at i of s, read past; returns where the node itself starts.
  std::size_t read_properties(std::string_view s, std::size_t i, std::string& anchor, bool flow) const {
    // Takes tags and anchors in any order and number. Tags are dropped, the last anchor name wins,
    // and anchor stays as it was when there is none. In flow context the name also ends at
    // punctuation, so "[&a, b]" does not read "a," as a name.
    while (i < s.size() && (s[i] == '&' || s[i] == '!')) {
      std::size_t end = i + 1;
      while (end < s.size() && !is_blank(s[end]) &&
             !(flow && (s[end] == ',' || s[end] == '[' || s[end] == ']' || s[end] == '{' || s[end] == '}')))
        ++end;
      if (s[i] == '&') {
        if (end == i + 1) fail("an anchor without a name");
        anchor = std::string(s.substr(i + 1, end - i - 1));
      }
      i = skip_blanks(s, end);
    }
    return i;
  }

  // The copy of the node an alias at i of s names; end is set after the alias's name.
  node read_alias(std::string_view s, std::size_t i, std::size_t& end, bool flow) {
    end = i + 1;
    while (end < s.size() && !is_blank(s[end]) &&
           !(flow && (s[end] == ',' || s[end] == ']' || s[end] == '}')))
      ++end;
    const std::string name(s.substr(i + 1, end - i - 1));
    // Anchors are stored once their node is complete, so an alias inside the node it names is
    // unknown and no node can contain itself.
    const auto found = anchors_.find(name);
    if (found == anchors_.end()) fail(fmt::format("unknown alias *{}", name));
    // Paid before copying. A stored node already contains the copies made inside it, so anchors
    // that repeat one another are charged at their full, multiplied size.
    const std::size_t cost = node_cost(found->second);
    if (cost > alias_budget_) fail("aliases copy more than the reader holds");
    alias_budget_ -= cost;
    node copy = found->second;
    // Complaints about the copy should point to the alias; the nodes inside it keep the lines of
    // the anchor.
    copy.line = static_cast<std::int32_t>(li_ + 1);
    return copy;
  }

  // A repeated name replaces the earlier node for the aliases that follow; copies already made do
  // not change. Error nodes are not stored.
  void define_anchor(const std::string& anchor, const node& n) {
    if (!anchor.empty() && n.type != node::kind::error) anchors_.insert_or_assign(anchor, n);
  }

  // A node whose text starts at column c of the current line.
  node parse_node_at(std::size_t c, long parent_indent, int depth) {
    if (depth > max_depth) fail("nesting too deep");
    const std::string_view s = line().substr(c);
    // The order matters: a list item may contain a colon, as in "- a: 1", so the dash is tested
    // before the key, and a plain value is what remains.
    if (is_dash_item(s)) return parse_sequence(c, depth + 1);
    if (s.starts_with("? ") || s == "?") fail("complex keys are not supported");
    if (s.starts_with('&') || s.starts_with('!')) {
      std::string anchor;
      const std::size_t i = read_properties(line(), c, anchor, false);
      // Only properties stand on this line, so the node itself starts on a later one and receives
      // the anchor.
      if (i >= line().size() || line()[i] == '#') {
        ++li_;
        node result = parse_block_node(parent_indent, false, depth + 1);
        define_anchor(anchor, result);
        return result;
      }
      if (key_end(line().substr(i)) != std::string_view::npos) {
        // Properties before a key belong to the key, which is not kept: read the mapping
        // as if they were not there.
        owned_lines_.push_back(std::string(line().substr(0, c)) + std::string(line().substr(i)));
        // In "- &x a: 1" the line becomes "- a: 1": the key moves to column c, where further keys
        // of the same mapping may line up with it.
        lines_[li_] = owned_lines_.back();
        return parse_mapping(c, depth + 1);
      }
      node result = parse_value(i, parent_indent, depth + 1);
      define_anchor(anchor, result);
      return result;
    }
    if (key_end(s) != std::string_view::npos) return parse_mapping(c, depth + 1);
    return parse_value(c, parent_indent, depth + 1);
  }

  // The members of merge keys come first, the later sources before the earlier ones, so that
  // the mapping's own keys, then the earlier sources, win (the last member of a key counts).
  static void apply_merges(node& mapping, std::vector<node>& sources) {
    // For sources A and B in this order the members end up as B, A, own. With a key present in all
    // three, find returns the own one, and without it the one of A. Doubled keys are not removed.
    if (sources.empty()) return;
    std::vector<QuillomatYamlMember> members;
    for (auto source = sources.rbegin(); source != sources.rend(); ++source)
      for (auto& member : source->members) members.push_back(std::move(member));
    for (auto& member : mapping.members) members.push_back(std::move(member));
    mapping.members = std::move(members);
  }

  // A merge key's value: a mapping or a list of mappings, kept in `sources`.
  void add_merge_source(node value, std::vector<node>& sources) const {
    if (value.type == node::kind::mapping) {
      sources.push_back(std::move(value));
      return;
    }
    if (value.type == node::kind::sequence) {
      // All items are checked before one is moved, so a bad list adds no source at all.
      for (auto& item : value.items)
        if (item.type != node::kind::mapping) fail("a merge key takes mappings", static_cast<std::size_t>(item.line - 1));
      for (auto& item : value.items) sources.push_back(std::move(item));
      return;
    }
    fail("a merge key takes mappings", static_cast<std::size_t>(value.line > 0 ? value.line - 1 : 0));
  }

  // Reads the entries whose keys stand at column c, one per turn, until a line is indented less or
  // the text ends. Errors inside an entry stop here and do not reach the caller.
  node parse_mapping(std::size_t c, int depth) {
    node result;
    result.type = node::kind::mapping;
    result.line = static_cast<std::int32_t>(li_ + 1);
    result.members.reserve(4);
    std::vector<node> merges;
    for (;;) {
      // Remembered because a failing value may have moved li_ far ahead; recover starts from here.
      const std::size_t member_line = li_;
      // Declared outside the try so that the handler can still name the entry. When the key itself
      // could not be read it is empty, and the readers below take an empty key with an error as
      // one that may have been any key.
      std::string key;
      try {
        const std::string_view s = line().substr(c);
        if (is_dash_item(s)) fail("a list item where a key was expected");
        const std::size_t end = key_end(s);
        if (end == std::string_view::npos) fail("expected a key followed by ':'");
        if (s[0] == '"' || s[0] == '\'') {
          // parse_quoted starts at the cursor; where the value begins still comes from key_end.
          col_ = c;
          key = parse_quoted();
        } else {
          check_node_start(s[0], li_);
          std::string_view plain = s.substr(0, end - 1);
          while (!plain.empty() && is_blank(plain.back())) plain.remove_suffix(1);
          key = std::string(plain);
        }
        check_utf8(key, li_);
        // The value's parent is this key's column, so continuation lines must be indented deeper
        // than c.
        node value = parse_value(c + end, static_cast<long>(c), depth + 1);
        // A merge value that failed stays an ordinary "<<" member, so that read_match sees the
        // error; a merge that was read leaves no member of its own.
        if (key == "<<" && value.type != node::kind::error)
          add_merge_source(std::move(value), merges);
        else
          result.members.push_back({std::move(key), std::move(value)});
      } catch (const QuillomatYamlError& e) {
        result.members.push_back({std::move(key), error_node(e)});
        recover(member_line, c);
      }
      if (!skip_to_content()) break;
      std::size_t n = indent_of(li_);
      // A deeper line after a finished entry belongs to nothing. It is recorded under an empty
      // key, and the lines below it are passed over up to one at column c or less.
      if (n > c) {
        result.members.push_back({std::string(), error_node(QuillomatYamlError("unexpected indentation", line_number(li_)))});
        recover(li_, c);
        if (!skip_to_content()) break;
        n = indent_of(li_);
      }
      if (n < c) break;
    }
    apply_merges(result, merges);
    return result;
  }

  // Reads the items whose dashes stand at column c; errors are held per item, as parse_mapping
  // does per key.
  node parse_sequence(std::size_t c, int depth) {
    node result;
    result.type = node::kind::sequence;
    result.line = static_cast<std::int32_t>(li_ + 1);
    for (;;) {
      const std::size_t item_line = li_;
      try {
        const std::string_view l = line();
        // The item's own column is that of its text: in "- trigger: x" with the dash at 0 the
        // mapping starts at 2, and a "replace:" on the next line at column 2 joins it.
        const std::size_t item = skip_blanks(l, c + 1);
        if (item >= l.size() || l[item] == '#') {
          ++li_;
          // A dash with nothing behind it takes a deeper node from the following lines, or is null
          // when the next line is another dash.
          result.items.push_back(parse_block_node(static_cast<long>(c), false, depth + 1));
          // Points to the dash, not to the line where the nested node was found.
          result.items.back().line = static_cast<std::int32_t>(item_line + 1);
        } else {
          result.items.push_back(parse_node_at(item, static_cast<long>(c), depth + 1));
        }
      } catch (const QuillomatYamlError& e) {
        result.items.push_back(error_node(e));
        recover(item_line, c);
      }
      if (!skip_to_content()) break;
      std::size_t n = indent_of(li_);
      if (n > c) {
        result.items.push_back(error_node(QuillomatYamlError("unexpected indentation", line_number(li_))));
        recover(li_, c);
        if (!skip_to_content()) break;
        n = indent_of(li_);
      }
      if (n < c) break;
      // A list at its key's own column ends at the next key there, which is left for the enclosing
      // mapping.
      if (!is_dash_item(line().substr(c))) break;
    }
    return result;
  }

  // The value that starts at column v of the current line (blanks skipped), under a parent at
  // parent_indent. Leaves li_ at the next line to read.
  node parse_value(std::size_t v, long parent_indent, int depth) {
    const std::string_view l = line();
    std::size_t i = skip_blanks(l, v);
    std::string anchor;
    if (i < l.size() && (l[i] == '&' || l[i] == '!')) i = read_properties(l, i, anchor, false);
    // The anchor is defined after this call, once the node is whole.
    node result = parse_value_at(i, parent_indent, depth);
    define_anchor(anchor, result);
    return result;
  }

  node parse_value_at(std::size_t i, long parent_indent, int depth) {
    const std::string_view l = line();
    const std::size_t start_line = li_;
    // Nothing more on this line: the value lies below, and a list may stand at the key's own
    // column, hence the true.
    if (i >= l.size() || l[i] == '#') {
      ++li_;
      return parse_block_node(parent_indent, true, depth + 1);
    }
    node result;
    result.line = static_cast<std::int32_t>(li_ + 1);
    const char c = l[i];
    if (c == '|' || c == '>') {
      result.type = node::kind::scalar;
      result.text = parse_block_scalar(i, parent_indent);
      check_utf8(result.text, start_line);
      return result;
    }
    if (c == '*') {
      std::size_t end = 0;
      // An alias must be the whole value; other text behind it is refused, a comment is not.
      result = read_alias(l, i, end, false);
      const std::size_t after = skip_blanks(l, end);
      if (after < l.size() && l[after] != '#') fail("unexpected text after a value");
      ++li_;
      return result;
    }
    check_node_start(c, li_);
    if (c == '[' || c == '{' || c == '"' || c == '\'') {
      col_ = i;
      if (c == '[' || c == '{') {
        result = parse_flow(depth + 1);
      } else {
        result.type = node::kind::scalar;
        result.text = parse_quoted(parent_indent);
        check_utf8(result.text, start_line);
      }
      // The closing quote or bracket may stand on a later line than the value's start, so the
      // current line is looked at again; min guards a cursor beyond its end.
      const std::string_view rest = line().substr(std::min(col_, line().size()));
      const std::size_t after = skip_blanks(rest, 0);
      if (after < rest.size() && rest[after] != '#') {
        if (c == '"' || c == '\'') {
          // For input such as k: "x": y, where a more exact message is possible. It applies only
          // while the text is still on its first line.
          if (li_ == start_line && rest[after] == ':') fail("a key where a value was expected");
        }
        fail("unexpected text after a value");
      }
      if (after < rest.size() && rest[after] == '#' && after == 0 && col_ > 0) fail("a comment must follow a blank");
      ++li_;
      return result;
    }
    // A plain text, possibly folded over more indented lines.
    result.type = node::kind::scalar;
    // The first line is taken whole up to a comment; the loop below adds the continuation lines.
    result.text = plain_line_text(l.substr(i));
    bool ended_by_comment = plain_ended_by_comment(l.substr(i));
    ++li_;
    std::size_t empties = 0;
    std::size_t j = li_;
    // j looks ahead, and li_ follows only when a line is accepted. Blank lines before a line that
    // ends the text are thus left to skip_to_content.
    while (!ended_by_comment && j < lines_.size()) {
      const std::string_view next = lines_[j];
      if (is_blank_line(next)) {
        if (skip_blanks(next, 0) < next.size()) break;  // a comment line ends the text
        ++empties;
        ++j;
        continue;
      }
      const leading_space lead = leading_of(next);
      if (static_cast<long>(lead.width) <= parent_indent) break;
      const std::string_view piece = next.substr(lead.offset);
      // A deeper line that looks like a key or a list item is an indentation mistake more than
      // text. Folding it in would hide an entry inside the value, so the whole value fails.
      if (key_end(piece) != std::string_view::npos || is_dash_item(piece))
        fail("unexpected indentation", j);
      if (piece.starts_with("---") || piece.starts_with("...")) break;
      // Without an empty line between them, "a" and "b" give "a b"; with one they give "a\nb",
      // with two "a\n\nb".
      if (empties)
        result.text.append(empties, '\n');
      else
        result.text.push_back(' ');
      result.text += plain_line_text(piece);
      ended_by_comment = plain_ended_by_comment(piece);
      empties = 0;
      li_ = ++j;
    }
    check_utf8(result.text, start_line);
    return result;
  }

  // A '#' starts a comment only after a blank: "a#b" is all text, "a #b" is "a".
  static std::size_t comment_start(std::string_view s) {
    for (std::size_t i = 1; i < s.size(); ++i)
      if (s[i] == '#' && is_blank(s[i - 1])) return i;
    return std::string_view::npos;
  }
  static std::string plain_line_text(std::string_view s) {
    s = s.substr(0, comment_start(s));
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return std::string(s);
  }
  // A text that ended in a comment takes no further lines, so parse_value_at stops folding there.
  static bool plain_ended_by_comment(std::string_view s) { return comment_start(s) != std::string_view::npos; }

  // Works in three steps: the header gives style, line-end rule and perhaps the indentation, then
  // the lines are gathered without their indentation, then they are joined. '|' keeps line breaks
  // and '>' folds them.
  std::string parse_block_scalar(std::size_t header, long parent_indent) {
    const std::string_view l = line();
    const bool literal = l[header] == '|';
    char chomp = 'c';
    long explicit_indent = 0;
    std::size_t i = header + 1;
    // At most two indicators, in either order: "|2-" and "|-2" mean the same.
    for (int k = 0; k < 2 && i < l.size(); ++k) {
      if ((l[i] == '-' || l[i] == '+') && chomp == 'c') {
        chomp = l[i++];
      } else if (l[i] >= '1' && l[i] <= '9' && explicit_indent == 0) {
        explicit_indent = l[i++] - '0';
      }
    }
    const std::size_t after = skip_blanks(l, i);
    // A comment needs a blank before it, so "|#x" is refused as a header.
    if (after < l.size() && (l[after] != '#' || after == i)) fail("invalid block scalar header");
    const long base = std::max(parent_indent, -1L);
    // The digit counts from the parent's column: "|2" under a key at column 2 takes away 4
    // columns.
    std::size_t indent = explicit_indent ? static_cast<std::size_t>(base + explicit_indent) : 0;
    ++li_;
    if (!explicit_indent) {
      // Without a digit the first line holding more than blanks sets the indentation. If it is no
      // deeper than the parent, the value one past the parent makes the loop below stop at once,
      // and the text is empty.
      for (std::size_t j = li_; j < lines_.size(); ++j) {
        const std::string_view next = lines_[j];
        const leading_space lead = leading_of(next);
        if (lead.offset == next.size()) continue;
        indent = static_cast<long>(lead.width) > base ? lead.width : static_cast<std::size_t>(base + 1);
        break;
      }
      if (indent == 0) indent = static_cast<std::size_t>(base + 1);
    }
    // Each line gives up its indentation, a tab counting two columns; what follows is text.
    std::vector<std::string_view> content;
    while (li_ < lines_.size()) {
      const std::string_view next = lines_[li_];
      std::size_t width = 0;
      std::size_t k = 0;
      while (k < next.size() && width < indent && (next[k] == ' ' || next[k] == '\t')) {
        width += next[k] == '\t' ? 2 : 1;
        ++k;
      }
      // Tested before the indentation: a short blank line inside a block does not end it. Blanks
      // beyond the indentation are kept as text.
      if (leading_of(next).offset == next.size()) {  // blanks only
        content.push_back(width >= indent ? next.substr(k) : std::string_view{});
        ++li_;
        continue;
      }
      if (width < indent) break;
      content.push_back(next.substr(k));
      ++li_;
    }
    // A block that ends the text without a final line break has no break after its last line.
    const bool last_line_unbroken = li_ == lines_.size() && !final_break_ && !content.empty();
    std::size_t trailing = 0;
    // Empty lines at the end are counted apart, because the header's sign decides whether they
    // stay.
    while (!content.empty() && content.back().empty()) {
      content.pop_back();
      ++trailing;
    }
    std::string text;
    std::size_t empties = 0;
    bool first = true;
    bool previous_normal = false;
    // The lines "a", "b", "", "c" give "a\nb\n\nc" with '|' and "a b\nc" with '>'. When folding, a
    // line that starts with a blank keeps the breaks on both of its sides.
    for (const auto piece : content) {
      if (piece.empty()) {
        ++empties;
        continue;
      }
      const bool normal = !is_blank(piece[0]);
      if (first) {
        text.append(empties, '\n');
      } else if (literal) {
        text.append(empties + 1, '\n');
      } else if (previous_normal && normal) {
        if (empties)
          text.append(empties, '\n');
        else
          text.push_back(' ');
      } else {
        text.append(empties + 1, '\n');
      }
      text += piece;
      first = false;
      previous_normal = normal;
      empties = 0;
    }
    // For "a" followed by two empty lines, '-' gives "a", no sign gives "a\n" and '+' gives
    // "a\n\n\n".
    if (chomp == '-') return text;
    if (chomp == '+') {
      if (!content.empty()) text.push_back('\n');
      text.append(empties + trailing, '\n');
      // The last line had no break of its own, so one too many was counted.
      if (last_line_unbroken && text.ends_with('\n')) text.pop_back();
      return text;
    }
    // With empty lines behind the text its last line did end in a break, even when the final empty
    // one did not.
    if (!content.empty() && !(last_line_unbroken && trailing == 0)) text.push_back('\n');
    return text;
  }

  // Flow and quoted context: a cursor over lines.
  bool at_end() const { return li_ >= lines_.size(); }
  // The end of a line reads as a line break, which matches no punctuation, so callers need no
  // bounds check before comparing.
  char peek() const { return col_ < line().size() ? line()[col_] : '\n'; }

  // Skips blanks, line ends and comments.
  void skip_flow_space() {
    // Afterwards the cursor is on a character that is no blank, or at_end() holds; callers must
    // test that before they use the cursor.
    while (!at_end()) {
      const std::string_view l = line();
      while (col_ < l.size() && is_blank(l[col_])) ++col_;
      if (col_ < l.size() && l[col_] == '#' && (col_ == 0 || is_blank(l[col_ - 1]))) col_ = l.size();
      if (col_ < l.size()) return;
      ++li_;
      col_ = 0;
    }
  }

  // Starts with the cursor on the opening bracket and leaves it behind the closing one, perhaps
  // lines later. Errors are not held per item here: one bad item fails the whole collection, up to
  // the block entry around it.
  node parse_flow(int depth) {
    if (depth > max_depth) fail("nesting too deep");
    const std::size_t open_line = li_;
    const char open = line()[col_++];
    const char close = open == '[' ? ']' : '}';
    node result;
    result.type = open == '[' ? node::kind::sequence : node::kind::mapping;
    result.line = static_cast<std::int32_t>(li_ + 1);
    std::vector<node> merges;
    // Moves result out, so it may run only once, as the last act of the call.
    const auto done = [&] {
      ++col_;
      apply_merges(result, merges);
      return std::move(result);
    };
    for (;;) {
      skip_flow_space();
      // Names the line of the opening bracket, where the mistake is easier to find than at the end
      // of the text.
      if (at_end()) fail(open == '[' ? "unclosed '['" : "unclosed '{'", open_line);
      // Tested at the start of each turn, which allows both "[]" and a comma before the bracket,
      // as in "[a, ]".
      if (peek() == close) return done();
      node key_or_item = parse_flow_item(close, depth + 1);
      skip_flow_space();
      if (at_end()) fail(open == '[' ? "unclosed '['" : "unclosed '{'", open_line);
      if (open == '{') {
        std::string key = key_or_item.is_scalar() ? key_or_item.text : std::string{};
        if (!key_or_item.is_scalar() && key_or_item.type != node::kind::null) fail("a collection as a key is not supported");
        node value;
        value.line = static_cast<std::int32_t>(li_ + 1);
        // A key without a colon keeps the null value; read_match relies on that for triggers
        // written as a set in braces.
        if (peek() == ':') {
          ++col_;
          skip_flow_space();
          if (at_end()) fail("unclosed '{'", open_line);
          if (peek() != ',' && peek() != '}') value = parse_flow_item(close, depth + 1);
          skip_flow_space();
          if (at_end()) fail("unclosed '{'", open_line);
        }
        if (key == "<<")
          add_merge_source(std::move(value), merges);
        else
          result.members.push_back({std::move(key), std::move(value)});
      } else {
        // A key on a later line is most likely the next entry of a list left open.
        if (peek() == ':') fail(li_ == open_line ? "a key inside a flow list is not supported" : "unclosed '['", li_ == open_line ? li_ : open_line);
        result.items.push_back(std::move(key_or_item));
      }
      if (peek() == ',') {
        ++col_;
        continue;
      }
      if (peek() == close) return done();
      fail(fmt::format("expected ',' or '{}'", close));
    }
  }

  node parse_flow_item(char close, int depth) {
    std::string anchor;
    if (peek() == '&' || peek() == '!') {
      col_ = read_properties(line(), col_, anchor, true);
      // The item may stand on a later line than its anchor or tag.
      skip_flow_space();
      if (at_end()) fail("unclosed flow collection");
    }
    node result = parse_flow_item_at(close, depth);
    define_anchor(anchor, result);
    return result;
  }

  node parse_flow_item_at(char close, int depth) {
    node result;
    result.line = static_cast<std::int32_t>(li_ + 1);
    const char c = peek();
    if (c == '*') {
      std::size_t end = 0;
      result = read_alias(line(), col_, end, true);
      col_ = end;
      return result;
    }
    check_node_start(c, li_);
    // The check of the nesting depth happens at the start of parse_flow.
    if (c == '[' || c == '{') return parse_flow(depth + 1);
    result.type = node::kind::scalar;
    if (c == '"' || c == '\'') {
      result.text = parse_quoted();
      check_utf8(result.text, static_cast<std::size_t>(result.line - 1));
      return result;
    }
    // A plain text up to ",", the closing bracket, ": " or a comment; it may go on over lines.
    for (bool first = true;; first = false) {
      const std::string_view l = line();
      std::size_t end = col_;
      while (end < l.size()) {
        const char e = l[end];
        if (e == ',' || e == '[' || e == ']' || e == '{' || e == '}') break;
        // A colon ends the text only before a blank, the line's end, a comma or the closing
        // bracket. Triggers such as [:a, :b] are thus read with their colons.
        if (e == ':' && (end + 1 == l.size() || is_blank(l[end + 1]) || l[end + 1] == ',' || l[end + 1] == close)) break;
        if (e == '#' && end > 0 && is_blank(l[end - 1])) break;
        ++end;
      }
      std::string_view piece = l.substr(col_, end - col_);
      while (!piece.empty() && is_blank(piece.back())) piece.remove_suffix(1);
      // Lines are joined by one blank, and empty lines between them leave no trace, as
      // skip_flow_space passes over them.
      if (!first && !piece.empty()) result.text.push_back(' ');
      result.text += piece;
      col_ = end;
      if (end < l.size() || first == false) {
        if (end < l.size()) break;
      }
      // At the line's end: go on when the next text is not punctuation.
      const std::size_t here_line = li_;
      const std::size_t here_col = col_;
      skip_flow_space();
      if (at_end() || li_ == here_line) {
        break;
      }
      const char n = peek();
      // The next line starts with punctuation or a quote, so the text ends here; the cursor
      // already stands on that character for parse_flow.
      if (n == ',' || n == ']' || n == '}' || n == ':' || n == '[' || n == '{' || n == '"' || n == '\'') break;
      (void)here_col;
    }
    // Nothing before the punctuation, as between the commas of "[a,,b]", gives a null item.
    if (result.text.empty()) result.type = node::kind::null;
    check_utf8(result.text, static_cast<std::size_t>(result.line - 1));
    return result;
  }

  // A quoted text starting at the cursor; leaves the cursor after the closing quote.
  // In block context a quoted text goes on only over lines indented more than its parent's:
  // a line that is not is where a quote was left open.
  std::string parse_quoted(long parent_indent = -1) {
    // Kept for the messages: a missing quote is noticed much later, often at the end of the text.
    const std::size_t open_line = li_;
    const char quote = line()[col_++];
    std::string out;
    std::size_t keep = 0;  // out.size() after the last character that line folding must keep
    for (;;) {
      if (at_end()) fail("unclosed quoted text", open_line);
      const std::string_view l = line();
      // The line is used up inside the quotes. For "a", trailing blanks, an empty line and " b"
      // the result is "a\nb"; without the empty line it is "a b".
      if (col_ >= l.size()) {
        // Line folding: trailing blanks go, empty lines become line breaks, else one blank.
        out.resize(std::max(keep, std::min(out.size(), trimmed_size(out, keep))));
        std::size_t empties = 0;
        ++li_;
        col_ = 0;
        while (!at_end()) {
          const std::string_view n = line();
          col_ = skip_blanks(n, 0);
          if (col_ < n.size()) break;
          ++empties;
          ++li_;
          col_ = 0;
        }
        if (at_end()) fail("unclosed quoted text", open_line);
        if (line().substr(col_).starts_with("---") && col_ == 0) fail("unclosed quoted text", open_line);
        // Checked only under a real parent; for keys and flow items parent_indent is -1, and their
        // texts may go on at any column.
        if (parent_indent >= 0 && static_cast<long>(leading_of(line()).width) <= parent_indent)
          fail("unclosed quoted text", open_line);
        if (empties)
          out.append(empties, '\n');
        else
          out.push_back(' ');
        // The folded blank or breaks now belong to the text and must outlast the trimming at the
        // next line end.
        keep = out.size();
        continue;
      }
      const char c = l[col_];
      if (c == quote) {
        // Two single quotes stand for one and do not end the text.
        if (quote == '\'' && col_ + 1 < l.size() && l[col_ + 1] == '\'') {
          out.push_back('\'');
          col_ += 2;
          keep = out.size();
          continue;
        }
        ++col_;
        return out;
      }
      if (quote == '"' && c == '\\') {
        ++col_;
        if (col_ >= l.size()) {  // an escaped line break: joined without a blank
          ++li_;
          col_ = 0;
          if (at_end()) fail("unclosed quoted text", open_line);
          col_ = skip_blanks(line(), 0);
          // Blanks before the backslash are kept, unlike those before a plain line end.
          keep = out.size();
          continue;
        }
        append_escape(out, l);
        keep = out.size();
        continue;
      }
      out.push_back(c);
      ++col_;
      // Blanks do not move keep on, so they go if the line ends right after them. Escaped
      // characters do, so a "\t" at a line's end stays.
      if (!is_blank(c)) keep = out.size();
    }
  }

  // Stops at keep, so that blanks which came from escapes or folding are not cut.
  static std::size_t trimmed_size(const std::string& out, std::size_t keep) {
    std::size_t n = out.size();
    while (n > keep && is_blank(out[n - 1])) --n;
    return n;
  }

  // Called with the cursor behind the backslash and inside the line, which parse_quoted has
  // checked; leaves it behind the escape.
  void append_escape(std::string& out, std::string_view l) {
    const char e = l[col_++];
    const auto hex = [&](int digits) {
      // All digits must stand on this line; "\x4" at its end is refused, not read as a shorter
      // number.
      if (col_ + static_cast<std::size_t>(digits) > l.size()) fail("invalid escape in a quoted text");
      char32_t value = 0;
      for (int k = 0; k < digits; ++k) {
        const char h = l[col_++];
        value <<= 4;
        if (h >= '0' && h <= '9') value |= static_cast<char32_t>(h - '0');
        else if (h >= 'a' && h <= 'f') value |= static_cast<char32_t>(h - 'a' + 10);
        else if (h >= 'A' && h <= 'F') value |= static_cast<char32_t>(h - 'A' + 10);
        else fail("invalid escape in a quoted text");
      }
      if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) fail("invalid escape in a quoted text");
      append_utf8(out, value);
    };
    switch (e) {
      case '0': out.push_back('\0'); break;
      case 'a': out.push_back('\a'); break;
      case 'b': out.push_back('\b'); break;
      case 't': case '\t': out.push_back('\t'); break;
      case 'n': out.push_back('\n'); break;
      case 'v': out.push_back('\v'); break;
      case 'f': out.push_back('\f'); break;
      case 'r': out.push_back('\r'); break;
      case 'e': out.push_back('\x1B'); break;
      case ' ': out.push_back(' '); break;
      case '"': out.push_back('"'); break;
      case '/': out.push_back('/'); break;
      case '\\': out.push_back('\\'); break;
      case 'N': append_utf8(out, 0x85); break;
      case '_': append_utf8(out, 0xA0); break;
      case 'L': append_utf8(out, 0x2028); break;
      case 'P': append_utf8(out, 0x2029); break;
      case 'x': hex(2); break;
      case 'u': hex(4); break;
      case 'U': hex(8); break;
      default: fail("invalid escape in a quoted text");
    }
  }
};

// The first problem met while a match or variable is read, as "line N: message".
struct read_problem {
  // Empty means no problem so far; later notes are ignored once it is set, so the reason names the
  // first one.
  std::string text;
  void note(std::int32_t line, std::string_view message) {
    if (text.empty()) text = fmt::format("line {}: {}", line, message);
  }
  void note(const node& n, std::string_view message) { note(n.line, message); }
};

// The scalar's text, moved out of the tree that is read only once.
std::string text_of(node& n, std::string_view key, read_problem& problem) {
  // A key without a value, such as "label:", reads as an empty text and is no problem.
  if (n.type == node::kind::null) return {};
  if (n.type == node::kind::error) {
    problem.note(n, n.text);
    return {};
  }
  if (!n.is_scalar()) {
    problem.note(n, fmt::format("'{}' must be a text", key));
    return {};
  }
  return std::move(n.text);
}

// Reports problems in the variable's own unreadable text instead of failing, so the caller can
// decide what a broken variable costs.
QuillomatEspansoVariable read_variable(node& n) {
  QuillomatEspansoVariable variable;
  read_problem problem;
  if (n.type == node::kind::error) {
    problem.note(n, n.text);
  } else if (n.type != node::kind::mapping) {
    problem.note(n, "a variable must be a mapping");
  } else {
    // The name first, so that a variable that cannot be read is still known by it.
    if (auto* name = n.find("name"); name && name->is_scalar()) variable.name = name->text;
    for (auto& [key, value] : n.members) {
      // Members come in the order merges left them, so a later one of the same key overwrites an
      // earlier one.
      if (key == "name") {
        variable.name = text_of(value, key, problem);
      } else if (key == "type") {
        variable.type = text_of(value, key, problem);
      } else if (key == "params" && value.type == node::kind::error) {
        problem.note(value, value.text);
      } else if (key == "params" && value.type == node::kind::mapping) {
        for (auto& [param, v] : value.members) {
          if (v.type == node::kind::error) {
            problem.note(v, v.text);
          } else if (v.type == node::kind::sequence) {
            auto& entries = variable.list_params[param];
            // A repeated parameter replaces the earlier list instead of adding to it.
            entries.clear();
            for (auto& item : v.items) {
              QuillomatEspansoListEntry entry;
              // Entries of a choice may be mappings with label and id; has_id keeps an empty id
              // apart from a missing one.
              if (item.type == node::kind::mapping) {
                if (auto* label = item.find("label")) entry.text = text_of(*label, "label", problem);
                if (auto* id = item.find("id")) {
                  entry.id = text_of(*id, "id", problem);
                  entry.has_id = true;
                }
              } else if (item.type == node::kind::scalar) {
                entry.text = std::move(item.text);
              } else if (item.type == node::kind::error) {
                problem.note(item, item.text);
              } else if (item.type != node::kind::null) {
                problem.note(item, fmt::format("an entry of '{}' must be a text", param));
              }
              // Added even when the entry was null or faulty, so entries keep their positions.
              entries.push_back(std::move(entry));
            }
          } else if (v.type == node::kind::scalar || v.type == node::kind::null) {
            variable.params[param] = std::move(v.text);
          }
        }
      } else if (key.empty() && value.type == node::kind::error) {
        problem.note(value, value.text);
      }
    }
  }
  variable.unreadable = std::move(problem.text);
  return variable;
}

// Keeps one variable per list item, broken ones included; problem only receives what concerns the
// list as a whole.
std::vector<QuillomatEspansoVariable> read_variables(node& list, read_problem& problem) {
  std::vector<QuillomatEspansoVariable> vars;
  if (list.type == node::kind::sequence) {
    vars.reserve(list.items.size());
    for (auto& item : list.items) vars.push_back(read_variable(item));
  } else if (list.type == node::kind::error) {
    problem.note(list, list.text);
  } else if (list.type != node::kind::null) {
    problem.note(list, "'vars' must be a list");
  }
  return vars;
}

// The keys a match is read by; a value that cannot be read under any other key is passed
// over, the match kept.
bool is_match_key(std::string_view key) {
  // "<<" and the empty key are listed because a failed merge or an unread key may have held any of
  // the others.
  static constexpr std::string_view keys[] = {"trigger", "triggers", "replace", "label", "propagate_case",
                                              "word", "image_path", "form", "html", "markdown", "regex",
                                              "vars", "<<", ""};
  return std::find(std::begin(keys), std::end(keys), key) != std::end(keys);
}

// Gives back a match for any node. One that is no mapping, or has a broken value under a key that
// counts, carries the reason in unreadable, which espanso_import_items turns into skipped entries.
QuillomatEspansoMatch read_match(node& n) {
  QuillomatEspansoMatch match;
  match.line = n.line;
  read_problem problem;
  if (n.type == node::kind::error) {
    problem.note(n, n.text);
  } else if (n.type != node::kind::mapping) {
    problem.note(n, "a match must be a mapping");
  }
  for (auto& [key, value] : n.members) {
    if (value.type == node::kind::error) {
      if (is_match_key(key)) problem.note(value, value.text);
      continue;
    }
    if (key == "trigger") {
      match.trigger = text_of(value, key, problem);
    } else if (key == "triggers") {
      // The last "triggers" counts, as with other keys, so what an earlier one left is dropped.
      match.triggers.clear();
      if (value.type == node::kind::sequence) {
        for (auto& item : value.items) match.triggers.push_back(text_of(item, key, problem));
      } else if (value.type == node::kind::mapping) {
        // A flow set {":a", ":b"}: its keys are the triggers.
        for (auto& member : value.members) match.triggers.push_back(std::move(member.first));
      } else if (value.is_scalar()) {
        match.triggers.push_back(std::move(value.text));
      }
    } else if (key == "replace") {
      match.replace = text_of(value, key, problem);
      // Set even for an empty value, so that a match with "replace:" alone is reported as empty
      // and not as missing its text.
      match.replace_given = true;
    } else if (key == "label") {
      match.label = text_of(value, key, problem);
    } else if (key == "propagate_case") {
      match.propagate_case = text_of(value, key, problem);
    } else if (key == "word") {
      match.word = text_of(value, key, problem);
    } else if (key == "image_path") {
      match.image_path_given = true;
    } else if (key == "form") {
      match.form_given = true;
    } else if (key == "html") {
      match.html_given = true;
    } else if (key == "markdown") {
      match.markdown_given = true;
    } else if (key == "regex") {
      match.regex = text_of(value, key, problem);
      match.regex_given = true;
    } else if (key == "vars") {
      match.vars = read_variables(value, problem);
    }
  }
  // One unreadable variable makes the whole match unreadable, unless an earlier problem is already
  // noted.
  for (const auto& v : match.vars) {
    if (!v.unreadable.empty() && problem.text.empty()) problem.text = v.unreadable;
  }
  match.unreadable = std::move(problem.text);
  return match;
}

void note_unread(QuillomatEspansoFile& file, const node& n, std::string_view message) {
  file.unread.push_back(fmt::format("line {}: {}", n.line, message));
}

}  // namespace

// The text is needed only during the call. It throws when the problem lies outside every block
// entry, for instance when the whole document is one unclosed bracket.
QuillomatYamlDocument parse_yaml_document(std::string_view text) {
  yaml_parser parser(text);
  return parser.parse_document();
}

// Drops the list of unread parts; use parse_yaml_document where they matter.
QuillomatYamlNode parse_yaml(std::string_view text) { return parse_yaml_document(text).root; }

// Turns the parser's errors into lines of file.unread, so a text that cannot be parsed gives a
// file without matches and one reason.
QuillomatEspansoFile parse_espanso_file(std::string_view text) {
  QuillomatEspansoFile file;
  QuillomatYamlDocument document;
  try {
    document = parse_yaml_document(text);
  } catch (const QuillomatYamlError& e) {
    file.unread.push_back(fmt::format("line {}: {}", e.line, e.what()));
    return file;
  }
  for (const auto& e : document.unread) file.unread.push_back(fmt::format("line {}: {}", e.line, e.what()));
  node& root = document.root;
  if (root.type == node::kind::error) note_unread(file, root, root.text);
  // Any other document than a mapping is no match file: nothing to import.
  if (root.type != node::kind::mapping) return file;
  // Pointers into document.root, which must stay unchanged while they are used. With a repeated
  // key the last one is taken.
  node* matches = nullptr;
  node* globals = nullptr;
  for (auto& [key, value] : root.members) {
    if (key == "matches") matches = &value;
    if (key == "global_vars") globals = &value;
    // A key that could not be read may have been either.
    if (key.empty() && value.type == node::kind::error) note_unread(file, value, value.text);
  }
  if (globals) {
    read_problem problem;
    file.global_vars = read_variables(*globals, problem);
    // A broken variable with a name is found by that name when a match uses it. One without a name
    // could be any, so its reason goes to unreadable_global_vars and casts doubt on every unknown
    // placeholder.
    for (const auto& v : file.global_vars)
      if (v.name.empty() && !v.unreadable.empty() && problem.text.empty()) problem.text = v.unreadable;
    file.unreadable_global_vars = std::move(problem.text);
  }
  // A file without matches, for instance one that holds just global variables, is nothing to
  // complain about.
  if (!matches || matches->type == node::kind::null) return file;
  if (matches->type == node::kind::error) {
    note_unread(file, *matches, matches->text);
  } else if (matches->type != node::kind::sequence) {
    note_unread(file, *matches, "'matches' must be a list");
  } else {
    file.matches.reserve(matches->items.size());
    // Broken items become matches too, so that they show up as skipped.
    for (auto& item : matches->items) file.matches.push_back(read_match(item));
  }
  return file;
}

// Keeps the matches alone: global variables and the reasons for unread parts are lost here.
std::vector<QuillomatEspansoMatch> parse_espanso_matches(std::string_view text) {
  return parse_espanso_file(text).matches;
}

}  // namespace quillomat::internal
