/*
 * Turns UTF-8 text into canonically decomposed or composed UTF-8. Both directions decode one code
 * point at a time, split Hangul syllables by arithmetic and take other decompositions and
 * combining classes from the tables. The decomposing path streams through a writer that holds back
 * non-starters until the next starter or a final flush, adding joiners to long runs. The composing
 * path gathers the whole decomposed text in a vector, sorts each run, composes in place and
 * encodes what remains.
 */
#include "foundation/StringUtilsNormalization.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "foundation/StringUtilsCaseData.h"

namespace quillomat {

namespace {

using namespace internal::case_data;

const uchar* ascii_run_end(const uchar* p, const uchar* e) noexcept {
  while (p != e && *p < 0x80) ++p;
  return p;
}

// A syllable is hangul_first + (l * 21 + v) * 28 + t. U+D55C has offset 10588, so l = 18, v = 0
// and t = 4, giving U+1112 U+1161 U+11AB. hangul_t lies one below the first trailing consonant, so
// that t = 0 can mean none.
constexpr char32_t hangul_first = 0xAC00;
constexpr char32_t hangul_last = 0xD7A3;
constexpr char32_t hangul_l = 0x1100, hangul_v = 0x1161, hangul_t = 0x11A7;
constexpr unsigned hangul_v_count = 21, hangul_t_count = 28;
constexpr unsigned hangul_n_count = hangul_v_count * hangul_t_count;  // 588
constexpr unsigned stream_safe_limit = 30;
constexpr char32_t grapheme_joiner = 0x034F;

struct mark {
  char32_t cp;
  std::uint8_t ccc;
};

// Stable sort of a run of non-starters by combining class (runs are short).
void canonical_order(mark* m, std::size_t n) noexcept {
  for (std::size_t i = 1; i < n; ++i) {
    const mark x = m[i];
    std::size_t j = i;
    // The strict comparison keeps marks of equal class in their input order, which canonical
    // equivalence depends on: classes 230, 220 become 220, 230, but 230, 230 stay put.
    for (; j > 0 && m[j - 1].ccc > x.ccc; --j) m[j] = m[j - 1];
    m[j] = x;
  }
}

// Holds the current run of non-starters; a starter writes the run out in canonical order.
// Stream-safe text has runs of at most 30; a longer run is written out in pieces.
class decomposition_writer {
 public:
  explicit decomposition_writer(output_buffer& out) noexcept : out_(out) {}
  void add(char32_t cp, std::uint8_t ccc) noexcept {
    if (ccc == 0) {
      flush();
      out_.put(cp);
      return;
    }
    if (size_ == capacity) flush();
    run_[size_++] = {cp, ccc};
  }
  // No destructor does this, so the user must call it after the last code point or the marks still
  // held are lost.
  void flush() noexcept {
    if (size_ == 0) return;
    canonical_order(run_, size_);
    for (std::size_t i = 0; i < size_; ++i) out_.put(run_[i].cp);
    size_ = 0;
  }

 private:
  static constexpr std::size_t capacity = 70;
  output_buffer& out_;
  mark run_[capacity];
  std::size_t size_ = 0;
};

void nfd_into(output_buffer& out, const uchar* p, const uchar* e) {
  decomposition_writer writer(out);
  unsigned non_starters = 0;
  while (p != e) {
    if (*p < 0x80) {
      // The ASCII run bypasses the writer, so marks held from before it must go out first.
      writer.flush();
      const uchar* run = ascii_run_end(p, e);
      out.put_ascii_run(p, static_cast<std::size_t>(run - p));
      p = run;
      non_starters = 0;
      continue;
    }
    const decoded d = decode_next(p, e);
    p = d.pos;
    const char32_t cp = d.cp;
    if (cp < 0xA0) {
      writer.add(cp, 0);
      non_starters = 0;
      continue;
    }
    if (cp >= hangul_first && cp <= hangul_last) {
      const unsigned s = cp - hangul_first;
      writer.add(hangul_l + s / hangul_n_count, 0);
      writer.add(hangul_v + (s % hangul_n_count) / hangul_t_count, 0);
      // A zero remainder is a syllable without a trailing consonant; adding it anyway would write
      // U+11A7.
      if (s % hangul_t_count) writer.add(hangul_t + s % hangul_t_count, 0);
      non_starters = 0;
      continue;
    }
    const norm_record& r = norm_of(cp);
    // With the high bit set, the low seven bits are added to the running count; otherwise the
    // value replaces the count. At a count of 30, one more non-starter makes 31, so a joiner goes
    // out first and the count restarts at 1. The joiner has class 0, so it also flushes the held
    // marks.
    if (r.stream_safe & 0x80) {
      const unsigned k = r.stream_safe & 0x7F;
      if (non_starters + k > stream_safe_limit) {
        writer.add(grapheme_joiner, 0);
        non_starters = 0;
      }
      non_starters += k;
    } else {
      non_starters = r.stream_safe;
    }
    // Index 0 means no decomposition. Otherwise the first element is the length and the code
    // points follow; they are not decomposed again, so the table must hold full expansions.
    if (r.decomposition) {
      const char32_t* m = &norm_decompositions[r.decomposition];
      for (unsigned i = 1; i <= m[0]; ++i) writer.add(m[i], norm_of(m[i]).ccc);
    } else {
      writer.add(cp, r.ccc);
    }
  }
  writer.flush();
}

// Returns 0 when the pair has no composite. The unsigned subtractions wrap for values below the
// base, so one comparison checks both ends of a range.
char32_t compose_pair(char32_t a, char32_t b) noexcept {
  if (a - hangul_l < 19u && b - hangul_v < hangul_v_count)
    return hangul_first + ((a - hangul_l) * hangul_v_count + (b - hangul_v)) * hangul_t_count;
  // Only a syllable without a trailing consonant can take one: U+D558 with U+11AB gives U+D55C.
  if (a >= hangul_first && a <= hangul_last && (a - hangul_first) % hangul_t_count == 0 &&
      b > hangul_t && b < hangul_t + hangul_t_count)
    return a + (b - hangul_t);
  const composition_pair* first = std::begin(composition_pairs);
  const composition_pair* last = std::end(composition_pairs);
  // The binary search needs the table sorted by first, then by second.
  const composition_pair* it = std::lower_bound(
      first, last, std::pair{a, b}, [](const composition_pair& x, const std::pair<char32_t, char32_t>& k) {
        return x.first < k.first || (x.first == k.first && x.second < k.second);
      });
  if (it != last && it->first == a && it->second == b) return it->composite;
  return 0;
}

void append_utf8(std::string& s, char32_t cp) {
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::string to_nfd(std::string_view text) {
  if (text.empty()) return {};
  output_buffer out(text.size());
  nfd_into(out, bytes(text), bytes(text) + text.size());
  return std::move(out).finish();
}

namespace internal {

std::string to_nfc(std::string_view text) {
  if (text.empty()) return {};
  // Decompose without stream-safe joiners, order each run of non-starters, then compose.
  std::vector<mark> marks;
  marks.reserve(text.size());
  const uchar* p = bytes(text);
  const uchar* e = p + text.size();
  std::size_t run_start = 0;
  auto add = [&](char32_t cp, std::uint8_t ccc) {
    if (ccc == 0) {
      // A starter ends the run before it, so that run is sorted now and the next begins just past
      // the starter.
      canonical_order(marks.data() + run_start, marks.size() - run_start);
      marks.push_back({cp, 0});
      run_start = marks.size();
    } else {
      marks.push_back({cp, ccc});
    }
  };
  while (p != e) {
    const decoded d = decode_next(p, e);
    p = d.pos;
    const char32_t cp = d.cp;
    if (cp >= hangul_first && cp <= hangul_last) {
      const unsigned s = cp - hangul_first;
      add(hangul_l + s / hangul_n_count, 0);
      add(hangul_v + (s % hangul_n_count) / hangul_t_count, 0);
      if (s % hangul_t_count) add(hangul_t + s % hangul_t_count, 0);
      continue;
    }
    const norm_record& r = norm_of(cp);
    if (r.decomposition) {
      const char32_t* m = &norm_decompositions[r.decomposition];
      for (unsigned i = 1; i <= m[0]; ++i) add(m[i], norm_of(m[i]).ccc);
    } else {
      add(cp, r.ccc);
    }
  }
  // No starter follows the last run, so it is still unsorted here.
  canonical_order(marks.data() + run_start, marks.size() - run_start);

  // Canonical composition: a code point joins the last starter unless something between
  // them has the same or a higher combining class (or is a starter).
  std::size_t out = 0;
  std::size_t starter = 0;
  bool have_starter = false;
  int last_ccc = 0;
  for (const mark m : marks) {
    // last_ccc is the class of the last code point kept, not of one already absorbed. For U+0061
    // U+0323 U+0302 the first mark gives U+1EA1 and leaves last_ccc at 0, so the second still
    // joins, giving U+1EAD.
    if (have_starter && (last_ccc == 0 ? out == starter + 1 : last_ccc < m.ccc)) {
      if (const char32_t c = compose_pair(marks[starter].cp, m.cp)) {
        marks[starter].cp = c;
        continue;
      }
    }
    if (m.ccc == 0) {
      starter = out;
      have_starter = true;
    }
    last_ccc = m.ccc;
    // The write index never passes the read position, so compacting in place is sound; entries
    // from out onwards are leftovers.
    marks[out++] = m;
  }
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < out; ++i) append_utf8(result, marks[i].cp);
  return result;
}

std::uint8_t canonical_combining_class(char32_t cp) noexcept {
  if (cp > 0x10FFFF) cp = 0xFFFD;
  return norm_of(cp).ccc;
}

}  // namespace internal

}  // namespace quillomat
