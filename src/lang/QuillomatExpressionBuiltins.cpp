/*
 * Holds the table of functions that the expression language itself provides and looks names up in
 * it. The first lookup builds the table and sorts it by name; later lookups lower-case the wanted
 * name and run a binary search. An entry pairs a name with its argument limits and a plain
 * function over an array of doubles, which the evaluator calls with a pointer into its value
 * stack. The entries if, mand and mor carry no function, because their kind tells the caller to
 * handle them itself.
 */
#include "lang/QuillomatExpressionBuiltins.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

namespace quillomat::internal {

namespace {

using builtin = QuillomatExpressionBuiltin;
using kind = builtin::call_kind;

constexpr double pi = std::numbers::pi;

// NaN compares unequal to zero, so it counts as true: not(NaN) gives 0.
bool is_true(double v) { return v != 0.0; }

// The half is added away from zero before the cut: 2.5 gives floor(3.0) = 3 and -2.5 gives
// ceil(-3.0) = -3.
double round_half_away(double v) { return v < 0.0 ? std::ceil(v - 0.5) : std::floor(v + 0.5); }

// Places are clamped to 0..16.
double round_to_places(double v, double places) {
  static constexpr std::array<double, 17> pow10 = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7, 1e8,
                                                   1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16};
  const double floor_places = std::floor(places);
  // NaN needs its own test, because std::clamp would pass it through and converting NaN to int is
  // undefined. It counts as 0 places. The clamp keeps the index inside the 17 powers, and 1.9
  // places work as 1.
  const int index = std::isnan(floor_places) ? 0 : static_cast<int>(std::clamp(floor_places, 0.0, 16.0));
  const double p10 = pow10[static_cast<std::size_t>(index)];
  // For 1.25 and one place, 12.5 + 0.5 gives 13 and so 1.3; -1.25 gives -1.3.
  return v < 0.0 ? std::ceil(v * p10 - 0.5) / p10 : std::floor(v * p10 + 0.5) / p10;
}

// Equal within a relative 1e-10.
bool nearly_equal(double a, double b) {
  const double epsilon = 1e-10;
  // The 1.0 under the scale makes the tolerance absolute for small operands: 0 and 5e-11 are
  // equal, while around 1e6 a difference of about 1e-4 still passes. With a NaN on either side the
  // comparison is false.
  return std::abs(a - b) <= std::max(1.0, std::max(std::abs(a), std::abs(b))) * epsilon;
}

// The lambda captures nothing, so it converts to the plain function pointer of an entry. It
// ignores the count, so use it only where the minimum and maximum are both 1, and the binary form
// where both are 2.
#define QX_UNARY(expr) [](const double* a, std::size_t) -> double { const double x = a[0]; return (expr); }
#define QX_BINARY(expr) \
  [](const double* a, std::size_t) -> double { const double x = a[0], y = a[1]; return (expr); }

std::vector<builtin> make_builtins() {
  // The two numbers are the least and the greatest argument count, with 0 as greatest for no
  // limit. The functions read their arguments without checking the count, so the caller must have
  // enforced these limits.
  std::vector<builtin> table = {
      {"abs", kind::values, 1, 1, QX_UNARY(std::abs(x))},
      {"acos", kind::values, 1, 1, QX_UNARY(std::acos(x))},
      {"acosh", kind::values, 1, 1, QX_UNARY(std::acosh(x))},
      {"asin", kind::values, 1, 1, QX_UNARY(std::asin(x))},
      {"asinh", kind::values, 1, 1, QX_UNARY(std::asinh(x))},
      {"atan", kind::values, 1, 1, QX_UNARY(std::atan(x))},
      {"atan2", kind::values, 2, 2, QX_BINARY(std::atan2(x, y))},
      {"atanh", kind::values, 1, 1, QX_UNARY(std::atanh(x))},
      {"avg", kind::values, 1, 0,
       [](const double* a, std::size_t n) -> double {
         double sum = 0.0;
         for (std::size_t i = 0; i < n; ++i) sum += a[i];
         // The minimum of one argument keeps this divisor from being zero.
         return sum / static_cast<double>(n);
       }},
      {"ceil", kind::values, 1, 1, QX_UNARY(std::ceil(x))},
      {"clamp", kind::values, 3, 3,
       [](const double* a, std::size_t) -> double {
         // The order is low, value, high: clamp(0, 5, 3) gives 3. The low end is tested first, so
         // it wins when the ends are swapped: clamp(10, 5, 1) gives 10.
         return a[1] < a[0] ? a[0] : (a[1] > a[2] ? a[2] : a[1]);
       }},
      {"cos", kind::values, 1, 1, QX_UNARY(std::cos(x))},
      {"cosh", kind::values, 1, 1, QX_UNARY(std::cosh(x))},
      {"cot", kind::values, 1, 1, QX_UNARY(1.0 / std::tan(x))},
      {"csc", kind::values, 1, 1, QX_UNARY(1.0 / std::sin(x))},
      {"deg2grad", kind::values, 1, 1, QX_UNARY(x * 10.0 / 9.0)},
      {"deg2rad", kind::values, 1, 1, QX_UNARY(x * pi / 180.0)},
      {"equal", kind::values, 2, 2, QX_BINARY(nearly_equal(x, y) ? 1.0 : 0.0)},
      {"erf", kind::values, 1, 1, QX_UNARY(std::erf(x))},
      {"erfc", kind::values, 1, 1, QX_UNARY(std::erfc(x))},
      {"exp", kind::values, 1, 1, QX_UNARY(std::exp(x))},
      {"expm1", kind::values, 1, 1, QX_UNARY(std::expm1(x))},
      {"floor", kind::values, 1, 1, QX_UNARY(std::floor(x))},
      {"frac", kind::values, 1, 1, QX_UNARY(x - std::trunc(x))},
      {"grad2deg", kind::values, 1, 1, QX_UNARY(x * 9.0 / 10.0)},
      {"hypot", kind::values, 2, 2, QX_BINARY(std::hypot(x, y))},
      {"iclamp", kind::values, 3, 3,
       [](const double* a, std::size_t) -> double {
         // Outside the range the value stays; inside it goes to the nearer end.
         if (a[1] <= a[0] || a[1] >= a[2]) return a[1];
         // iclamp(0, 4, 10) gives 0, since 4 is less than 6. A tie goes to the upper end:
         // iclamp(0, 5, 10) gives 10.
         return (a[1] - a[0]) < (a[2] - a[1]) ? a[0] : a[2];
       }},
      {"if", kind::conditional, 3, 3, nullptr},
      {"inrange", kind::values, 3, 3,
       [](const double* a, std::size_t) -> double { return a[0] <= a[1] && a[1] <= a[2] ? 1.0 : 0.0; }},
      {"log", kind::values, 1, 1, QX_UNARY(std::log(x))},
      {"log10", kind::values, 1, 1, QX_UNARY(std::log10(x))},
      {"log1p", kind::values, 1, 1, QX_UNARY(std::log1p(x))},
      {"log2", kind::values, 1, 1, QX_UNARY(std::log2(x))},
      {"logn", kind::values, 2, 2, QX_BINARY(std::log(x) / std::log(y))},
      {"mand", kind::all, 1, 0, nullptr},
      {"max", kind::values, 1, 0,
       [](const double* a, std::size_t n) -> double {
         double m = a[0];
         // A NaN after the first argument loses the comparison and is skipped, but a NaN in first
         // place stays to the end. The min function behaves alike.
         for (std::size_t i = 1; i < n; ++i) m = std::max(m, a[i]);
         return m;
       }},
      {"min", kind::values, 1, 0,
       [](const double* a, std::size_t n) -> double {
         double m = a[0];
         for (std::size_t i = 1; i < n; ++i) m = std::min(m, a[i]);
         return m;
       }},
      {"mor", kind::any, 1, 0, nullptr},
      {"mul", kind::values, 1, 0,
       [](const double* a, std::size_t n) -> double {
         double product = 1.0;
         for (std::size_t i = 0; i < n; ++i) product *= a[i];
         return product;
       }},
      {"ncdf", kind::values, 1, 1, QX_UNARY(0.5 * std::erfc(-x / std::numbers::sqrt2))},
      {"neg", kind::values, 1, 1, QX_UNARY(-x)},
      {"not", kind::values, 1, 1, QX_UNARY(is_true(x) ? 0.0 : 1.0)},
      {"not_equal", kind::values, 2, 2, QX_BINARY(nearly_equal(x, y) ? 0.0 : 1.0)},
      {"pos", kind::values, 1, 1, QX_UNARY(+x)},
      {"pow", kind::values, 2, 2, QX_BINARY(std::pow(x, y))},
      {"rad2deg", kind::values, 1, 1, QX_UNARY(x * 180.0 / pi)},
      {"root", kind::values, 2, 2, QX_BINARY(std::pow(x, 1.0 / y))},
      {"round", kind::values, 1, 1, QX_UNARY(round_half_away(x))},
      {"roundn", kind::values, 2, 2, QX_BINARY(round_to_places(x, y))},
      {"sec", kind::values, 1, 1, QX_UNARY(1.0 / std::cos(x))},
      {"sgn", kind::values, 1, 1, QX_UNARY(x > 0.0 ? 1.0 : (x < 0.0 ? -1.0 : 0.0))},
      {"sin", kind::values, 1, 1, QX_UNARY(std::sin(x))},
      {"sinc", kind::values, 1, 1, QX_UNARY(std::abs(x) >= 1e-10 ? std::sin(x) / x : 1.0)},
      {"sinh", kind::values, 1, 1, QX_UNARY(std::sinh(x))},
      {"sqrt", kind::values, 1, 1, QX_UNARY(std::sqrt(x))},
      {"sum", kind::values, 1, 0,
       [](const double* a, std::size_t n) -> double {
         double sum = 0.0;
         for (std::size_t i = 0; i < n; ++i) sum += a[i];
         return sum;
       }},
      {"tan", kind::values, 1, 1, QX_UNARY(std::tan(x))},
      {"tanh", kind::values, 1, 1, QX_UNARY(std::tanh(x))},
      {"trunc", kind::values, 1, 1, QX_UNARY(std::trunc(x))},
  };
  // The lookup's binary search needs this order, so a new entry may stand anywhere in the list
  // above.
  std::sort(table.begin(), table.end(),
            [](const builtin& a, const builtin& b) { return a.name < b.name; });
  return table;
}

#undef QX_UNARY
#undef QX_BINARY

}  // namespace

const QuillomatExpressionBuiltin* find_expression_builtin(std::string_view name) {
  // Built once, on the first call, and not changed afterwards, so the returned pointers stay valid
  // and a compiled program can keep them as callees.
  static const std::vector<builtin> table = make_builtins();
  std::array<char, 16> buffer;
  // A table name longer than the buffer could not be found; raise the size before adding one.
  if (name.size() > buffer.size()) return nullptr;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    buffer[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const std::string_view lower(buffer.data(), name.size());
  const auto it = std::lower_bound(table.begin(), table.end(), lower,
                                   [](const builtin& b, std::string_view n) { return b.name < n; });
  // lower_bound gives the first name not less than the wanted one, so equality is still to be
  // tested: an empty name lands on "abs" and yields null.
  return it != table.end() && it->name == lower ? &*it : nullptr;
}

}  // namespace quillomat::internal
