/*
 * Converts UTF-8 text by decoding one code point at a time, looking up its mapping and writing the
 * result to a single output buffer. The upper, lower and fold loops handle ASCII bytes without
 * decoding or tables. Lower-casing a sigma depends on the text around it, so title case, which
 * works word by word, passes the lower-case loop the full text along with the range to convert.
 * Search preparation decomposes first and then takes the same lower-case path.
 */
#include "foundation/StringUtilsCaseMapping.h"

#include "foundation/StringUtilsCaseData.h"
#include "foundation/StringUtilsNormalization.h"
#include "foundation/StringUtilsUnicode.h"

namespace quillomat {

namespace {

using namespace internal::case_data;

// Final_Sigma: a Cased code point before the sigma and none after it, Case_Ignorable code
// points skipped on both sides; the scans reach over the whole text.
bool is_final_sigma(const uchar* s, const uchar* at, const uchar* after,
                    const uchar* e) noexcept {
  const uchar* p = at;
  bool cased_before = false;
  while (p != s) {
    const decoded d = decode_prev(s, p);
    p = d.pos;
    // Tested before the cased property, so a code point that has both is skipped and decides
    // nothing.
    if (is_case_ignorable_code_point(d.cp)) continue;
    cased_before = is_cased_code_point(d.cp);
    break;
  }
  if (!cased_before) return false;
  for (p = after; p != e;) {
    const decoded d = decode_next(p, e);
    p = d.pos;
    if (is_case_ignorable_code_point(d.cp)) continue;
    return !is_cased_code_point(d.cp);
  }
  return true;
}

// Lower-cases [from, to) of the text [s, e).
void lower_into(output_buffer& out, const uchar* s, const uchar* from, const uchar* to,
                const uchar* e) {
  const uchar* p = from;
  // The loop ends only when p meets `to` exactly, so `to` must be a code point boundary.
  while (p != to) {
    if (*p < 0x80) {
      out.put_ascii(static_cast<char>(ascii_lower(*p)));
      ++p;
      continue;
    }
    const decoded d = decode_next(p, e);
    if (d.cp == 0x130) {
      out.put_ascii('i');
      out.put(0x307);
    } else if (d.cp == 0x3A3) {
      // The sigma ending ΑΣ becomes U+03C2; in ΑΣΑ, or standing alone, it becomes U+03C3.
      out.put(is_final_sigma(s, p, d.pos, e) ? 0x3C2 : 0x3C3);
    } else {
      out.put(shifted(d.cp, case_of(d.cp).lower));
    }
    p = d.pos;
  }
}

void upper_into(output_buffer& out, const uchar* p, const uchar* e) {
  while (p != e) {
    if (*p < 0x80) {
      out.put_ascii(static_cast<char>(ascii_upper(*p)));
      ++p;
      continue;
    }
    const decoded d = decode_next(p, e);
    const case_record& r = case_of(d.cp);
    if (r.full_upper)
      out.put_special(&case_special[r.full_upper]);
    else
      out.put(shifted(d.cp, r.upper));
    p = d.pos;
  }
}

void fold_into(output_buffer& out, const uchar* p, const uchar* e) {
  while (p != e) {
    if (*p < 0x80) {
      out.put_ascii(static_cast<char>(ascii_lower(*p)));
      ++p;
      continue;
    }
    const decoded d = decode_next(p, e);
    const case_record& r = case_of(d.cp);
    if (r.full_fold) {
      const char16_t* f = &case_special[r.full_fold];
      // Folds each code point of the entry again, as fold_stream does, so that this output agrees
      // with compare_case_folded.
      for (unsigned i = 1; i <= f[0]; ++i) out.put(fold_simple(f[i]));
    } else {
      out.put(shifted(d.cp, r.fold));
    }
    p = d.pos;
  }
}

// Re-encodes instead of copying bytes, so that an ill-formed sequence still comes out as U+FFFD.
void copy_into(output_buffer& out, const uchar* p, const uchar* e) {
  while (p != e) {
    const decoded d = decode_next(p, e);
    out.put(d.cp);
    p = d.pos;
  }
}

void title_into(output_buffer& out, const uchar* s, const uchar* e) {
  const uchar* p = s;
  while (p != e) {
    const uchar* word_end = next_boundary(p, e);
    while (p != word_end) {
      const decoded d = decode_next(p, e);
      p = d.pos;
      // Code points before the first cased one stay as they are: "1ST" keeps the 1, title-cases
      // the S and leaves the T to lower_into.
      if (is_cased_code_point(d.cp)) {
        const case_record& r = case_of(d.cp);
        if (r.full_title)
          out.put_special(&case_special[r.full_title]);
        else
          out.put(shifted(d.cp, r.title));
        break;
      }
      out.put(d.cp);
    }
    // Passing s lets a sigma see the letter just title-cased: ΑΣ gives Ας. Without a cased code
    // point p is already word_end and nothing is added.
    lower_into(out, s, p, word_end, e);
    p = word_end;
  }
}

}  // namespace

std::string utf8_case_map(std::string_view text, case_mapping mode, const char* /*locale*/) {
  if (text.empty()) return {};
  output_buffer out(text.size());
  const uchar* s = bytes(text);
  const uchar* e = s + text.size();
  switch (mode) {
    case case_mapping::upper:
      upper_into(out, s, e);
      break;
    case case_mapping::lower:
      lower_into(out, s, s, e, e);
      break;
    case case_mapping::title:
      title_into(out, s, e);
      break;
    default:
      copy_into(out, s, e);
      break;
  }
  return std::move(out).finish();
}

std::string search_fold(bool case_sensitive, std::string_view text) {
  std::string decomposed = to_nfd(text);
  if (case_sensitive) return decomposed;
  // This is lower case, not full folding: ß stays ß and does not become ss.
  return utf8_case_map(decomposed, case_mapping::lower);
}

namespace internal {

std::string utf8_case_fold(std::string_view text) {
  if (text.empty()) return {};
  output_buffer out(text.size());
  fold_into(out, bytes(text), bytes(text) + text.size());
  return std::move(out).finish();
}

char32_t simple_case_fold(char32_t cp) noexcept {
  // The table lookup has no range check of its own, so larger values must be replaced first.
  if (cp > 0x10FFFF) cp = 0xFFFD;
  return fold_simple(cp);
}

}  // namespace internal

}  // namespace quillomat
