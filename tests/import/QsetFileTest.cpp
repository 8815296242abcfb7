/*
 * Checks the .qset container from bytes in memory up to files on disk. A package is a 16-byte
 * prefix, a JSON header and a stored payload, which the writer compresses, scrambles and hashes in
 * that order. Reading undoes this after checking prefix, header and hash, and the first check that
 * fails names the error. Many cases are put together by hand with prefix() and make_file(),
 * because the writer produces just valid packages. The header-only reader is run beside the full
 * one to show that it stops before the payload.
 */
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>
#include <zstd.h>

#include "foundation/BoostUtilsUuid.h"
#include "foundation/StringUtilsBytes.h"
#include "import/QuillomatQsetFile.h"
#include "support/TestFiles.h"

namespace quillomat {
namespace {

using internal::check_qset_prefix;
using internal::read_qset_file;
using internal::read_qset_header;
using internal::write_qset_file;

constexpr std::uint64_t max_header = qset_max_header_size;
constexpr std::uint64_t max_payload = qset_max_payload_size;

// Little-endian: le(500, 2) gives the bytes F4 01, le(500, 4) gives F4 01 00 00. Higher bytes that
// do not fit into size are dropped.
std::string le(std::uint64_t v, std::size_t size) {
  std::string out;
  for (std::size_t i = 0; i < size; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return out;
}

// 8 bytes of magic, 2 of version, 2 of flags and 4 of header length make the 16 of the prefix. The
// length is written as given and need not match what follows, which the cases for truncated and
// oversized headers use.
std::string prefix(std::uint16_t version, std::uint16_t flags, std::uint32_t header_length) {
  return std::string(qset_magic) + le(version, 2) + le(flags, 2) + le(header_length, 4);
}

// A file put together by hand: the header text as given, with "payload_hash" of the stored
// bytes filled in when the header asks for it with the text HASH.
std::string make_file(std::uint16_t flags, std::string header_text, const std::string& stored,
                      std::uint16_t version = 1) {
  // The hash covers the stored bytes, so after compression and scrambling, and its text is longer
  // than HASH. It must therefore be in place before the header length is taken in the return
  // statement. A header without HASH stays as it is, for the cases that need a missing or
  // different hash.
  const auto at = header_text.find("HASH");
  if (at != std::string::npos) header_text.replace(at, 4, to_sha256_str(sha256(stored)));
  return prefix(version, flags, static_cast<std::uint32_t>(header_text.size())) + header_text + stored;
}

// The smallest header that lets a payload through: the hash is the one member the full reader
// insists on.
const std::string hashed_header = R"({"payload_hash":"HASH"})";

// Compressing in one call would state the size of the text in the frame header. The reader relies
// on that size to apply its limit, so a frame without it has to be made by switching the flag off.
std::string frame_without_content_size(const std::string& text) {
  ZSTD_CCtx* ctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(ctx, ZSTD_c_contentSizeFlag, 0);
  // ZSTD_compressBound gives the size for the worst case, so one call is enough; the string is cut
  // to the bytes written afterwards.
  std::string out(ZSTD_compressBound(text.size()), '\0');
  const std::size_t n = ZSTD_compress2(ctx, out.data(), out.size(), text.data(), text.size());
  ZSTD_freeCCtx(ctx);
  out.resize(n);
  return out;
}

// The hash is stale on purpose: the writer has to replace it. The second set has empty texts, a
// count of 0 and a name outside ASCII, so that empty members and UTF-8 are covered as well.
QsetHeader sample_header() {
  QsetHeader header;
  header.publication_date = "2026-12-31T12:00:00.000Z";
  header.generator = "tests";
  header.payload_hash = "sha256:stale";
  header.redirect_url = "https://example.org/sets.qset";
  header.check_interval = 3600;
  header.sets.push_back({"0b5c8d1e-1111-4222-8333-944455556666", "Greetings", "short ones", "2026-01-02T03:04:05.006Z", 12});
  header.sets.push_back({"", "Ünïcode ✓", "", "", 0});
  return header;
}

// Each payload is written, read back in full and then by header alone. The comparison covers the
// whole header, so a member that is lost or altered on the way shows up.
TEST(QsetFile, RoundTripKeepsPayloadAndHeader) {
  struct round_trip_case {
    const char* label;
    std::string payload;
    bool optional_members;
  };
  std::string large;
  for (int i = 0; i < 20000; ++i) large += R"({"abbreviation":"a)" + std::to_string(i) + R"(","expansion":"text"},)";
  // The binary case gives its length of 9 explicitly, because the text starts with a zero byte and
  // would otherwise end there.
  const round_trip_case cases[] = {
      {"empty payload", "", true},
      {"small document", R"({"format_version":1,"sets":[]})", false},
      {"large document", large, true},
      {"binary bytes", std::string("\0\x01\xff\xfe zero", 9), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    QsetHeader header = sample_header();
    // Two of the cases go without the optional members, so that an absent member comes back as
    // absent and not as an empty text or 0.
    if (!c.optional_members) {
      header.redirect_url.reset();
      header.check_interval.reset();
    }
    const auto file = write_qset_file(c.payload, header);
    ASSERT_TRUE(file);
    const auto prefix_fields = check_qset_prefix(*file);
    ASSERT_TRUE(prefix_fields);
    EXPECT_EQ(prefix_fields->version, 1);
    // 1 stands for compressed and 2 for scrambled; the writer sets both.
    EXPECT_EQ(prefix_fields->flags, 3);
    const auto read = read_qset_file(*file, max_header, max_payload);
    ASSERT_TRUE(read) << static_cast<int>(read.error());
    EXPECT_EQ(read->payload, c.payload);
    // The prefix states no payload length: the payload is all that follows the header. Its hash
    // goes into the expected header, which shows that the writer replaced the stale one.
    const std::string stored = file->substr(qset_prefix_size + prefix_fields->header_length);
    header.payload_hash = to_sha256_str(sha256(stored));
    EXPECT_EQ(read->header, header);
    // The stored payload is scramble(zstd(text)).
    EXPECT_EQ(zstd_decompress(scramble_bytes(stored)), c.payload);
    const auto header_only = read_qset_header(*file, max_header);
    ASSERT_TRUE(header_only);
    EXPECT_EQ(*header_only, header);
  }
}

TEST(QsetFile, HeaderIsWrittenCompactInMemberOrder) {
  const auto file = write_qset_file("x", sample_header());
  ASSERT_TRUE(file);
  const auto prefix_fields = check_qset_prefix(*file);
  ASSERT_TRUE(prefix_fields);
  const std::string text = file->substr(qset_prefix_size, prefix_fields->header_length);
  // Taken from the written file, not spelled out, since the compressed bytes may differ between
  // versions of zstd.
  const std::string hash = to_sha256_str(sha256(file->substr(qset_prefix_size + text.size())));
  EXPECT_EQ(text,
            R"({"publication_date":"2026-12-31T12:00:00.000Z","generator":"tests","payload_hash":")" + hash +
                R"(","redirect_url":"https://example.org/sets.qset","check_interval":3600,"sets":[)"
                R"({"uuid":"0b5c8d1e-1111-4222-8333-944455556666","name":"Greetings","description":"short ones",)"
                R"("timestamp":"2026-01-02T03:04:05.006Z","rule_count":12},)"
                R"({"uuid":"","name":"Ünïcode ✓","description":"","timestamp":"","rule_count":0}]})");
}

// The order shows in the cases that break two rules at once. The version 2 prefix asks for 500
// header bytes that are not there, yet the version is reported; a length of 1000 with a limit of
// 999 is too large before it is truncated. So the order is: 16 bytes present, magic, version,
// header limit, header present, JSON, payload hash.
TEST(QsetFile, ChecksInOrderFirstFailureDecides) {
  const std::string valid_stored = scramble_bytes(zstd_compress("{}"));
  // Two expectations per case, because the readers part ways at the payload: a missing or
  // differently written hash stops the full reader, while the header-only reader still returns the
  // header.
  struct check_case {
    const char* label;
    std::string bytes;
    std::uint64_t max_header;
    std::optional<qset_error> full;    // nothing: reads
    std::optional<qset_error> header;  // the header-only reader
  };
  const std::string at_limit = make_file(3, R"({"payload_hash":"HASH","generator":"gen"})", valid_stored);
  // The file's own header length serves as the limit, so the two cases around it show that the
  // limit itself is allowed and one byte less is not.
  const std::uint32_t limit = check_qset_prefix(at_limit)->header_length;
  // 33 opening and 33 closing brackets, 66 characters. substr(1, 64) leaves 32 pairs, which with
  // the header object around them make 33 levels and are refused; substr(2, 62) leaves 31 pairs,
  // so 32 levels, and is read.
  std::string nested;
  for (int i = 0; i < 33; ++i) nested += "[";
  for (int i = 0; i < 33; ++i) nested += "]";
  const check_case cases[] = {
      {"15 bytes", prefix(1, 3, 0).substr(0, 15), max_header, qset_error::truncated, qset_error::truncated},
      {"empty file", "", max_header, qset_error::truncated, qset_error::truncated},
      {"prefix only, H = 0", prefix(1, 3, 0), max_header, qset_error::malformed_header, qset_error::malformed_header},
      {"bad magic", "QSET\r\n\x1a\x0b" + prefix(1, 3, 0).substr(8) + "{}", max_header, qset_error::bad_magic,
       qset_error::bad_magic},
      {"version 2, truncated after the prefix", prefix(2, 3, 500), max_header, qset_error::unsupported_version,
       qset_error::unsupported_version},
      {"version 0", make_file(3, hashed_header, valid_stored, 0), max_header, qset_error::unsupported_version,
       qset_error::unsupported_version},
      {"H above the limit, file shorter", prefix(1, 3, 1000) + "{}", 999, qset_error::header_too_large,
       qset_error::header_too_large},
      {"H at the limit", at_limit, limit, std::nullopt, std::nullopt},
      {"H one above the limit", at_limit, limit - 1, qset_error::header_too_large, qset_error::header_too_large},
      {"H beyond the end of the file", prefix(1, 3, 100) + R"({"sets":[]})", max_header, qset_error::truncated,
       qset_error::truncated},
      {"header is an array", make_file(3, "[]", valid_stored), max_header, qset_error::malformed_header,
       qset_error::malformed_header},
      {"header is a string", make_file(3, R"("HASH")", valid_stored), max_header, qset_error::malformed_header,
       qset_error::malformed_header},
      {"comment in the header", make_file(3, R"({"payload_hash":"HASH"/* c */})", valid_stored), max_header,
       qset_error::malformed_header, qset_error::malformed_header},
      {"trailing comma", make_file(3, R"({"payload_hash":"HASH",})", valid_stored), max_header,
       qset_error::malformed_header, qset_error::malformed_header},
      {"invalid UTF-8", make_file(3, "{\"payload_hash\":\"HASH\",\"generator\":\"\xC0\xAF\"}", valid_stored),
       max_header, qset_error::malformed_header, qset_error::malformed_header},
      {"nesting of 33 levels", make_file(3, R"({"payload_hash":"HASH","x":)" + nested.substr(1, 64) + "}",
                                         valid_stored),
       max_header, qset_error::malformed_header, qset_error::malformed_header},
      {"nesting of 32 levels", make_file(3, R"({"payload_hash":"HASH","x":)" + nested.substr(2, 62) + "}",
                                         valid_stored),
       max_header, std::nullopt, std::nullopt},
      {"two JSON texts", make_file(3, R"({"payload_hash":"HASH"} {})", valid_stored), max_header,
       qset_error::malformed_header, qset_error::malformed_header},
      {"header without payload_hash", make_file(3, "{}", valid_stored), max_header,
       qset_error::payload_hash_mismatch, std::nullopt},
      {"hash in upper case", make_file(3, R"({"payload_hash":"sha256:)" +
                                              [&] {
                                                // Drops the seven characters "sha256:" so that the
                                                // prefix stays in lower case and just the digits
                                                // after it change. The hash is compared as text,
                                                // letter case included.
                                                std::string h = to_sha256_str(sha256(valid_stored)).substr(7);
                                                for (char& ch : h) ch = static_cast<char>(std::toupper(ch));
                                                return h;
                                              }() + "\"}",
                                          valid_stored),
       max_header, qset_error::payload_hash_mismatch, std::nullopt},
      {"hash without prefix", make_file(3, R"({"payload_hash":")" + to_sha256_str(sha256(valid_stored)).substr(7) +
                                               "\"}",
                                           valid_stored),
       max_header, qset_error::payload_hash_mismatch, std::nullopt},
      {"header object without sets", make_file(3, hashed_header, valid_stored), max_header, std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The header limit comes from the case, the payload limit is the same for all of them, so no
    // case here fails on the size of its payload.
    const auto full = read_qset_file(c.bytes, c.max_header, max_payload);
    if (c.full) {
      ASSERT_FALSE(full);
      EXPECT_EQ(full.error(), *c.full);
    } else {
      ASSERT_TRUE(full) << static_cast<int>(full.error());
      // The headers of the cases that read name no sets, which must give an empty list and not an
      // error.
      EXPECT_TRUE(full->header.sets.empty());
    }
    const auto header = read_qset_header(c.bytes, c.max_header);
    if (c.header) {
      ASSERT_FALSE(header);
      EXPECT_EQ(header.error(), *c.header);
    } else {
      EXPECT_TRUE(header) << static_cast<int>(header.error());
    }
  }
}

// The error is the hash mismatch at every position, not a failed decompression, so the hash is
// checked before the payload is unscrambled or unpacked.
TEST(QsetFile, AnyChangedPayloadByteFailsTheHash) {
  const auto file = write_qset_file(R"({"format_version":1,"sets":[]})", sample_header());
  ASSERT_TRUE(file);
  const std::size_t payload_at = qset_prefix_size + check_qset_prefix(*file)->header_length;
  for (std::size_t at = payload_at; at < file->size(); ++at) {
    std::string damaged = *file;
    // Flips the lowest bit, so the byte is certain to differ from what it was.
    damaged[at] = static_cast<char>(damaged[at] ^ 0x01);
    const auto read = read_qset_file(damaged, max_header, max_payload);
    ASSERT_FALSE(read) << at;
    EXPECT_EQ(read.error(), qset_error::payload_hash_mismatch) << at;
    // The preflight does not look at the payload.
    EXPECT_TRUE(read_qset_header(damaged, max_header)) << at;
  }
  // So does a shorter or a longer payload.
  for (const std::string& changed : {file->substr(0, file->size() - 1), *file + "x"}) {
    // With no payload length in the prefix, a missing or added byte at the end is noticed by the
    // hash and by nothing before it.
    const auto read = read_qset_file(changed, max_header, max_payload);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), qset_error::payload_hash_mismatch);
  }
}

// Cuts the file at every length from 0 up to one byte short of the whole.
TEST(QsetFile, EveryTruncationIsRefused) {
  const auto file = write_qset_file(R"({"format_version":1,"sets":[]})", sample_header());
  ASSERT_TRUE(file);
  const std::size_t header_end = qset_prefix_size + check_qset_prefix(*file)->header_length;
  for (std::size_t size = 0; size < file->size(); ++size) {
    const auto read = read_qset_file(std::string_view(*file).substr(0, size), max_header, max_payload);
    ASSERT_FALSE(read) << size;
    // Up to the end of the header something the prefix promises is missing, which is a truncation.
    // From there on the header is complete and the rest counts as a shorter payload. Exactly at
    // header_end the payload is empty, and its hash does not match either.
    const qset_error expected = size < header_end ? qset_error::truncated : qset_error::payload_hash_mismatch;
    EXPECT_EQ(read.error(), expected) << size;
    const auto header = read_qset_header(std::string_view(*file).substr(0, size), max_header);
    // The header-only reader succeeds as soon as the last header byte is there, with or without
    // payload.
    EXPECT_EQ(header.has_value(), size >= header_end) << size;
  }
}

// Every package here gets a matching hash from make_file(), so the reader passes the hash check
// and reaches the decoding that the flags ask for.
TEST(QsetFile, FlagsAndPayloadFrames) {
  const std::string text = R"({"format_version":1,"sets":[{"name":"x"}]})";
  const std::string frame = zstd_compress(text);
  const std::string big(1000, 'b');
  // The text is 1004 bytes long. Cutting 3 bytes off the end leaves the frame header with its
  // stated size intact, so the failure comes from the decompression itself and not from the limit.
  std::string truncated_frame = zstd_compress(big + "tail");
  truncated_frame.resize(truncated_frame.size() - 3);
  // error counts only where payload is empty; the cases that read leave it at its default.
  struct flag_case {
    const char* label;
    std::uint16_t flags;
    std::string stored;
    std::uint64_t max_payload;
    std::optional<std::string> payload;  // nothing: the error
    qset_error error;
  };
  // 0xFFFC | 3 sets all 16 bits, of which the lower two decide. An empty stored payload with flags
  // 3 reads as empty text although no frame is there. The limit applies to the decoded text: 1000
  // bytes pass a limit of 1000 and fail one of 999, even if the frame itself is far smaller.
  const flag_case cases[] = {
      {"flags 0: plain text", 0, text, max_payload, text, {}},
      {"flags 2: scrambled, not compressed", 2, scramble_bytes(text), max_payload, text, {}},
      {"flags 1: compressed, not scrambled", 1, frame, max_payload, text, {}},
      {"unknown flag bits are ignored", 0xFFFC | 3, scramble_bytes(frame), max_payload, text, {}},
      {"empty stored payload, compressed", 3, "", max_payload, "", {}},
      {"a frame that states 0 bytes", 1, zstd_compress(""), max_payload, "", {}},
      {"a frame that states no size", 1, frame_without_content_size(text), max_payload, std::nullopt,
       qset_error::payload_not_decompressible},
      {"not a frame", 1, "definitely not zstd", max_payload, std::nullopt, qset_error::payload_not_decompressible},
      {"not a frame, scrambled", 3, scramble_bytes("definitely not zstd"), max_payload, std::nullopt,
       qset_error::payload_not_decompressible},
      {"a truncated frame", 1, truncated_frame, max_payload, std::nullopt, qset_error::payload_not_decompressible},
      {"a frame followed by more bytes", 1, frame + "x", max_payload, std::nullopt,
       qset_error::payload_not_decompressible},
      {"stated size at the limit", 1, zstd_compress(big), 1000, big, {}},
      {"stated size above the limit", 1, zstd_compress(big), 999, std::nullopt, qset_error::payload_too_large},
      {"plain text at the limit", 0, big, 1000, big, {}},
      {"plain text above the limit", 2, scramble_bytes(big), 999, std::nullopt, qset_error::payload_too_large},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto read = read_qset_file(make_file(c.flags, hashed_header, c.stored), max_header, c.max_payload);
    if (c.payload) {
      ASSERT_TRUE(read) << static_cast<int>(read.error());
      EXPECT_EQ(read->payload, *c.payload);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), c.error);
    }
  }
}

TEST(QsetFile, FrameStatingMoreThanThePackageLimit) {
  // A frame header claiming 268,435,457 bytes: refused on the stated size before decompressing.
  ZSTD_CCtx* ctx = ZSTD_createCCtx();
  // Announces one byte more than the limit, and zstd writes that number into the frame header
  // although just three bytes follow.
  ZSTD_CCtx_setPledgedSrcSize(ctx, max_payload + 1);
  std::string frame(64, '\0');
  ZSTD_outBuffer out{frame.data(), frame.size(), 0};
  ZSTD_inBuffer in{"abc", 3, 0};
  // Flushed, not ended: ending the frame would make zstd compare the announced size with the three
  // bytes it received and report an error. The header is written by then, and that is all the test
  // needs.
  ZSTD_compressStream2(ctx, &out, &in, ZSTD_e_flush);
  ZSTD_freeCCtx(ctx);
  frame.resize(out.pos);
  // Makes sure the frame really states the size, as the refusal below could otherwise have another
  // cause.
  ASSERT_EQ(ZSTD_getFrameContentSize(frame.data(), frame.size()), max_payload + 1);
  const auto read = read_qset_file(make_file(3, hashed_header, scramble_bytes(frame)), max_header, max_payload);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), qset_error::payload_too_large);
}

// Header members are read leniently: one that has the wrong type or is out of range counts as
// absent, and just a header that is no object is an error.
TEST(QsetFile, HeaderReadRules) {
  struct interval_case {
    const char* json;
    std::optional<std::uint32_t> interval;
  };
  // Fractions are cut towards zero before the range of 32 unsigned bits is applied: -0.5 becomes 0
  // and 4294967295.9 becomes 4294967295, while -1 and 4294967296 are out of range and give
  // nothing.
  const interval_case intervals[] = {
      {"3600", 3600},        {"3600.5", 3600},         {"-1", std::nullopt},
      {"1e300", std::nullopt}, {"4294967296", std::nullopt}, {R"("3600")", std::nullopt},
      {"4294967295", 4294967295u}, {"0", 0},           {"-0.5", 0},
      {"4294967295.9", 4294967295u}, {"18446744073709551615", std::nullopt}, {"true", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : intervals) {
    SCOPED_TRACE(c.json);
    const auto header = header_from_json(boost::json::parse(std::string(R"({"check_interval":)") + c.json + "}"));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->check_interval, c.interval);
    // The function for the single value has to agree with the reading through the header.
    EXPECT_EQ(check_interval_from_json(boost::json::parse(c.json)), c.interval);
  }

  struct count_case {
    const char* json;
    std::int64_t count;
  };
  // A count always has a value, so what cannot be used becomes 0: negative numbers, texts, null
  // and numbers beyond 64 signed bits. 7.9 is cut to 7, and the largest signed value is kept
  // exactly, which a detour through double would not do.
  const count_case counts[] = {
      {"12", 12}, {"7.9", 7}, {"-5", 0}, {"1e300", 0}, {"-1e300", 0}, {"18446744073709551615", 0},
      {"9223372036854775807", 9223372036854775807}, {R"("3")", 0}, {"null", 0},
  };
  for (const auto& c : counts) {
    SCOPED_TRACE(c.json);
    const auto header =
        header_from_json(boost::json::parse(std::string(R"({"sets":[{"rule_count":)") + c.json + "}]}"));
    ASSERT_TRUE(header);
    ASSERT_EQ(header->sets.size(), 1u);
    EXPECT_EQ(header->sets[0].rule_count, c.count);
  }

  // Members of the wrong type read as absent; non-object set entries are skipped.
  const auto header = header_from_json(boost::json::parse(
      R"({"publication_date":1,"generator":null,"payload_hash":["x"],"redirect_url":5,)"
      R"("sets":[1,"s",{"uuid":2,"name":"n","description":"d","timestamp":{}},[]],"extra":true})"));
  ASSERT_TRUE(header);
  // One set is left of four entries. Its uuid and timestamp have the wrong type and read as empty,
  // while name and description are kept: one bad member does not cost the whole set.
  EXPECT_EQ(*header, (QsetHeader{"", "", "", std::nullopt, std::nullopt, {{"", "n", "d", "", 0}}}));
  // Sets given as an object in place of an array read as no sets.
  const auto no_sets = header_from_json(boost::json::parse(R"({"sets":{"uuid":"x"}})"));
  ASSERT_TRUE(no_sets);
  EXPECT_TRUE(no_sets->sets.empty());
  EXPECT_TRUE(header_from_json(boost::json::parse("{}")));
  for (const char* not_object : {"[]", "1", R"("x")", "null"}) {
    const auto bad = header_from_json(boost::json::parse(not_object));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), qset_error::malformed_header);
  }
}

// The codes are written as numbers, so the table pins the values of the enumerators along with
// their texts. Codes past the last one, 8 and 255, give an empty text.
TEST(QsetFile, ErrorTexts) {
  const std::pair<int, const char*> texts[] = {
      {0, "not a .qset file (bad magic)"},
      {1, "unsupported .qset container version"},
      {2, "truncated .qset file"},
      {3, "header exceeds the allowed maximum"},
      {4, "malformed .qset header"},
      {5, "payload hash mismatch (file is corrupted)"},
      {6, "decompressed payload exceeds the allowed maximum"},
      {7, "payload could not be decompressed"},
      {8, ""},
      {255, ""},
  };
  for (const auto& [code, text] : texts) {
    EXPECT_EQ(internal::qset_error_message(static_cast<qset_error>(code)), text) << code;
  }
}

// Strips an exported set of its host and publication members and counts its rules. Live rules lose
// their host_uuid, while a deleted rule shrinks to the members that identify and date it: r2 loses
// its abbreviation.
TEST(QsetFile, SanitizeExportedSet) {
  boost::json::value value = boost::json::parse(R"({
    "uuid": "s1", "name": "Set", "host_uuid": "h", "publication_file_path": "p",
    "publication_script_path": "p", "publication_url": "u", "publication_recommended_interval_secs": 60,
    "publication_timestamp": "t", "rules_count": 99, "keywords": ["k"],
    "rules": [
      {"uuid": "r1", "host_uuid": "h", "abbreviation": "a", "deleted": false, "expansion": "x"},
      {"abbreviation": "gone", "base_timestamp": "b", "deleted": true, "host_uuid": "h", "timestamp": "t",
       "set_uuid": "s1", "uuid": "r2"},
      {"uuid": "r3", "deleted": true},
      {"uuid": "r4", "deleted": "true", "host_uuid": "h"},
      {"uuid": "r5"},
      "not a rule", 7
    ]})");
  // r1, r4 and r5 are counted. The "deleted" of r4 is the text "true", not a boolean, so the rule
  // is live; r2 and r3 are deleted, and the two entries that are no objects stay in the list
  // uncounted.
  EXPECT_EQ(sanitize_exported_set(value.get_object()), 3u);
  // Compared as text, so the order of the members matters too: rules_count keeps its place with 99
  // replaced by 3, and deleted_rules_count is added at the end.
  EXPECT_EQ(boost::json::serialize(value),
            R"({"uuid":"s1","name":"Set","rules_count":3,"keywords":["k"],"rules":[)"
            R"({"uuid":"r1","abbreviation":"a","deleted":false,"expansion":"x"},)"
            R"({"uuid":"r2","set_uuid":"s1","timestamp":"t","base_timestamp":"b","deleted":true},)"
            R"({"uuid":"r3","deleted":true},{"uuid":"r4","deleted":"true"},{"uuid":"r5"},"not a rule",7],)"
            R"("deleted_rules_count":2})");

  // Rules that are no array are left as they are, and both counts are written as 0.
  boost::json::value no_rules = boost::json::parse(R"({"name":"Empty","rules":{}})");
  EXPECT_EQ(sanitize_exported_set(no_rules.get_object()), 0u);
  EXPECT_EQ(boost::json::serialize(no_rules), R"({"name":"Empty","rules":{},"rules_count":0,"deleted_rules_count":0})");
}

// A folder of its own for each test, named with a random uuid so that parallel runs do not meet.
class QsetFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("quillomat-qset-test-" + to_string(random_uuid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    // With an error code remove_all does not throw, so a failed cleanup does not fail the test.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  void write(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
  }
  // Counts what lies directly in the folder, without going into subfolders. The write test uses it
  // to notice a temporary file left beside the target.
  std::size_t entries() const {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir_), {}));
  }
  std::filesystem::path dir_;
};

// Reading the bytes checks their size and not their content: files of nothing but "x" are
// accepted. With both limits at UINT64_MAX, a plain 64-bit sum with the 16 of the prefix would
// wrap around to 14 and refuse the file of 47 bytes.
TEST_F(QsetFiles, ReadWholeFileWithinTheLimits) {
  const auto file = write_qset_file("payload", sample_header());
  ASSERT_TRUE(file);
  write(dir_ / "a.qset", *file);
  const auto bytes = internal::read_qset_file_bytes(dir_ / "a.qset", max_header, max_payload);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, *file);

  // The bound is 16 + both limits, exactly.
  write(dir_ / "46", std::string(46, 'x'));
  write(dir_ / "47", std::string(47, 'x'));
  // 16 + 10 + 20 = 46 is the largest size allowed here, so the file of 47 bytes is one too long.
  EXPECT_TRUE(internal::read_qset_file_bytes(dir_ / "46", 10, 20));
  EXPECT_FALSE(internal::read_qset_file_bytes(dir_ / "47", 10, 20));
  // Limits whose sum wraps around do not become a small bound.
  EXPECT_TRUE(internal::read_qset_file_bytes(dir_ / "47", UINT64_MAX, UINT64_MAX));

  // A missing file and a folder give nothing, whereas an empty file gives an empty text; that it
  // is no package is for the readers of the content to say.
  EXPECT_FALSE(internal::read_qset_file_bytes(dir_ / "missing.qset", max_header, max_payload));
  EXPECT_FALSE(internal::read_qset_file_bytes(dir_, max_header, max_payload));
  write(dir_ / "empty", "");
  const auto empty = internal::read_qset_file_bytes(dir_ / "empty", max_header, max_payload);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST_F(QsetFiles, SparseTwoGigabyteFileIsRefusedUnread) {
  const auto file = write_qset_file("payload", sample_header());
  ASSERT_TRUE(file);
  const auto path = dir_ / "huge.qset";
  write(path, *file);
  // Extends the valid package to 2,147,483,648 bytes, far above both limits together. The added
  // part reads as zeros and, where the file system supports sparse files, takes up no space.
  std::filesystem::resize_file(path, std::uintmax_t{2} << 30);
  EXPECT_FALSE(internal::read_qset_file_bytes(path, max_header, max_payload));
  // The preflight still reads its header, and only that.
  const auto head = internal::read_qset_header_bytes(path, max_header);
  ASSERT_TRUE(head);
  // Prefix and header come back to the byte, and nothing of the payload or the zeros behind it.
  EXPECT_EQ(head->size(), qset_prefix_size + check_qset_prefix(*file)->header_length);
  const auto header = read_qset_header(*head, max_header);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->generator, "tests");
}

// read_qset_header_bytes gives nothing just when the file cannot be read. For short or damaged
// files it returns the bytes it got, and read_qset_header then names the error, so both have to be
// called in that order.
TEST_F(QsetFiles, HeaderBytesOfShortAndBadFiles) {
  struct head_case {
    const char* label;
    std::string bytes;
    std::optional<qset_error> error;
  };
  // 0x1000001 is 16,777,217 bytes, a header length above the limit; the file itself holds two
  // bytes after the prefix.
  const head_case cases[] = {
      {"7 bytes", std::string(qset_magic.substr(0, 7)), qset_error::truncated},
      {"bad magic", std::string(16, 'x') + "{}", qset_error::bad_magic},
      {"header too large", prefix(1, 3, 0x1000001) + "{}", qset_error::header_too_large},
      {"header cut short", prefix(1, 3, 50) + "{}", qset_error::truncated},
      {"header and payload", make_file(3, hashed_header, "payload bytes"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    write(dir_ / "f", c.bytes);
    const auto head = internal::read_qset_header_bytes(dir_ / "f", max_header);
    ASSERT_TRUE(head);
    // A stated length beyond the end of the file must not make the result longer than the file.
    EXPECT_LE(head->size(), c.bytes.size());
    const auto header = read_qset_header(*head, max_header);
    if (c.error) {
      ASSERT_FALSE(header);
      EXPECT_EQ(header.error(), *c.error);
    } else {
      EXPECT_TRUE(header);
      // The 13 bytes cut off are the length of "payload bytes".
      EXPECT_EQ(*head, c.bytes.substr(0, c.bytes.size() - 13));
    }
  }
  EXPECT_FALSE(internal::read_qset_header_bytes(dir_ / "missing", max_header));
}

// The target holds either the old content or the whole new one. The second write is longer than
// the first and replaces it completely.
TEST_F(QsetFiles, AtomicWriteReplacesOrLeavesTheTarget) {
  const auto target = dir_ / "out.qset";
  EXPECT_EQ(internal::write_qset_file_atomically(target, "first"), internal::qset_write_status::ok);
  EXPECT_EQ(test::read_file(target), "first");
  EXPECT_EQ(internal::write_qset_file_atomically(target, "second, longer"), internal::qset_write_status::ok);
  EXPECT_EQ(test::read_file(target), "second, longer");
  // One entry: the temporary file of each write has become the target and is not left beside it.
  EXPECT_EQ(entries(), 1u);

  // A folder that does not exist: nothing is created.
  EXPECT_EQ(internal::write_qset_file_atomically(dir_ / "no" / "such.qset", "x"),
            internal::qset_write_status::cannot_create);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "no"));

  // A directory in the target's place stays, and no temporary file is left behind.
  const auto occupied = dir_ / "occupied.qset";
  // A folder with a file in it cannot be replaced by a file, so the last step of the write fails
  // after the new content has been written.
  std::filesystem::create_directory(occupied);
  write(occupied / "inside", "kept");
  EXPECT_EQ(internal::write_qset_file_atomically(occupied, "x"), internal::qset_write_status::write_failed);
  EXPECT_TRUE(std::filesystem::is_directory(occupied));
  EXPECT_EQ(test::read_file(occupied / "inside"), "kept");
  // out.qset and occupied.qset are the two entries; a third would be a temporary file that the
  // failed write left behind.
  EXPECT_EQ(entries(), 2u);
}

}  // namespace
}  // namespace quillomat
