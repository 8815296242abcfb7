#pragma once
// The functions that belong to the expression language itself (not to a symbol table).

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quillomat::internal {

struct QuillomatExpressionBuiltin {
  enum class call_kind : std::uint8_t {
    values,       // call with every argument evaluated
    conditional,  // if(c, a, b): only the branch taken
    all,          // mand: true while every argument is, left to right
    any,          // mor
  };
  std::string_view name;  // lower case
  call_kind kind;
  std::uint8_t min_arguments;
  std::uint8_t max_arguments;  // 0: no limit
  double (*call)(const double* arguments, std::size_t count);
};

// Case-insensitive; null when the name is no built-in function.
const QuillomatExpressionBuiltin* find_expression_builtin(std::string_view name);

}  // namespace quillomat::internal
