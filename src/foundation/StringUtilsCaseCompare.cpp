#include "foundation/StringUtilsCaseCompare.h"

#include <algorithm>
#include <bit>

#include "foundation/StringUtilsCaseData.h"

namespace quillomat {

namespace {

using namespace internal::case_data;

// Code point streams for comparing and finding: next() gives the next code point or
// end_of_text.

constexpr std::int32_t end_of_text = -1;

class plain_stream {
 public:
  plain_stream(const uchar* p, const uchar* e) noexcept : p_(p), e_(e) {}
  std::int32_t next() noexcept {
    if (p_ == e_) return end_of_text;
    if (*p_ < 0x80) return *p_++;
    const decoded d = decode_next(p_, e_);
    p_ = d.pos;
    return static_cast<std::int32_t>(d.cp);
  }
  bool has_pending() const noexcept { return false; }
  const uchar* position() const noexcept { return p_; }

 private:
  const uchar* p_;
  const uchar* e_;
};

// Full case folding on the fly: a code point with a full folding yields its code points one
// at a time before the next one is decoded; every yielded code point is simple-folded.
class fold_stream {
 public:
  fold_stream(const uchar* p, const uchar* e) noexcept : p_(p), e_(e) {}
  std::int32_t next() noexcept {
    if (pending_ != pending_end_) return static_cast<std::int32_t>(fold_simple(*pending_++));
    if (p_ == e_) return end_of_text;
    if (*p_ < 0x80) return static_cast<std::int32_t>(ascii_lower(*p_++));
    const decoded d = decode_next(p_, e_);
    p_ = d.pos;
    const case_record& r = case_of(d.cp);
    if (r.full_fold) {
      const char16_t* f = &case_special[r.full_fold];
      pending_ = f + 2;
      pending_end_ = f + 1 + f[0];
      return static_cast<std::int32_t>(fold_simple(f[1]));
    }
    return static_cast<std::int32_t>(shifted(d.cp, r.fold));
  }
  bool has_pending() const noexcept { return pending_ != pending_end_; }
  const uchar* position() const noexcept { return p_; }

 private:
  const uchar* p_;
  const uchar* e_;
  const char16_t* pending_ = nullptr;
  const char16_t* pending_end_ = nullptr;
};

template <typename Stream>
std::int32_t compare_streams(Stream a, Stream b) noexcept {
  for (;;) {
    const std::int32_t x = a.next();
    const std::int32_t y = b.next();
    if (x != y) {
      if (x == end_of_text) return -1;
      if (y == end_of_text) return 1;
      return x < y ? -1 : 1;
    }
    if (x == end_of_text) return 0;
  }
}

std::size_t common_prefix(const uchar* a, const uchar* b, std::size_t n) noexcept {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) {
      const std::uint64_t diff = x ^ y;
      if constexpr (std::endian::native == std::endian::little)
        return i + static_cast<std::size_t>(std::countr_zero(diff) >> 3);
      else
        return i + static_cast<std::size_t>(std::countl_zero(diff) >> 3);
    }
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

template <typename Stream>
bool find_streams(const uchar* ts, const uchar* te, const uchar* ns, const uchar* ne,
                  std::size_t& begin, std::size_t& end) noexcept {
  Stream needle_start(ns, ne);
  const std::int32_t first = needle_start.next();
  for (const uchar* start = ts; start != te;) {
    Stream text(start, te);
    const std::int32_t c = text.next();
    const uchar* next_start = text.position();
    if (c == first) {
      Stream needle = needle_start;
      for (;;) {
        const std::int32_t y = needle.next();
        if (y == end_of_text) {
          if (text.has_pending()) break;  // the needle ends inside a folding
          begin = static_cast<std::size_t>(start - ts);
          end = static_cast<std::size_t>(text.position() - ts);
          return true;
        }
        const std::int32_t x = text.next();
        // Every later start sees less of the text, so none can match either.
        if (x == end_of_text) return false;
        if (x != y) break;
      }
    }
    start = next_start;
  }
  return false;
}

// A needle whose code points are well formed and not U+FFFD matches exactly where its bytes
// occur: every byte that is not a continuation byte starts a code point.
bool is_plain_needle(const uchar* p, const uchar* e) noexcept {
  while (p != e) {
    if (*p < 0x80) {
      ++p;
      continue;
    }
    const decoded d = decode_next(p, e);
    if (d.cp == 0xFFFD) return false;
    p = d.pos;
  }
  return true;
}

}  // namespace

bool caseless_find(std::string_view text, std::string_view needle, bool caseless,
                   std::size_t& begin, std::size_t& end) {
  if (needle.empty()) {
    begin = 0;
    end = 0;
    return true;
  }
  const uchar* ts = bytes(text);
  const uchar* te = ts + text.size();
  const uchar* ns = bytes(needle);
  const uchar* ne = ns + needle.size();
  if (caseless) return find_streams<fold_stream>(ts, te, ns, ne, begin, end);
  if (is_plain_needle(ns, ne)) {
    const std::size_t at = text.find(needle);
    if (at == std::string_view::npos) return false;
    begin = at;
    end = at + needle.size();
    return true;
  }
  return find_streams<plain_stream>(ts, te, ns, ne, begin, end);
}

std::int32_t compare_case_folded(std::string_view a, std::string_view b, bool caseless) {
  const uchar* as = bytes(a);
  const uchar* bs = bytes(b);
  const std::size_t prefix = common_prefix(as, bs, std::min(a.size(), b.size()));
  if (prefix == a.size() && prefix == b.size()) return 0;
  // Restart at or before the code point that holds the difference; the bytes before are
  // equal, so both sides decode them alike. This also holds where one text ends inside the
  // prefix: an ill-formed tail may decode differently once the other text goes on.
  const std::size_t start = prefix >= 3 ? prefix - 3 : 0;
  const uchar* ae = as + a.size();
  const uchar* be = bs + b.size();
  if (caseless)
    return compare_streams(fold_stream(as + start, ae), fold_stream(bs + start, be));
  return compare_streams(plain_stream(as + start, ae), plain_stream(bs + start, be));
}

}  // namespace quillomat
