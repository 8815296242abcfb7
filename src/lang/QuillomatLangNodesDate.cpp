#include "lang/QuillomatLangNodesDate.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <absl/time/time.h>
#include <fmt/format.h>
#include <unicode/dtptngen.h>
#include <unicode/simpletz.h>
#include <unicode/smpdtfmt.h>

#include "foundation/Logger.h"
#include "foundation/StringUtils.h"
#include "foundation/StringUtilsCase.h"
#include "lang/QuillomatLangContext.h"

namespace quillomat::internal {

QuillomatRefDate::QuillomatRefDate(std::string format, std::string time_format,
                                   bool has_no_prefixed_zeros, std::int32_t difference)
    : format(std::move(format)),
      time_format(std::move(time_format)),
      has_no_prefixed_zeros(has_no_prefixed_zeros),
      difference(difference) {}
std::string QuillomatRefDate::to_text() const { return format; }

QuillomatICURefDate::QuillomatICURefDate(std::string format, std::string skeleton)
    : format(std::move(format)), skeleton(std::move(skeleton)) {}
std::string QuillomatICURefDate::to_text() const { return format; }

QuillomatTimeZone::QuillomatTimeZone(std::string format) : format(std::move(format)) {}
std::string QuillomatTimeZone::to_text() const { return format; }

QuillomatLangDateBundle::QuillomatLangDateBundle(std::string text, lang_node_ptr inner)
    : text(std::move(text)), inner(std::move(inner)) {}
bool QuillomatLangDateBundle::can_evaluate(const QuillomatLangEvaluationContext& context) const {
  return inner && inner->can_evaluate(context);
}
std::string QuillomatLangDateBundle::to_text() const { return text; }
bool QuillomatLangDateBundle::is_valid_for(std::uint8_t platform) const {
  return is_valid_lang_platform(platform) && is_absent_or_valid_for(inner, platform);
}

QuillomatLangCodeBundle::QuillomatLangCodeBundle(std::string text, lang_node_ptr inner)
    : text(std::move(text)), inner(std::move(inner)) {}
bool QuillomatLangCodeBundle::can_evaluate(const QuillomatLangEvaluationContext& context) const {
  return inner && inner->can_evaluate(context);
}
std::string QuillomatLangCodeBundle::to_text() const { return text; }
bool QuillomatLangCodeBundle::is_valid_for(std::uint8_t platform) const {
  return is_valid_lang_platform(platform) && is_absent_or_valid_for(inner, platform);
}

namespace {

QuillomatLangEvaluationResult plain_output(QuillomatLangEvaluationContext& context,
                                           std::string text) {
  context.output_position += text.size();
  return {context.uuid, std::move(text)};
}

absl::Time reference_instant(const QuillomatLangEvaluationContext& context) {
  // Whole seconds, rounded toward the past like the reference time itself.
  const std::int64_t ticks = to_ticks(get_reference_date_time(context));
  std::int64_t seconds = ticks / ticks_per_second;
  if (ticks % ticks_per_second < 0) --seconds;
  return absl::FromUnixSeconds(seconds);
}

std::int64_t decimal_value(std::string_view digits) {
  std::int64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') break;
    value = std::min<std::int64_t>(value * 10 + (c - '0'), 1'000'000);
  }
  return value;
}

// "+05:30" as "+5h30m", "+01:00" as "+1h".
std::string offset_in_hours_and_minutes(std::string_view text) {
  if (text.empty()) return {};
  std::string out(1, text.front());
  const std::string_view rest = text.substr(1);
  const std::size_t colon = rest.find(':');
  const std::int64_t hours = decimal_value(rest.substr(0, colon));
  const std::int64_t minutes =
      colon == std::string_view::npos ? 0 : decimal_value(rest.substr(colon + 1));
  out += fmt::format("{}h", hours);
  if (minutes >= 1) out += fmt::format("{:02}m", minutes);
  return out;
}

// "+0530" as "+5.5", "+0000" as "+0".
std::string offset_in_decimal_hours(std::string_view text) {
  if (text.empty()) return {};
  std::string out(1, text.front());
  const std::string_view rest = text.substr(1);
  const double hours = static_cast<double>(decimal_value(rest.substr(0, 2))) +
                       static_cast<double>(decimal_value(rest.substr(std::min<std::size_t>(2, rest.size())))) / 60.0;
  out += fmt::format("{:.17g}", hours);
  return out;
}

std::string without_leading_zeros(const std::string& text) {
  const std::size_t first = text.find_first_not_of('0');
  if (first == std::string::npos) return text.empty() ? text : "0";  // hour 0 prints "0"
  return text.substr(first);
}

// A signed 32-bit integer, written with an optional sign and digits only.
std::optional<std::int64_t> whole_number(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  if (i == text.size()) return std::nullopt;
  std::int64_t value = 0;
  for (std::size_t k = i; k < text.size(); ++k) {
    if (text[k] < '0' || text[k] > '9') return std::nullopt;
    value = value * 10 + (text[k] - '0');
    if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  }
  return text.front() == '-' ? -value : value;
}

std::string icu_error_name(UErrorCode status) { return u_errorName(status); }

// The reference zone as ICU sees it: a fixed offset of the zone at that instant, so that month
// and weekday names belong to the same local date as the numeric markers.
std::unique_ptr<icu::TimeZone> icu_reference_zone(const absl::TimeZone& zone, absl::Time instant) {
  const int offset_seconds = zone.At(instant).offset;
  return std::make_unique<icu::SimpleTimeZone>(offset_seconds * 1000,
                                               icu::UnicodeString::fromUTF8("reference"));
}

}  // namespace

QuillomatLangEvaluationResult QuillomatRefDate::evaluate(
    QuillomatLangEvaluationContext& context) const {
  const absl::TimeZone zone = get_reference_time_zone(context);
  std::string text = absl::FormatTime(time_format, reference_instant(context), zone);
  if (has_no_prefixed_zeros) {
    text = without_leading_zeros(text);
    if (time_format.find('z') != std::string::npos) {
      text = time_format.find("%Ez") != std::string::npos ? offset_in_hours_and_minutes(text)
                                                          : offset_in_decimal_hours(text);
    }
  }
  if (difference != 0 && parse_double(text)) {
    if (const auto number = whole_number(text)) text = fmt::format("{}", *number + difference);
  }
  if (format == "{a}") text = utf8_case_map(text, case_mapping::lower);
  return plain_output(context, std::move(text));
}
QuillomatLangEvaluationResult QuillomatRefDate::to_unevaluated_text(
    QuillomatLangEvaluationContext& context) const {
  return plain_output(context, format);
}

QuillomatLangEvaluationResult QuillomatICURefDate::evaluate(
    QuillomatLangEvaluationContext& context) const {
  const icu::Locale language = get_date_language(context);
  const absl::Time instant = reference_instant(context);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::DateTimePatternGenerator> generator(
      icu::DateTimePatternGenerator::createInstance(language, status));
  if (U_FAILURE(status) || !generator) {
    QLOG_WARN("pattern generator creation failed: {}", icu_error_name(status));
    return plain_output(context, {});
  }
  const icu::UnicodeString pattern =
      generator->getBestPattern(icu::UnicodeString::fromUTF8(skeleton), status);
  if (U_FAILURE(status)) {
    QLOG_WARN("best pattern creation failed: {}", icu_error_name(status));
    return plain_output(context, {});
  }
  icu::SimpleDateFormat formatter(pattern, language, status);
  if (U_FAILURE(status)) {
    QLOG_WARN("formatter creation failed: {}", icu_error_name(status));
    return plain_output(context, {});
  }
  formatter.adoptTimeZone(icu_reference_zone(get_reference_time_zone(context), instant).release());
  icu::UnicodeString formatted;
  icu::FieldPosition position;
  formatter.format(static_cast<UDate>(absl::ToUnixMillis(instant)), formatted, position, status);
  if (U_FAILURE(status)) {
    QLOG_WARN("date formatting failed: {}", icu_error_name(status));
    return plain_output(context, {});
  }
  std::string text;
  formatted.toUTF8String(text);
  return plain_output(context, std::move(text));
}
QuillomatLangEvaluationResult QuillomatICURefDate::to_unevaluated_text(
    QuillomatLangEvaluationContext& context) const {
  return plain_output(context, format);
}

QuillomatLangEvaluationResult QuillomatTimeZone::evaluate(
    QuillomatLangEvaluationContext& context) const {
  return plain_output(context, absl::FormatTime("%Z", reference_instant(context),
                                                get_reference_time_zone(context)));
}
QuillomatLangEvaluationResult QuillomatTimeZone::to_unevaluated_text(
    QuillomatLangEvaluationContext& context) const {
  return plain_output(context, format);
}

namespace {

// Date variables set inside a bundle apply to its content only: the predefined entries of the
// updated variables are put back as they were when the scope ends.
class date_variable_scope {
 public:
  explicit date_variable_scope(QuillomatLangEvaluationContext& context) : context_(context) {
    for (const auto& entry : context_.updated_variables)
      if (entry.first.first == predefined_scope) saved_.push_back(entry);
  }
  ~date_variable_scope() {
    auto& updated = context_.updated_variables;
    boost::unordered::erase_if(updated,
                               [](const auto& entry) { return entry.first.first == predefined_scope; });
    for (auto& entry : saved_) updated.insert(std::move(entry));
  }
  date_variable_scope(const date_variable_scope&) = delete;
  date_variable_scope& operator=(const date_variable_scope&) = delete;

 private:
  QuillomatLangEvaluationContext& context_;
  std::vector<std::pair<variable_key, std::string>> saved_;
};

}  // namespace

QuillomatLangEvaluationResult QuillomatLangDateBundle::evaluate(
    QuillomatLangEvaluationContext& context) const {
  date_variable_scope scope(context);
  if (!inner) return {context.uuid, {}};
  return inner->evaluate(context);
}
QuillomatLangEvaluationResult QuillomatLangDateBundle::to_unevaluated_text(
    QuillomatLangEvaluationContext& context) const {
  date_variable_scope scope(context);
  if (!inner) return {context.uuid, {}};
  return inner->to_unevaluated_text(context);
}

QuillomatLangEvaluationResult QuillomatLangCodeBundle::evaluate(
    QuillomatLangEvaluationContext& context) const {
  if (!inner) return {context.uuid, {}};
  return inner->evaluate(context);
}
QuillomatLangEvaluationResult QuillomatLangCodeBundle::to_unevaluated_text(
    QuillomatLangEvaluationContext& context) const {
  if (!inner) return {context.uuid, {}};
  return inner->to_unevaluated_text(context);
}

}  // namespace quillomat::internal
