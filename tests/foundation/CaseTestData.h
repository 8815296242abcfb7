#pragma once
// Inputs of the case, normalisation, word boundary and comparison tests.

#include <cstddef>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "support/TextSupport.h"

namespace quillomat::test {

inline std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Space-separated hexadecimal code points, as the conformance files write them.
inline std::string from_hex_list(std::string_view list) {
  std::string out;
  std::istringstream in{std::string(list)};
  std::string item;
  while (in >> item) out += u8(char32_t(std::stoul(item, nullptr, 16)));
  return out;
}

inline const std::string sigma = u8(0x3A3);
inline const std::string iota_dialytika_tonos = u8(0x390);  // grows most in upper case and folding
inline const std::string replacement = "\xEF\xBF\xBD";

// Opens a conformance file of Debian's unicode-data, compressed or not.
inline std::unique_ptr<std::istream> open_unicode_file(const std::string& path) {
  if (auto plain = std::make_unique<std::ifstream>(path); *plain) return plain;
  const std::string bz2 = path + ".bz2";
  if (!std::ifstream(bz2)) return nullptr;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(("bzip2 -dc '" + bz2 + "'").c_str(), "r"),
                                             pclose);
  if (!pipe) return nullptr;
  std::string content;
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe.get())) > 0;) content.append(buf, n);
  if (content.empty()) return nullptr;
  return std::make_unique<std::istringstream>(std::move(content));
}

}  // namespace quillomat::test
