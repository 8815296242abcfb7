/*
 * Reads an import file under a size limit, decodes its bytes to UTF-8, and prepares what is taken
 * from it: compressed expansions, script marker checks and a set name. read_import_text_file
 * chains reading and decoding. No state is kept between calls. Failures are thrown as
 * QuillomatImportError, while an oversized expansion comes back as a reason, so that only its item
 * need be skipped.
 */
#include "import/QuillomatImportItems.h"

#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "foundation/StringUtilsBytes.h"
#include "foundation/StringUtilsUtf8.h"

namespace quillomat::internal {

std::string read_import_file_bytes(const std::filesystem::path& path, std::uintmax_t max_size) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) throw QuillomatImportError("unable to open file");
  // Tested before the buffer is allocated; a file of exactly max_size bytes passes.
  if (size > max_size) throw QuillomatImportError("file too large");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw QuillomatImportError("unable to open file");
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // If the file shrank since its size was taken, the unread zero padding is cut off here.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  // A file that grew since its size was taken is read no further than the limit.
  if (in && in.peek() != std::char_traits<char>::eof()) throw QuillomatImportError("file too large");
  if (in.bad()) throw QuillomatImportError("unable to read file");
  return bytes;
}

namespace {

// Whether some multi-byte UTF-8 sequence is well-formed in the bytes.
bool holds_valid_multibyte_sequence(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    // 0xC0 and 0xC1 are no lead bytes, as they could only start overlong forms. Latin-1 "caf\xE9"
    // asks for 3 bytes at index 3 of 4, so it holds no sequence.
    std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
    if (length == 0 || i + length > bytes.size()) continue;
    if (is_valid_utf8(bytes.substr(i, length))) return true;
  }
  return false;
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size() + bytes.size() / 8);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      text.push_back(c);
    } else {
      // 0xE9 becomes 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
      text.push_back(static_cast<char>(0xC0 | (b >> 6)));
      text.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return text;
}

std::string utf16_bytes_to_utf8(std::string_view bytes, bool big_endian) {
  std::u16string units(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    // Little-endian bytes E9 00 give hi 0x00 and lo 0xE9, the unit 0x00E9.
    const auto hi = static_cast<unsigned char>(bytes[2 * i + (big_endian ? 0 : 1)]);
    const auto lo = static_cast<unsigned char>(bytes[2 * i + (big_endian ? 1 : 0)]);
    units[i] = static_cast<char16_t>((hi << 8) | lo);
  }
  std::string text = utf16_to_utf8(units);
  // Empty text from some units means the conversion failed; a file of only the mark has no units
  // and passes.
  if (text.empty() && !units.empty()) throw QuillomatImportError("file is not valid UTF-16");
  return text;
}

}  // namespace

std::string decode_import_text(std::string bytes) {
  const std::string_view view = bytes;
  if (view.starts_with("\xEF\xBB\xBF")) return bytes.substr(3);
  if (view.starts_with("\xFF\xFE")) return utf16_bytes_to_utf8(view.substr(2), false);
  if (view.starts_with("\xFE\xFF")) return utf16_bytes_to_utf8(view.substr(2), true);
  // One valid sequence rules out Latin-1, since converting would encode the good characters twice.
  if (is_valid_utf8(view) || holds_valid_multibyte_sequence(view)) return bytes;
  return latin1_to_utf8(view);
}

std::string read_import_text_file(const std::filesystem::path& path, std::uintmax_t max_size) {
  return decode_import_text(read_import_file_bytes(path, max_size));
}

compressed_expansion compress_import_expansion(std::string_view expansion, std::size_t limit) {
  compressed_expansion result;
  result.frame = zstd_compress(expansion);
  if (result.frame.empty() && !expansion.empty()) throw QuillomatImportError("compressing an expansion failed");
  // The limit applies to the compressed frame, and a frame of exactly that size fits.
  if (result.frame.size() > limit) {
    result.too_large_reason =
        fmt::format("expansion too large to store ({} bytes compressed, limit {}); likely an embedded image",
                    result.frame.size(), limit);
    result.frame.clear();
  }
  return result;
}

bool has_inline_script_marker(std::string_view text) {
  static constexpr std::string_view languages[] = {"Python", "Swift", "Ruby", "AppleScript",
                                                   "JavaScript", "Shell", "Perl", "PHP"};
  for (std::size_t at = text.find("{/"); at != std::string_view::npos; at = text.find("{/", at + 2)) {
    const std::string_view rest = text.substr(at + 2);
    for (const auto language : languages) {
      if (!rest.starts_with(language)) continue;
      const std::string_view after = rest.substr(language.size());
      // The name must end here: "{/Shell}" matches, "{/Shellfish}" does not.
      if (after.empty() || after[0] == '}' || after[0] == ' ' || after[0] == '\n' || after[0] == '\t' ||
          after[0] == '\r')
        return true;
    }
  }
  return false;
}

std::string file_stem_utf8(const std::filesystem::path& path) {
  // Only the last extension goes: "my.rules.csv" gives "my.rules".
  const auto stem = path.filename().stem().u8string();
  return {reinterpret_cast<const char*>(stem.data()), stem.size()};
}

}  // namespace quillomat::internal
