// The result formats of calculations.

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "foundation/Logger.h"
#include "lang/QuillomatExpression.h"

namespace quillomat::internal {

namespace {

// "{:.12f}", or "{:.12e}" above 10^12, without trailing zeros and point: 5, 0.333333333333,
// 1e+13, inf.
std::string general_text(double value) {
  // Twelve decimals also bound what is visible: 1e-13 becomes "0".
  std::string text = value > 1e12 ? fmt::format("{:.12e}", value) : fmt::format("{:.12f}", value);
  const std::size_t exponent_begin = text.find_first_of("e+");
  std::string exponent;
  // The exponent is set aside so that its own zeros survive the trimming: 1e20 splits into
  // "1.000000000000" and "e+20".
  if (exponent_begin != std::string::npos) {
    exponent = text.substr(exponent_begin);
    text.erase(exponent_begin);
  }
  // Text without a point, such as "inf" or "nan", skips the trimming. For "5.000000000000" the
  // last character that is no zero is the point, which leaves "5." and then "5".
  if (text.find('.') != std::string::npos) {
    const std::size_t last = text.find_last_not_of('0');
    text.erase(last + 1);
    if (!text.empty() && text.back() == '.') text.pop_back();
  }
  return text + exponent;
}

// Rounded half away from zero; nothing outside the 32-bit range.
std::optional<std::int32_t> rounded_int32(double value) {
  const double rounded = std::round(value);
  // Written as a negated range test so that NaN is refused too. The test follows the rounding:
  // 2147483647.4 still fits, 2147483647.5 does not. Converting a value outside the range would be
  // undefined.
  if (!(rounded >= -2147483648.0 && rounded <= 2147483647.0)) {
    QLOG_DEBUG("calculation result {} does not fit into 32 bits", value);
    return std::nullopt;
  }
  return static_cast<std::int32_t>(rounded);
}

}  // namespace

std::string format_calculation_result(double value, calculation_format format,
                                      std::string_view custom_format) {
  switch (format) {
    case calculation_format::none:
      // The nested call goes to the custom case, which does not come back here, so the recursion
      // is one level deep.
      if (!custom_format.empty()) return format_calculation_result(value, calculation_format::custom, custom_format);
      return general_text(value);
    case calculation_format::general: return general_text(value);
    case calculation_format::fixed2: return fmt::format("{:.2f}", value);
    case calculation_format::fixed3: return fmt::format("{:.3f}", value);
    case calculation_format::fixed6: return fmt::format("{:.6f}", value);
    case calculation_format::scientific3: return fmt::format("{:.3e}", value);
    case calculation_format::scientific6: return fmt::format("{:.6e}", value);
    case calculation_format::custom:
      if (custom_format.empty()) return general_text(value);
      try {
        // The format string is known only at run time, so fmt checks it then and throws when it is
        // malformed. The caller gets an empty string and the log a warning. For example, "{:.1f}
        // kg" turns 2.5 into "2.5 kg".
        return fmt::format(fmt::runtime(custom_format), value);
      } catch (const fmt::format_error& e) {
        QLOG_WARN("invalid calculation format '{}': {}", custom_format, e.what());
        return {};
      }
    case calculation_format::integer:
    case calculation_format::binary:
    case calculation_format::hexadecimal:
    case calculation_format::roman: {
      // These formats share the rounding: 254.6 becomes 255 and prints as "FF" in hexadecimal.
      // Negative values keep a minus sign, so -5 in binary is "-101".
      const auto integer = rounded_int32(value);
      if (!integer) return {};
      if (format == calculation_format::integer) return fmt::format("{:d}", *integer);
      if (format == calculation_format::binary) return fmt::format("{:b}", *integer);
      if (format == calculation_format::hexadecimal) return fmt::format("{:X}", *integer);
      return to_roman_numeral(*integer);
    }
  }
  return {};
}

std::string_view calculation_format_name(calculation_format format) {
  static constexpr std::array<std::string_view, 12> names = {
      "",           "General",       "Integer",       "Fixed(2)", "Fixed(3)",    "Fixed(6)",
      "Scientific(3)", "Scientific(6)", "Binary", "Hexadecimal", "Roman", "Custom"};
  // The numeric value of the enumerator is the index, so the names must stay in the order of the
  // enumeration. A value past the end gives an empty name, as does the first entry.
  const auto index = static_cast<std::size_t>(format);
  return index < names.size() ? names[index] : std::string_view();
}

std::string to_roman_numeral(std::int32_t value) {
  if (value < 1 || value > 3999) return {};
  // Falling order, with the subtractive pairs as entries of their own, is what makes the greedy
  // loop right: 1994 takes M, CM, XC and IV, giving "MCMXCIV".
  static constexpr std::array<std::pair<int, std::string_view>, 13> numerals = {{
      {1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"}, {100, "C"}, {90, "XC"}, {50, "L"},
      {40, "XL"}, {10, "X"}, {9, "IX"}, {5, "V"}, {4, "IV"}, {1, "I"},
  }};
  std::string text;
  int rest = value;
  for (const auto& [amount, letters] : numerals) {
    while (rest >= amount) {
      text += letters;
      rest -= amount;
    }
  }
  return text;
}

}  // namespace quillomat::internal
