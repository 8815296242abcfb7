/*
 * Looks for two "kB" lines in the kernel's status text and turns them into bytes. Reading the text
 * is kept apart from parsing it, so the parser can run on any text in that layout. A missing file,
 * key or number ends as a figure of 0, not as an error.
 */
#include "platform/ProcessMemory.h"

#include <malloc.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>

namespace quillomat::platform {

namespace {

// The value of a "Key: <number> kB" line in bytes, or 0.
std::uint64_t kib_field(std::string_view status, std::string_view key) {
  std::size_t pos = 0;
  while (pos < status.size()) {
    std::size_t end = status.find('\n', pos);
    if (end == std::string_view::npos) end = status.size();
    std::string_view line = status.substr(pos, end - pos);
    pos = end + 1;
    // The colon must come right after the key, so a longer key that merely starts with it is
    // passed over; the size test keeps line[key.size()] in range.
    if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ':') continue;
    std::size_t digits = line.find_first_of("0123456789", key.size() + 1);
    if (digits == std::string_view::npos) return 0;
    std::uint64_t kib = 0;
    auto [ptr, ec] = std::from_chars(line.data() + digits, line.data() + line.size(), kib);
    // from_chars reports an overflow through ec, and the second test keeps the multiplication from
    // wrapping. 1234 kB gives 1263616.
    if (ec != std::errc{} || kib > std::numeric_limits<std::uint64_t>::max() / 1024) return 0;
    return kib * 1024;
  }
  return 0;
}

}  // namespace

process_memory parse_process_status(std::string_view status) {
  return {kib_field(status, "VmRSS"), kib_field(status, "VmHWM")};
}

void release_free_heap_memory() { malloc_trim(0); }

process_memory read_process_memory() {
  std::ifstream in("/proc/self/status", std::ios::binary);
  if (!in) return {};
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return parse_process_status(text);
}

}  // namespace quillomat::platform
