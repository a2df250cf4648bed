#pragma once
// Our own string formatter for catalog format strings. A catalog text is never handed to printf: the
// catalog is a file read at run time (also by the root helper), so it could otherwise smuggle in "%n"
// or a "%s" that reads a pointer that is not there.
//
// Conversions understood: "%@" (string), "%d" "%i" "%u" with an optional "l", "ll", "q" or "z" length
// (64-bit integer), "%f" and "%.Nf" (double), "%%" (a percent sign), each optionally positional
// ("%2$@"). Arguments are typed values; a conversion takes the argument at its position and renders it
// in the style the conversion asks for (an integer for "%f" is widened, a double for "%d" is rounded
// half-even, a string is inserted as it is). A missing argument renders as nothing. Any other "%"
// sequence is copied literally.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

using ZQFormatArgument = std::variant<std::string, std::int64_t, double>;

// Renders numbers for one locale. Thread-safe.
class ZQNumberFormatter {
 public:
  virtual ~ZQNumberFormatter() = default;
  virtual std::string integer(std::int64_t value) const = 0;
  virtual std::string decimal(double value, int fractionDigits) const = 0;
};

// Plain C-style numbers, whatever the process locale: "-1234", "52.3".
const ZQNumberFormatter& ZQPlainNumberFormatter();

// The locale's own decimal style through ICU: its separators, grouping (on, aligned) and half-even
// rounding, always in Western digits (0-9), the digits every text of the interface uses in every
// language. `localeIdentifier` is a language tag such as "de" or "pt-BR".
std::unique_ptr<ZQNumberFormatter> ZQMakeLocaleNumberFormatter(std::string_view localeIdentifier);

std::string ZQFormatString(std::string_view format, std::span<const ZQFormatArgument> arguments,
                           const ZQNumberFormatter& numbers = ZQPlainNumberFormatter());

// The argument types a format string takes, by argument position ('@' string, 'd' integer,
// 'f' double); none when the string holds a "%" sequence outside the understood set, mixes positional
// and sequential conversions, or gives one position two types. Two format strings accept the same
// arguments exactly when their signatures are equal.
std::optional<std::vector<char>> ZQFormatSignature(std::string_view format);
