/*
 * Fills printf-like templates with typed arguments and checks which argument types a template
 * expects. Both public functions walk the text and hand each "%" to `readConversion`;
 * `ZQFormatString` then picks an argument and lets `render` turn it into text through a number
 * formatter, plain or locale-aware. They differ on conversions that can't be read: formatting
 * copies them through as text, while `ZQFormatSignature` rejects the whole template.
 */
#include "ZQFanFormat.h"

#include <unicode/locid.h>
#include <unicode/numberformatter.h>

#include <charconv>
#include <cmath>
#include <map>
#include <mutex>

namespace {

struct Conversion {
  std::size_t length = 0;        // characters from the "%" through the conversion letter
  int position = 0;              // 1-based when positional, else 0
  char type = 0;                 // '@', 'd', 'f', '%'; 0 when not understood
  int precision = -1;            // for 'f'
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads the conversion that starts at format[at] == '%'.
Conversion readConversion(std::string_view format, std::size_t at) {
  Conversion conversion;
  std::size_t i = at + 1;
  // Type 0 with length 1 covers just the "%" itself. The caller tells failure by the type alone,
  // as `position` and `precision` may already be filled in.
  auto fail = [&] {
    conversion.type = 0;
    conversion.length = 1;
    return conversion;
  };
  if (i < format.size() && format[i] == '%') {
    conversion.type = '%';
    conversion.length = 2;
    return conversion;
  }
  // Optional "N$" position.
  std::size_t digits = i;
  while (digits < format.size() && isDigit(format[digits])) ++digits;
  // Digits count as a position only when "$" follows. In "%5d" nothing is consumed, the 5 is then
  // taken for the conversion letter, and the read fails, so field widths aren't supported.
  if (digits > i && digits < format.size() && format[digits] == '$') {
    int position = 0;
    const auto [end, error] = std::from_chars(format.data() + i, format.data() + digits, position);
    // The cap of 64 also bounds the vector that `ZQFormatSignature` grows to fit a position; a
    // number too large for int fails through `error`.
    if (error != std::errc() || end != format.data() + digits || position < 1 || position > 64) return fail();
    conversion.position = position;
    i = digits + 1;
  }
  // Optional ".N" precision (doubles only).
  if (i < format.size() && format[i] == '.') {
    std::size_t end = i + 1;
    while (end < format.size() && isDigit(format[end])) ++end;
    // One or two digits are required, so "%.f" and "%.100f" fail, and stoi below can't throw on at
    // most 99.
    if (end == i + 1 || end - (i + 1) > 2) return fail();
    conversion.precision = std::stoi(std::string(format.substr(i + 1, end - i - 1)));
    i = end;
  }
  // Optional length.
  std::size_t lengthStart = i;
  while (i < format.size() && (format[i] == 'l' || format[i] == 'q' || format[i] == 'z')) ++i;
  const std::string_view length = format.substr(lengthStart, i - lengthStart);
  // The length is checked and then dropped, because integers arrive as 64-bit values whatever the
  // template says.
  if (!(length.empty() || length == "l" || length == "ll" || length == "q" || length == "z")) return fail();
  if (i >= format.size()) return fail();
  const char letter = format[i];
  if (letter == '@' && length.empty() && conversion.precision < 0) conversion.type = '@';
  else if ((letter == 'd' || letter == 'i' || letter == 'u') && conversion.precision < 0) conversion.type = 'd';
  else if (letter == 'f' && length.empty()) conversion.type = 'f';
  else return fail();
  if (conversion.type == 'f' && conversion.precision < 0) conversion.precision = 6;
  // Counts from the "%" through the letter: "%2$.1f" gives 6.
  conversion.length = i + 1 - at;
  return conversion;
}

// Rounds ties to even, 2.5 to 2 and 3.5 to 4, with NaN and infinities giving 0 and values out of
// range clamped.
std::int64_t roundedToInteger(double value) {
  if (!std::isfinite(value)) return 0;
  const double rounded = std::nearbyint(value);  // half-even in the default rounding mode
  // INT64_MAX has no exact double; the literal becomes 2^63, one too many for the cast. Hence ">="
  // and not ">".
  if (rounded >= 9223372036854775807.0) return INT64_MAX;
  if (rounded <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<std::int64_t>(rounded);
}

// The argument's own type wins where it can: a string goes in unchanged under any conversion, and
// an integer under "%@" prints as an integer. Only "%f" widens an integer, and only "%d" rounds a
// double.
std::string render(const Conversion& conversion, const ZQFormatArgument& argument, const ZQNumberFormatter& numbers) {
  if (const auto* text = std::get_if<std::string>(&argument)) return *text;
  if (conversion.type == 'f') {
    const double value = std::holds_alternative<double>(argument)
                             ? std::get<double>(argument)
                             : static_cast<double>(std::get<std::int64_t>(argument));
    return numbers.decimal(value, conversion.precision);
  }
  if (const auto* value = std::get_if<std::int64_t>(&argument)) return numbers.integer(*value);
  const double value = std::get<double>(argument);
  if (conversion.type == 'd') return numbers.integer(roundedToInteger(value));
  return numbers.decimal(value, 6);  // "%@" given a double
}

class PlainNumberFormatter final : public ZQNumberFormatter {
 public:
  // to_chars ignores the process locale, so the digits are the same everywhere. The longest value,
  // INT64_MIN, takes 20 characters.
  std::string integer(std::int64_t value) const override {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
  }
  std::string decimal(double value, int fractionDigits) const override {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // The largest double has 309 digits before the point, so with a sign and the point there is
    // room for 89 decimals; a result that doesn't fit comes back empty.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, fractionDigits);
    if (result.ec != std::errc()) return "";
    return std::string(buffer, result.ptr);
  }
};

class LocaleNumberFormatter final : public ZQNumberFormatter {
 public:
  explicit LocaleNumberFormatter(std::string_view identifier) {
    UErrorCode status = U_ZERO_ERROR;
    locale_ = icu::Locale::forLanguageTag(icu::StringPiece(identifier.data(), static_cast<int32_t>(identifier.size())), status);
    if (U_FAILURE(status)) locale_ = icu::Locale::getRoot();
    // Western digits in every language, with the language's own separators and grouping: the
    // catalog's translations write their digits so (Arabic included) and the fixed formats beside
    // them print them so, where Arabic's default numbering would mix two sets of digits in one line.
    UErrorCode numbering = U_ZERO_ERROR;
    // Needs a status of its own: after the fallback to the root locale `status` still holds the
    // failure, and ICU calls do nothing when given a failed status.
    locale_.setUnicodeKeywordValue("nu", "latn", numbering);
    // Groups from 1000 up even in languages that usually leave four digits together. Half-even
    // rounding matches `roundedToInteger`. No precision is set here; `integer_` and `fractional`
    // each add their own.
    base_ = icu::number::NumberFormatter::withLocale(locale_)
                .grouping(UNUM_GROUPING_ON_ALIGNED)
                .roundingMode(UNUM_ROUND_HALFEVEN);
    integer_ = base_.precision(icu::number::Precision::integer());
  }

  std::string integer(std::int64_t value) const override {
    UErrorCode status = U_ZERO_ERROR;
    std::string out;
    // ICU carries a failure along the chain, so one check at the end is enough, and whatever
    // reached `out` is then discarded for the plain form.
    integer_.formatInt(value, status).toString(status).toUTF8String(out);
    return U_FAILURE(status) ? ZQPlainNumberFormatter().integer(value) : out;
  }

  std::string decimal(double value, int fractionDigits) const override {
    // Keeps NaN and infinity as the plain "nan" and "inf" instead of the locale's symbols.
    if (!std::isfinite(value)) return ZQPlainNumberFormatter().decimal(value, fractionDigits);
    UErrorCode status = U_ZERO_ERROR;
    std::string out;
    fractional(fractionDigits).formatDouble(value, status).toString(status).toUTF8String(out);
    return U_FAILURE(status) ? ZQPlainNumberFormatter().decimal(value, fractionDigits) : out;
  }

 private:
  const icu::number::LocalizedNumberFormatter& fractional(int digits) const {
    // Guards the lookup and insertion only. Formatting happens after the lock is released, so
    // entries must never be erased or replaced.
    std::lock_guard lock(mutex_);
    auto it = fractional_.find(digits);
    if (it == fractional_.end())
      it = fractional_.emplace(digits, base_.precision(icu::number::Precision::fixedFraction(digits))).first;
    return it->second;  // map nodes are stable; formatters are immutable and thread-safe
  }

  icu::Locale locale_;
  icu::number::LocalizedNumberFormatter base_;
  icu::number::LocalizedNumberFormatter integer_;
  mutable std::mutex mutex_;
  mutable std::map<int, icu::number::LocalizedNumberFormatter> fractional_;
};

}  // namespace

// One shared instance, created on first use; the locale formatter also falls back to it.
const ZQNumberFormatter& ZQPlainNumberFormatter() {
  static const PlainNumberFormatter formatter;
  return formatter;
}

std::unique_ptr<ZQNumberFormatter> ZQMakeLocaleNumberFormatter(std::string_view localeIdentifier) {
  return std::make_unique<LocaleNumberFormatter>(localeIdentifier);
}

// Makes a single pass, and inserted arguments are never scanned again, so a "%" inside an argument
// stays literal.
std::string ZQFormatString(std::string_view format, std::span<const ZQFormatArgument> arguments,
                           const ZQNumberFormatter& numbers) {
  std::string out;
  out.reserve(format.size() + 16);
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size();) {
    if (format[i] != '%') {
      out += format[i++];
      continue;
    }
    const Conversion conversion = readConversion(format, i);
    if (conversion.type == 0) {
      // Copies only the "%" and resumes at the next character, so "50% off" comes out unchanged.
      out += format[i++];
    } else if (conversion.type == '%') {
      out += '%';
      i += conversion.length;
    } else {
      // Positional conversions leave `next` alone: "%2$@ %@" takes the second argument, then the
      // first.
      const std::size_t index = conversion.position > 0 ? static_cast<std::size_t>(conversion.position - 1) : next++;
      // A conversion without an argument prints nothing, but is still skipped over.
      if (index < arguments.size()) out += render(conversion, arguments[index], numbers);
      i += conversion.length;
    }
  }
  return out;
}

// Lists the conversion letter each argument needs, in argument order: "%2$d of %1$@" gives '@',
// 'd'. A template without conversions gives an empty list, which is different from nullopt.
std::optional<std::vector<char>> ZQFormatSignature(std::string_view format) {
  std::vector<char> types;
  bool positional = false, sequential = false;
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size();) {
    if (format[i] != '%') {
      ++i;
      continue;
    }
    const Conversion conversion = readConversion(format, i);
    if (conversion.type == 0) return std::nullopt;
    i += conversion.length;
    if (conversion.type == '%') continue;
    std::size_t index;
    if (conversion.position > 0) {
      positional = true;
      index = static_cast<std::size_t>(conversion.position - 1);
    } else {
      sequential = true;
      index = next++;
    }
    // Mixing "%1$@" with "%@" is refused, since both would claim the first argument.
    if (positional && sequential) return std::nullopt;
    // New slots hold 0 until a conversion claims them, so "%2$@" alone leaves slot 0 empty and
    // fails the final check. Using an argument twice is fine if the type is the same.
    if (types.size() <= index) types.resize(index + 1, 0);
    if (types[index] != 0 && types[index] != conversion.type) return std::nullopt;
    types[index] = conversion.type;
  }
  for (char type : types)
    if (type == 0) return std::nullopt;  // a position that no conversion uses
  return types;
}
