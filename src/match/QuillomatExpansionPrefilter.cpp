/*
 * Narrows down which ICU regexes can match at the end of a text by scanning it with Hyperscan
 * databases built from looser translations of the patterns. build_regex_prefilter translates the
 * regexes of a cache, reuses an equal filter if it finds one, and otherwise has the databases
 * compiled into a slot, usually in the background. Callers take them from the slot, can rule out a
 * text by its last byte, and scan it with per-thread scratch space. Case-ignoring patterns have
 * their own database, run over text passed through fold_to_ascii. A translation may match too much
 * but must not miss a match; patterns not held are listed in `always`.
 */
#include "match/QuillomatExpansionPrefilter.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstring>
#include <limits>

#include <hs/hs.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "foundation/Logger.h"
#include "foundation/StringUtilsUtf8.h"
#include "platform/BackgroundTasks.h"
#include "match/QuillomatExpansion.h"

namespace quillomat::internal {

// Hyperscan allocates the database itself, so it goes back through hs_free_database and not
// through delete.
void QuillomatRegexPrefilterDatabases::database_deleter::operator()(hs_database* db) const noexcept {
  hs_free_database(db);
}

// Blocks until fill() has run, with no timeout; once the slot is filled the first check returns
// without taking the mutex. The reference stays good as long as the slot, since fill() never
// replaces databases already there.
const QuillomatRegexPrefilterDatabases& QuillomatRegexPrefilterSlot::wait() const {
  if (const QuillomatRegexPrefilterDatabases* databases = ready()) return *databases;
  std::unique_lock lock(mutex_);
  filled_.wait(lock, [&] { return ready() != nullptr; });
  return *ready();
}

void QuillomatRegexPrefilterSlot::fill(std::unique_ptr<const QuillomatRegexPrefilterDatabases> databases) {
  {
    std::lock_guard lock(mutex_);
    // The first fill wins. Replacing the databases here would free them under readers that already
    // hold the reference from wait().
    if (databases_) return;
    databases_ = std::move(databases);
    // The pointer is published last and with release order, so a thread that reads it with acquire
    // order also sees the finished databases. Storing it under the mutex keeps a waiter from
    // missing the wake-up between its check and its sleep.
    ready_.store(databases_.get(), std::memory_order_release);
  }
  filled_.notify_all();
}

namespace {

// Every code point, every non-ASCII one: the classes that ICU and Hyperscan read differently
// grow to these.
constexpr std::string_view non_ascii_range = "\\x{80}-\\x{10FFFF}";
// Counted repeats above this are widened to "at least this many" (a superset).
constexpr std::uint32_t max_repeat = 64;
// Hyperscan's compile time grows with the positions that counted repeats spell out, up to a
// minute for a few nested ones: a repeat that would spell out more than this many becomes
// "one or more" (or "any number"), and a pattern of more positions than the second is not
// held at all.
constexpr std::size_t max_repeat_positions = 128;
constexpr std::size_t max_pattern_positions = 512;

// Recursive descent over the ICU syntax the translation covers. Anything else clears `ok`: the
// pattern is not held and its candidates are all tried. `exact` is cleared where the syntax is
// understood but the filter cannot stand for ICU (case-ignoring non-ASCII literals).
class filter_translator {
 public:
  // One translator serves one pattern and one run(): the position and the flags are not reset. The
  // pattern is only viewed, so the caller keeps the string alive meanwhile.
  filter_translator(std::u32string_view pattern, bool caseless) : p_(pattern), caseless_(caseless) {}

  // Translates the whole pattern and anchors it at the end of the text. For `ab?` the expression
  // is `(?:a(?:b){0,1})\z`, with width 1, two positions and the last bytes a and b. An empty
  // expression means that the filter cannot hold the pattern.
  regex_filter_pattern run() {
    regex_filter_pattern result;
    std::string out;
    std::size_t width = 0, positions = 0;
    byte_set last;
    alternation(out, width, positions, last, 0);
    // A sequence stops at a `)` it did not open, so input left over here means unbalanced
    // parentheses.
    if (ok_ && i_ != p_.size()) ok_ = false;
    if (!ok_) return result;
    result.start_sensitive = start_sensitive_;
    result.last_bytes = last;
    // A pattern that may match nothing leaves no trace for the filter.
    if (exact_ && width > 0 && positions <= max_pattern_positions) result.expression = "(?:" + out + ")\\z";
    return result;
  }

 private:
  std::u32string_view p_;
  std::size_t i_ = 0;
  bool caseless_;
  bool ok_ = true;
  bool exact_ = true;
  // Set by syntax whose outcome can depend on the text before the start of the match, such as
  // lookbehind, `^` or `\b`. It is reported even when the expression is left empty by `exact_`.
  bool start_sensitive_ = false;
  // Positions of the last atom translated (a widened atom spells out three).
  std::size_t atom_positions_ = 0;
  // The bytes the last atom translated may end with, every byte unless it narrows them.
  byte_set atom_last_;

  static byte_set every_byte() { return byte_set().set(); }
  // The last byte of the character, of either case when the pattern ignores case.
  void add_last_byte(byte_set& set, char32_t c) const {
    // Only the final UTF-8 byte counts: é (U+00E9) is C3 A9 and adds A9. No other case is added
    // here, because a case-ignoring pattern with such a character is not held anyway.
    if (c >= 0x80) {
      const std::string utf8 = utf32_to_utf8(std::u32string(1, c));
      if (!utf8.empty()) set.set(static_cast<unsigned char>(utf8.back()));
      return;
    }
    set.set(c);
    if (caseless_ && c >= 'a' && c <= 'z') set.set(c - 'a' + 'A');
    if (caseless_ && c >= 'A' && c <= 'Z') set.set(c - 'A' + 'a');
  }
  void add_last_bytes(byte_set& set, char32_t lo, char32_t hi) const {
    for (char32_t c = lo; c <= hi && c < 0x80; ++c) add_last_byte(set, c);
    // A code point above ASCII ends in a continuation byte.
    if (hi >= 0x80)
      for (unsigned b = 0x80; b <= 0xBF; ++b) set.set(b);
  }

  bool at_end() const { return i_ >= p_.size(); }
  // Case-ignoring patterns scan the text with every character that folds to ASCII replaced by
  // its folding (ß by "ss"): an atom that may match such a character stands for up to three.
  std::string widened(std::string atom) {
    // ICU matches `.` against the single character ﬃ (U+FB03), but the scanned text has "ffi" in
    // its place, so the atom must be able to take all three. Patterns that respect case scan the
    // text unchanged and need no widening.
    if (!caseless_) return atom;
    atom_positions_ = 3;
    return "(?:" + atom + "){1,3}";
  }
  // Gives 0 past the end, so callers can compare without a bounds check. A NUL in the pattern
  // looks the same, which is why loops that must tell them apart also ask at_end().
  char32_t peek(std::size_t ahead = 0) const { return i_ + ahead < p_.size() ? p_[i_ + ahead] : 0; }
  void fail() { ok_ = false; }

  static std::string hex(char32_t c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\x{%X}", static_cast<unsigned>(c));
    return buf;
  }
  static bool is_ascii_alnum(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  }
  static int hex_value(char32_t c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
  }
  // Symbols are written as hex escapes so that Hyperscan cannot read them as syntax: a literal dot
  // becomes `\x{2E}`. As a side effect `atom_last_` is narrowed to this one character.
  std::string literal(char32_t c) {
    atom_last_.reset();
    add_last_byte(atom_last_, c);
    if (c >= 0x80 && caseless_) exact_ = false;  // full case folding: ß is "ss"
    // Surrogates have no valid UTF-8 form, so no expression in UTF-8 mode can contain them.
    if (c >= 0xD800 && c <= 0xDFFF) exact_ = false;
    if (is_ascii_alnum(c)) return std::string(1, static_cast<char>(c));
    return hex(c);
  }
  // \xhh, \x{h...}, \uhhhh, \Uhhhhhhhh after the letter; 0 on failure.
  char32_t hex_escape(char32_t kind) {
    std::size_t digits = kind == 'u' ? 4 : kind == 'U' ? 8 : 2;
    bool braced = false;
    if (kind == 'x' && peek() == '{') {
      braced = true;
      ++i_;
      digits = 8;
    }
    // At most eight hex digits are read, which exactly fill 32 bits, so the value cannot wrap
    // before the range check below.
    std::uint32_t value = 0;
    std::size_t n = 0;
    while (n < digits && !at_end() && hex_value(peek()) >= 0) {
      value = value * 16 + static_cast<std::uint32_t>(hex_value(peek()));
      ++i_;
      ++n;
    }
    if (braced) {
      if (n == 0 || peek() != '}') return fail(), 0;
      ++i_;
    } else if (n != digits) {
      return fail(), 0;
    }
    // Zero doubles as the failure value, so an escape for U+0000 is refused together with values
    // beyond Unicode.
    if (value > 0x10FFFF || value == 0) return fail(), 0;
    return value;
  }
  // A code point given by an escape that stands for one character; 0 when it is none.
  char32_t character_escape(char32_t c) {
    switch (c) {
      case 't': return 0x09;
      case 'n': return 0x0A;
      case 'r': return 0x0D;
      case 'f': return 0x0C;
      case 'a': return 0x07;
      case 'e': return 0x1B;
      case 'x':
      case 'u':
      case 'U': return hex_escape(c);
      default: break;
    }
    // A letter or digit not listed above has a meaning of its own or none, so it is not taken as a
    // literal; escape() and bracket() turn the 0 into a refusal.
    if (c < 0x80 && (is_ascii_alnum(c) || c == 0)) return 0;
    return c;  // an escaped symbol is itself
  }
  bool quantifier_ahead() const {
    const char32_t c = peek();
    return c == '*' || c == '+' || c == '?' || c == '{';
  }

  void alternation(std::string& out, std::size_t& width, std::size_t& positions, byte_set& last, int depth) {
    // group() recurses through here once per nesting level, so this bounds the stack that a deeply
    // nested pattern can use.
    if (depth > 64) return fail();
    sequence(out, width, positions, last, depth);
    while (ok_ && peek() == '|') {
      ++i_;
      std::size_t w = 0, n = 0;
      byte_set l;
      out += '|';
      sequence(out, w, n, l, depth);
      last |= l;
      // The shortest branch decides whether the whole may match nothing, while positions add up
      // because every branch is compiled: `ab|c` has width 1, three positions and the last bytes b
      // and c. An empty branch brings the width to 0, which keeps the pattern out of the filter.
      width = std::min(width, w);
      positions = std::min<std::size_t>(positions + n, 1u << 20);
    }
  }

  // `last`: the bytes a match of the sequence may end with (what may end each atom that
  // every later atom may leave out).
  void sequence(std::string& out, std::size_t& width, std::size_t& positions, byte_set& last, int depth) {
    width = 0;
    positions = 0;
    last.reset();
    while (ok_ && !at_end() && peek() != '|' && peek() != ')') {
      std::string atom_out;
      std::size_t w = 0;
      bool zero_width = false;
      // Defaults for atoms that do not set these themselves: one position, and any byte as the
      // last one. The second is the cautious choice, since too large a set costs a scan but too
      // small a set would lose matches.
      atom_positions_ = 1;
      atom_last_ = every_byte();
      atom(atom_out, w, zero_width, depth);
      if (!ok_) return;
      // Copied now because the next atom overwrites the member.
      const byte_set atom_last = atom_last_;
      std::size_t n = zero_width ? 0 : atom_positions_;
      if (quantifier_ahead()) {
        // A repeated assertion such as `^*` has no translated atom to repeat, so the pattern is
        // refused.
        if (zero_width) return fail();
        std::uint32_t lo = 0, hi = 0;
        bool unbounded = false;
        quantifier(lo, hi, unbounded);
        if (!ok_) return;
        std::string q;
        // Lowering the minimum is only correct together with dropping the maximum: `a{100}`
        // becomes `a{64,}`, which still matches a hundred letters.
        if (lo > max_repeat) {
          lo = max_repeat;
          unbounded = true;
        }
        if (!unbounded && hi > max_repeat) unbounded = true;
        // The positions this repeat would spell out. `a{2,100}` has its maximum dropped above and
        // counts 1 * (2 + 1) = 3, whereas `(?:a{40}){5}` counts 40 * 5 = 200, exceeds the limit
        // and becomes `+`, keeping the 40 positions of a single copy.
        const std::size_t spelled = n * (unbounded ? lo + 1 : hi);
        if (spelled > max_repeat_positions) {
          q = lo == 0 ? "*" : "+";
        } else {
          q = "{" + std::to_string(lo) + (unbounded ? "," : lo == hi ? "" : "," + std::to_string(hi)) + "}";
          n = spelled;
        }
        atom_out = "(?:" + atom_out + ")" + q;
        // The minimum width scales with the lower bound, so an optional atom contributes 0. The
        // cap keeps nested repeats from overflowing; run() only asks whether the total is above 0.
        w = std::min<std::size_t>(w * lo, 1u << 20);
      }
      // An assertion consumes nothing; an atom that may match nothing adds its bytes to
      // those before it, any other replaces them.
      if (!zero_width) {
        // In `ab*` the `b*` may be missing, so a match can end in a or b. In `ab` the last byte
        // can only be b, and what came before is dropped.
        if (w == 0) last |= atom_last;
        else last = atom_last;
      }
      out += atom_out;
      width = std::min<std::size_t>(width + w, 1u << 20);
      positions = std::min<std::size_t>(positions + n, 1u << 20);
    }
  }

  // Reads one quantifier, whose first character the caller has already seen. `hi` is set only for
  // bounded forms; callers must look at `unbounded` before using it.
  void quantifier(std::uint32_t& lo, std::uint32_t& hi, bool& unbounded) {
    const char32_t c = p_[i_++];
    if (c == '*') {
      lo = 0, unbounded = true;
    } else if (c == '+') {
      lo = 1, unbounded = true;
    } else if (c == '?') {
      lo = 0, hi = 1;
    } else {
      auto number = [&](std::uint32_t& v) {
        std::size_t n = 0;
        v = 0;
        while (!at_end() && peek() >= '0' && peek() <= '9') {
          // Checked before each multiplication, so the value stays around a million at most and
          // cannot overflow.
          if (v > 100000) return false;
          v = v * 10 + static_cast<std::uint32_t>(peek() - '0');
          ++i_;
          ++n;
        }
        return n > 0;
      };
      if (!number(lo)) return fail();
      if (peek() == ',') {
        ++i_;
        if (peek() == '}') {
          unbounded = true;
        } else if (!number(hi) || hi < lo) {
          return fail();
        }
      } else {
        hi = lo;
      }
      if (peek() != '}') return fail();
      ++i_;
    }
    // Lazy and possessive forms match no more than the greedy one.
    if (peek() == '?' || peek() == '+') ++i_;
    // A second quantifier directly after the first, as in `a{2}{3}`, is refused and not
    // interpreted.
    if (quantifier_ahead()) fail();
  }

  // Translates what follows an opening parenthesis, up to and including the closing one.
  // Capturing, named, plain and atomic groups all become `(?:...)`: captures are not needed
  // because back references turn into `.*`, and an atomic group matches no more than a plain one.
  void group(std::string& out, std::size_t& width, bool& zero_width, int depth) {
    bool look = false;
    if (peek() == '?') {
      ++i_;
      const char32_t c = peek();
      if (c == ':' || c == '>') {
        ++i_;
      } else if (c == '=' || c == '!') {
        ++i_;
        look = true;
      } else if (c == '<' && (peek(1) == '=' || peek(1) == '!')) {
        // A lookbehind reads text before the position it stands at, possibly before the start of
        // the match.
        i_ += 2;
        look = true;
        start_sensitive_ = true;
      } else if (c == '<') {
        ++i_;
        std::size_t n = 0;
        while (!at_end() && is_ascii_alnum(peek())) ++i_, ++n;
        if (n == 0 || peek() != '>') return fail();
        ++i_;
      } else {
        return fail();  // flags, comments
      }
    }
    std::string inner;
    std::size_t w = 0, n = 0;
    byte_set last;
    // The body of a lookaround is parsed as well, although its output is dropped: the closing
    // parenthesis must be found, and unsupported or start-sensitive syntax inside still counts.
    alternation(inner, w, n, last, depth + 1);
    if (!ok_ || peek() != ')') return fail();
    ++i_;
    if (look) {
      // Dropping an assertion, positive or negative, can only let more texts through: `foo(?=bar)`
      // is filtered as `foo`.
      zero_width = true;
      return;
    }
    out = "(?:" + inner + ")";
    width = w;
    // The atoms inside have overwritten both members with their own values, so they are set to the
    // totals of the group for the quantifier and the last bytes in sequence().
    atom_positions_ = n;
    atom_last_ = last;
  }

  // One class member or range, or an escape standing for several.
  void bracket(std::string& out, std::size_t& width, bool& zero_width) {
    (void)zero_width;
    ++i_;  // '['
    const bool negated = peek() == '^';
    if (negated) ++i_;
    if (negated && caseless_) exact_ = false;  // ICU closes the set over case
    std::string members;
    byte_set last;
    // A `]` in first place, as in `[]a]`, is refused so that its meaning need not be decided here.
    if (peek() == ']') return fail();
    while (ok_ && !at_end() && peek() != ']') {
      char32_t c = p_[i_++];
      char32_t lo = 0;
      // Nested sets, set operators and unescaped symbols that could belong to them are refused.
      // This includes a hyphen at the end, as in `[a-]`, which is not taken as a range below and
      // arrives here on the next round.
      if (c == '[' || c == '&' || c == '-' || c == '$' || c == '{' || c == '}' || c == '^') return fail();
      if (c == '\\') {
        if (at_end()) return fail();
        const char32_t e = p_[i_++];
        const char* wide = nullptr;
        const char* narrow = nullptr;
        switch (e) {
          case 'd': wide = "0-9", narrow = "0-9", add_last_bytes(last, '0', '9'); break;
          case 'w':
            wide = "0-9A-Za-z_", narrow = "0-9A-Za-z_";
            add_last_bytes(last, '0', '9'), add_last_bytes(last, 'A', 'Z'), add_last_bytes(last, 'a', 'z');
            add_last_byte(last, '_');
            break;
          case 's':
            wide = "\\x{9}-\\x{D}\\x{20}", narrow = "\\x{9}-\\x{D}\\x{20}";
            add_last_bytes(last, 0x9, 0xD), add_last_byte(last, 0x20);
            break;
          case 'D':
          case 'W':
          case 'S':
          case 'p':
          case 'P':
            // The members added below are a superset of the real ones. Negating a superset would
            // leave out characters that ICU accepts, so the negated form has to be refused.
            if (negated) return fail();
            if (e == 'p' || e == 'P') skip_property();
            if (!ok_) return;
            members += "\\x{1}-\\x{10FFFF}";
            continue;
          default: break;
        }
        if (wide) {
          // Widening turns around under negation: `[\d]` gains all non-ASCII characters, while
          // `[^\d]` must exclude only `0-9`, since anything more that is excluded could lose a
          // match.
          members += negated ? narrow : wide;
          if (!negated) members += non_ascii_range, add_last_bytes(last, 0x80, 0x10FFFF);
          continue;
        }
        lo = character_escape(e);
        if (!ok_ || lo == 0) return fail();
      } else {
        lo = c;
      }
      char32_t hi = lo;
      // The test for 0 makes sure that a character follows the hyphen before it is read below.
      if (peek() == '-' && peek(1) != ']' && peek(1) != 0) {
        ++i_;
        const char32_t h = p_[i_++];
        if (h == '\\') {
          if (at_end()) return fail();
          hi = character_escape(p_[i_++]);
          if (!ok_ || hi == 0) return fail();
        } else if (h == '[' || h == '&' || h == '-') {
          return fail();
        } else {
          hi = h;
        }
        if (hi < lo) return fail();
      }
      if ((lo >= 0x80 || hi >= 0x80) && caseless_) exact_ = false;
      // A range that touches the surrogates cannot be written in a UTF-8 expression, so the
      // pattern is parsed to its end but not held.
      if (lo <= 0xDFFF && hi >= 0xD800) exact_ = false;
      members += hex(lo);
      if (hi != lo) members += "-" + hex(hi);
      add_last_bytes(last, lo, hi);
    }
    if (!ok_ || peek() != ']') return fail();
    ++i_;
    out = std::string("[") + (negated ? "^" : "") + members + "]";
    // A negated class may end in any byte; so may one that takes in every code point.
    atom_last_ = negated || members.find("10FFFF") != std::string::npos ? every_byte() : last;
    // A class reaching the last code point can contain characters that fold to several ASCII ones,
    // so it needs the same widening as `.`.
    if (members.find("10FFFF") != std::string::npos) out = widened(out);
    width = 1;
  }

  // Steps over the name of a property, either `{...}` or a single letter. The name is not needed,
  // since callers let the property stand for any character.
  void skip_property() {
    if (peek() == '{') {
      while (!at_end() && peek() != '}') ++i_;
      if (at_end()) return fail();
      ++i_;
    } else if (!at_end()) {
      ++i_;
    } else {
      fail();
    }
  }

  // Translates an escape outside a class, with the backslash already consumed. Classes whose exact
  // ICU contents are not reproduced become something broader, down to a plain `.`.
  void escape(std::string& out, std::size_t& width, bool& zero_width) {
    if (at_end()) return fail();
    const char32_t e = p_[i_++];
    width = 1;
    switch (e) {
      case 'd':
        out = widened("[0-9" + std::string(non_ascii_range) + "]");
        atom_last_.reset(), add_last_bytes(atom_last_, '0', '9'), add_last_bytes(atom_last_, 0x80, 0x10FFFF);
        return;
      case 'w':
        out = widened("[0-9A-Za-z_" + std::string(non_ascii_range) + "]");
        atom_last_.reset(), add_last_bytes(atom_last_, '0', '9'), add_last_bytes(atom_last_, 'A', 'Z');
        add_last_bytes(atom_last_, 'a', 'z'), add_last_byte(atom_last_, '_'), add_last_bytes(atom_last_, 0x80, 0x10FFFF);
        return;
      case 's':
        out = widened("[\\x{9}-\\x{D}\\x{20}" + std::string(non_ascii_range) + "]");
        atom_last_.reset(), add_last_bytes(atom_last_, 0x9, 0xD), add_last_byte(atom_last_, 0x20);
        add_last_bytes(atom_last_, 0x80, 0x10FFFF);
        return;
      case 'D':
      case 'W':
      case 'S':
        if (caseless_) exact_ = false;
        out = e == 'D' ? "[^0-9]" : e == 'W' ? "[^0-9A-Za-z_]" : "[^\\x{9}-\\x{D}\\x{20}]";
        return;
      case 'h':
      case 'H':
      case 'v':
      case 'V': out = widened("."); return;
      case 'p':
      case 'P':
        skip_property();
        out = widened(".");
        return;
      case 'R':
        // A line break is one character or the pair CR LF, so one or two characters of any kind
        // cover it.
        out = "(?:..?)";
        atom_positions_ = 2;
        return;
      case 'X':
        // Grapheme clusters look back at regional indicators before them.
        start_sensitive_ = true;
        out = "(?:.+)";
        return;
      case 'b':
      case 'B':
      case 'A':
      case 'G':
        start_sensitive_ = true;
        [[fallthrough]];
      // End assertions vanish from the output like the others, but do not look at the text before
      // the start.
      case 'Z':
      case 'z':
        zero_width = true;
        width = 0;
        return;
      case 'Q': {
        width = 0;
        while (!at_end() && !(peek() == '\\' && peek(1) == 'E')) {
          // Each literal resets the last bytes, so those of the final character remain: `\Qa.b\E`
          // becomes `(?:a\x{2E}b)`, with width 3 and last byte b. Without a closing `\E` the
          // quotation runs to the end of the pattern.
          out += literal(p_[i_++]);
          ++width;
        }
        if (!at_end()) i_ += 2;
        if (width == 0) zero_width = true;
        else out = "(?:" + out + ")";
        atom_positions_ = width;
        return;
      }
      case 'k': {
        if (peek() != '<') return fail();
        while (!at_end() && peek() != '>') ++i_;
        if (at_end()) return fail();
        ++i_;
        // What the group captured is unknown here and may be empty, so the reference stands for
        // any text and adds no width.
        out = "(?:.*)";
        width = 0;
        return;
      }
      default: break;
    }
    if (e >= '1' && e <= '9') {
      while (!at_end() && peek() >= '0' && peek() <= '9') ++i_;
      out = "(?:.*)";
      width = 0;
      return;
    }
    const char32_t c = character_escape(e);
    if (!ok_ || c == 0) return fail();
    out = literal(c);
  }

  // Translates one atom, without its quantifier, and moves past it. An assertion leaves `out`
  // empty and sets `zero_width`. A quantifier or closing bracket in this place has nothing to
  // belong to and refuses the pattern.
  void atom(std::string& out, std::size_t& width, bool& zero_width, int depth) {
    const char32_t c = peek();
    switch (c) {
      case '(':
        ++i_;
        return group(out, width, zero_width, depth);
      case '[': return bracket(out, width, zero_width);
      case '.':
        ++i_;
        out = widened(".");
        width = 1;
        return;
      case '^':
        ++i_;
        start_sensitive_ = true;
        zero_width = true;
        return;
      case '$':
        ++i_;
        zero_width = true;
        return;
      case '\\':
        ++i_;
        return escape(out, width, zero_width);
      case '*':
      case '+':
      case '?':
      case '{':
      case '}':
      case ']':
      case ')':
        return fail();
      default:
        ++i_;
        out = literal(c);
        width = 1;
        return;
    }
  }
};

// Numbers start at 1, so the 0 in a new scratch_holder matches no filter and the first scan on a
// thread allocates.
std::atomic<std::uint64_t> prefilter_serial{0};

// A scratch space per thread, grown to the largest database it has scanned.
struct scratch_holder {
  hs_scratch_t* scratch = nullptr;
  std::uint64_t fitted_serial = 0;
  ~scratch_holder() {
    if (scratch) hs_free_scratch(scratch);
  }
};
thread_local scratch_holder thread_scratch;

struct scan_state {
  std::vector<std::uint32_t>* out;
};

// Returning 0 lets the scan go on; any other value would stop it and hs_scan would no longer
// report success.
int on_match(unsigned int id, unsigned long long, unsigned long long, unsigned int, void* context) {
  static_cast<scan_state*>(context)->out->push_back(id);
  return 0;
}

std::string source_of(std::string_view pattern, bool caseless) {
  // The leading letter keeps the same pattern with different case handling from comparing equal;
  // build_regex_prefilter strips it again.
  std::string s(1, caseless ? 'i' : 'c');
  s += pattern;
  return s;
}

// The whole list is compared in order, because the ids a database reports are positions in it.
regex_prefilter_ptr find_reusable(const QuillomatExpansionModel& em, const std::vector<std::string>& sources) {
  for (const QuillomatExpansionCache& cache : em.caches)
    if (cache.regex_prefilter && cache.regex_prefilter->sources == sources) return cache.regex_prefilter;
  return nullptr;
}

struct filter_expression {
  std::string expression;
  byte_set last_bytes;
  unsigned flags = 0;
  unsigned id = 0;  // the regex's index in its cache
};

std::atomic<regex_prefilter_compile> compile_mode{regex_prefilter_compile::in_background};

// The databases of `n` regexes from the expressions the filter holds; a pattern Hyperscan
// refuses leaves the database and is always tried.
std::unique_ptr<const QuillomatRegexPrefilterDatabases> compile_databases(std::size_t n,
                                                                          std::vector<filter_expression> kept) {
  auto databases = std::make_unique<QuillomatRegexPrefilterDatabases>();
  databases->held.assign(n, 0);
  // The folding table is built here, off the typing thread, when a caseless pattern needs it.
  if (std::any_of(kept.begin(), kept.end(), [](const filter_expression& e) { return e.flags & HS_FLAG_CASELESS; })) {
    std::string unused;
    fold_to_ascii("", unused);
  }
  for (const bool ignore : {false, true}) {
    std::vector<std::string> expressions;
    std::vector<unsigned> flags, ids;
    for (const filter_expression& e : kept) {
      if ((e.flags & HS_FLAG_CASELESS) != (ignore ? HS_FLAG_CASELESS : 0u)) continue;
      (ignore ? databases->caseless_last_bytes : databases->last_bytes) |= e.last_bytes;
      expressions.push_back(e.expression);
      flags.push_back(e.flags);
      ids.push_back(e.id);
    }
    auto& target = ignore ? databases->caseless_database : databases->database;
    while (!expressions.empty()) {
      std::vector<const char*> pointers;
      // Collected anew for each attempt, since erasing an expression moves the strings behind it.
      for (const auto& e : expressions) pointers.push_back(e.c_str());
      hs_database_t* db = nullptr;
      hs_compile_error_t* error = nullptr;
      const hs_error_t rc = hs_compile_multi(pointers.data(), flags.data(), ids.data(),
                                             static_cast<unsigned>(pointers.size()), HS_MODE_BLOCK, nullptr, &db,
                                             &error);
      if (rc == HS_SUCCESS) {
        target.reset(db);
        break;
      }
      // This is a position in `expressions`, not a regex id. With ids 0, 2, 5 and position 1
      // refused, regex 2 is removed from all three lists and the compile is repeated with 0 and 5.
      const int bad = error ? error->expression : -1;
      QLOG_DEBUG("regex prefilter: {} refused: {}",
                 bad >= 0 && static_cast<std::size_t>(bad) < expressions.size()
                     ? expressions[static_cast<std::size_t>(bad)]
                     : std::string("database"),
                 error && error->message ? error->message : "");
      hs_free_compile_error(error);
      if (bad < 0 || static_cast<std::size_t>(bad) >= expressions.size()) {
        QLOG_WARN("regex prefilter: no database of {} patterns, every one is tried", expressions.size());
        // Without ids nothing is marked as held below, so these regexes all end up in `always`.
        ids.clear();
        break;
      }
      expressions.erase(expressions.begin() + bad);
      flags.erase(flags.begin() + bad);
      ids.erase(ids.begin() + bad);
    }
    if (target)
      for (unsigned id : ids) databases->held[id] = 1;
  }
  for (std::size_t k = 0; k < n; ++k)
    if (!databases->held[k]) databases->always.push_back(static_cast<std::uint32_t>(k));
  return databases;
}

}  // namespace

regex_filter_pattern translate_regex_for_filter(std::string_view pattern, bool caseless) {
  if (!is_valid_utf8(pattern)) return {};
  // Kept in a named variable because the translator only views it.
  const std::u32string utf32 = utf8_to_utf32(pattern);
  return filter_translator(utf32, caseless).run();
}

regex_prefilter_ptr build_regex_prefilter(const QuillomatExpansionModel& em, const QuillomatExpansionCache& cache,
                                          const QuillomatExpansionModel* previous) {
  if (cache.regexes.empty()) return nullptr;
  std::vector<std::string> sources;
  std::vector<std::uint8_t> caseless;
  sources.reserve(cache.regexes.size());
  for (const QuillomatRegexAbbreviation& regex : cache.regexes) {
    auto it = em.rules.find(regex.rule);
    const bool ignore = it != em.rules.end() && it->second.letter_case != case_mode::match;
    caseless.push_back(ignore ? 1 : 0);
    sources.push_back(source_of(it != em.rules.end() ? std::string_view(it->second.effective_abbreviation) : "", ignore));
  }
  if (regex_prefilter_ptr same = find_reusable(em, sources)) return same;
  if (previous)
    if (regex_prefilter_ptr same = find_reusable(*previous, sources)) return same;

  auto filter = std::make_shared<QuillomatRegexPrefilter>();
  filter->serial = ++prefilter_serial;
  const std::size_t n = cache.regexes.size();
  filter->caseless = std::move(caseless);
  filter->start_sensitive.assign(n, 1);
  std::vector<filter_expression> kept;
  for (std::size_t k = 0; k < n; ++k) {
    const std::string_view pattern = std::string_view(sources[k]).substr(1);
    const regex_filter_pattern translated = translate_regex_for_filter(pattern, filter->caseless[k] != 0);
    filter->start_sensitive[k] = translated.start_sensitive ? 1 : 0;
    if (translated.expression.empty() || !cache.regexes[k].matcher) continue;
    // DOTALL lets the widened `.` match line breaks too, PREFILTER allows Hyperscan to approximate
    // with a superset, and SINGLEMATCH reports each id at most once per scan.
    kept.push_back({translated.expression, translated.last_bytes,
                    HS_FLAG_UTF8 | HS_FLAG_UCP | HS_FLAG_DOTALL | HS_FLAG_PREFILTER | HS_FLAG_SINGLEMATCH |
                        (filter->caseless[k] ? HS_FLAG_CASELESS : 0u),
                    static_cast<unsigned>(k)});
  }
  filter->sources = std::move(sources);

  const regex_prefilter_compile mode = compile_mode.load(std::memory_order_relaxed);
  // The slot stays empty in this mode, so wait() on it would block until something else fills it.
  if (mode == regex_prefilter_compile::never) return filter;
  if (mode == regex_prefilter_compile::in_background) {
    // The worker holds the slot only: a model dropped before its turn costs no compile.
    std::weak_ptr<QuillomatRegexPrefilterSlot> slot = filter->compiled;
    // The task gets a copy of `kept`: if it is not accepted, the original is still needed for the
    // compile on this thread below.
    if (platform::run_in_background([slot, n, kept]() mutable {
          auto target = slot.lock();
          if (!target) return;
          try {
            target->fill(compile_databases(n, std::move(kept)));
          } catch (const std::exception& e) {
            // No database: every regex is tried, as before the compile.
            QLOG_WARN("regex prefilter not built: {}", e.what());
            auto none = std::make_unique<QuillomatRegexPrefilterDatabases>();
            none->held.assign(n, 0);
            for (std::size_t k = 0; k < n; ++k) none->always.push_back(static_cast<std::uint32_t>(k));
            target->fill(std::move(none));
          }
        }))
      return filter;
  }
  filter->compiled->fill(compile_databases(n, std::move(kept)));
  return filter;
}

void set_regex_prefilter_compile(regex_prefilter_compile mode) { compile_mode.store(mode, std::memory_order_relaxed); }

namespace {

// The folded text ends as its last character folds.
bool caseless_may_end(const QuillomatRegexPrefilterDatabases& databases, std::string_view text) {
  std::string buffer;
  const char* const last_start = utf8_decode_prev(text.data(), text.data() + text.size()).position;
  const std::string_view folded_end = fold_to_ascii(text.substr(static_cast<std::size_t>(last_start - text.data())), buffer);
  return !folded_end.empty() && databases.caseless_last_bytes.test(static_cast<unsigned char>(folded_end.back()));
}

}  // namespace

// Tells whether a held pattern could end where the text ends; it says nothing about the regexes in
// `always`. Held patterns have a width above 0, so an empty text cannot match them.
bool regex_prefilter_may_end(const QuillomatRegexPrefilterDatabases& databases, std::string_view text) {
  if (text.empty()) return false;
  // An ill-formed last character reaches ICU as U+FFFD, whose bytes the text does not end with.
  const char* const last_start = utf8_decode_prev(text.data(), text.data() + text.size()).position;
  if (!is_valid_utf8(text.substr(static_cast<std::size_t>(last_start - text.data())))) return true;
  if (databases.database && databases.last_bytes.test(static_cast<unsigned char>(text.back()))) return true;
  return databases.caseless_database && caseless_may_end(databases, text);
}

// Appends the ids of held regexes that may match and does not clear `out`. On false the result is
// unusable, even if the first scan has already added ids. The regexes in `always` are not added.
bool scan_regex_prefilter(const QuillomatRegexPrefilter& filter, const QuillomatRegexPrefilterDatabases& databases,
                          std::string_view text, std::vector<std::uint32_t>& out) {
  if (!databases.database && !databases.caseless_database) return true;
  // Hyperscan takes the length as unsigned and requires valid UTF-8 in this mode. The limit leaves
  // room because folding can lengthen a text: ŉ has two bytes and its folding ʼn three.
  if (text.empty() || text.size() > std::numeric_limits<unsigned>::max() / 4 || !is_valid_utf8(text)) return false;
  scratch_holder& holder = thread_scratch;
  if (holder.fitted_serial != filter.serial) {
    for (const auto* db : {databases.database.get(), databases.caseless_database.get()})
      if (db && hs_alloc_scratch(db, &holder.scratch) != HS_SUCCESS) return false;
    // Recorded only after both databases fit, so a failed allocation is tried again on the next
    // scan.
    holder.fitted_serial = filter.serial;
  }
  scan_state state{&out};
  const unsigned char last = static_cast<unsigned char>(text.back());
  if (databases.database && databases.last_bytes.test(last) &&
      hs_scan(databases.database.get(), text.data(), static_cast<unsigned>(text.size()), 0, holder.scratch, &on_match,
              &state) != HS_SUCCESS)
    return false;
  if (databases.caseless_database && caseless_may_end(databases, text)) {
    thread_local std::string buffer;
    const std::string_view folded = fold_to_ascii(text, buffer);
    if (hs_scan(databases.caseless_database.get(), folded.data(), static_cast<unsigned>(folded.size()), 0,
                holder.scratch, &on_match, &state) != HS_SUCCESS)
      return false;
  }
  return true;
}

namespace {

// Code points at or above U+0080 whose full case folding holds an ASCII character, with that
// folding in UTF-8, by code point.
std::vector<std::pair<char32_t, std::string>> make_folding_to_ascii() {
  // Going through the code points in ascending order leaves the list sorted, which the binary
  // search in fold_to_ascii relies on.
  std::vector<std::pair<char32_t, std::string>> found;
  for (UChar32 c = 0x80; c <= 0x10FFFF; ++c) {
    if (!u_hasBinaryProperty(c, UCHAR_CHANGES_WHEN_CASEFOLDED)) continue;
    icu::UnicodeString s(c);
    s.foldCase();
    for (int32_t k = 0; k < s.length(); ++k)
      if (s.charAt(k) < 0x80) {
        std::string utf8;
        s.toUTF8String(utf8);
        found.emplace_back(static_cast<char32_t>(c), std::move(utf8));
        break;
      }
  }
  return found;
}

}  // namespace

// Returns the text itself when nothing folds, otherwise a view of `buffer`, which must then
// outlive the result. ASCII capitals stay as they are; the caseless flag of the database deals
// with them.
std::string_view fold_to_ascii(std::string_view text, std::string& buffer) {
  struct table {
    std::vector<std::pair<char32_t, std::string>> folding = make_folding_to_ascii();
    bool lead[256] = {};
    // Two-byte characters (Latin, Greek, Cyrillic) by code point: 1 + their index in
    // `folding`, 0 for none.
    std::uint16_t two_byte[0x800] = {};
    table() {
      for (std::size_t k = 0; k < folding.size(); ++k) {
        const char32_t c = folding[k].first;
        const std::string utf8 = utf32_to_utf8(std::u32string(1, c));
        if (!utf8.empty()) lead[static_cast<unsigned char>(utf8[0])] = true;
        if (c < 0x800) two_byte[c] = static_cast<std::uint16_t>(k + 1);
      }
    }
    const std::string* find(char32_t c) const {
      if (c < 0x800) return two_byte[c] ? &folding[two_byte[c] - 1].second : nullptr;
      auto it = std::lower_bound(folding.begin(), folding.end(), c,
                                 [](const auto& entry, char32_t v) { return entry.first < v; });
      return it != folding.end() && it->first == c ? &it->second : nullptr;
    }
  };
  // Built once, on the first call, by walking all of Unicode; other threads that arrive meanwhile
  // wait for it.
  static const table folds;
  // Most text has none: only the lead bytes of those characters are decoded.
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* copied = begin;
  bool any = false;
  for (const char* pos = begin; pos < end;) {
    // No ASCII byte leads such a character: skip them a word at a time, up to the first
    // byte that is not ASCII.
    if (end - pos >= 8) {
      std::uint64_t word;
      std::memcpy(&word, pos, sizeof word);
      const std::uint64_t high = word & 0x8080808080808080ull;
      if constexpr (std::endian::native == std::endian::little) {
        if (high == 0) {
          pos += 8;
          continue;
        }
        // The lowest set bit marks the first non-ASCII byte: if that is byte 3, the bit is 31 and
        // 31 / 8 = 3 bytes are skipped.
        pos += std::countr_zero(high) / 8;
      } else if (high == 0) {
        pos += 8;
        continue;
      }
    }
    const unsigned char byte = static_cast<unsigned char>(*pos);
    if (!folds.lead[byte]) {
      ++pos;
      continue;
    }
    utf8_decoded decoded{};
    const unsigned char next = end - pos >= 2 ? static_cast<unsigned char>(pos[1]) : 0;
    // Decodes two-byte characters in place: C3 9F gives (3 << 6) | 1F = U+00DF. A truncated pair
    // has `next` at 0 and takes the general decoder.
    if (byte >= 0xC2 && byte <= 0xDF && (next & 0xC0) == 0x80)
      decoded = {pos + 2, static_cast<char32_t>(((byte & 0x1Fu) << 6) | (next & 0x3Fu))};
    else
      decoded = utf8_decode_next(pos, end);
    if (const std::string* folded = folds.find(decoded.code_point)) {
      if (!any) buffer.clear();
      any = true;
      // Text between replacements is copied in one piece: for "aßb" this adds "a", then "ss", and
      // the "b" follows after the loop.
      buffer.append(copied, pos);
      buffer += *folded;
      copied = decoded.position;
    }
    pos = decoded.position;
  }
  if (!any) return text;
  buffer.append(copied, end);
  return buffer;
}

}  // namespace quillomat::internal
