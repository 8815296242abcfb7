#pragma once
// Calls of the exported C interface with its two-call protocol.

#include <cstddef>
#include <string>

namespace quillomat::test {

// A text export of one text argument: the size query, then the call with a buffer of that size.
inline std::string call_text(std::size_t (*get)(const char*, char*, std::size_t), const std::string& arg) {
  std::string text(get(arg.c_str(), nullptr, 0), '\0');
  get(arg.c_str(), text.data(), text.size());
  if (!text.empty()) text.pop_back();
  return text;
}

}  // namespace quillomat::test
