/*
 * Converts between the controller's raw bytes and plain numbers according to a four-character
 * type. number() decodes a value, and replacing() encodes a new number in the type and size of an
 * existing one, so its result fits what ZQSMCClient::write demands for the same key. Integers and
 * fixed-point types are stored high byte first, floats low byte first. ZQSMCFailure holds the
 * results of a failed controller call and builds its diagnostic text once, on construction.
 */
#include "ZQSMCValue.h"

#include <bit>
#include <cmath>
#include <cstdio>

std::optional<double> ZQSMCValue::number() const {
  // Each branch must call this before touching bytes, as indexing is unchecked. Surplus bytes are
  // ignored.
  auto need = [&](std::size_t count) { return bytes.size() >= count; };
  auto be16 = [&] { return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]); };
  double result;
  if (type == "ui8 ") {
    if (!need(1)) return std::nullopt;
    result = bytes[0];
  } else if (type == "ui16") {
    if (!need(2)) return std::nullopt;
    result = be16();
  } else if (type == "ui32") {
    if (!need(4)) return std::nullopt;
    result = static_cast<double>((std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) |
                                 (std::uint32_t(bytes[2]) << 8) | std::uint32_t(bytes[3]));
  } else if (type == "fpe2") {
    if (!need(2)) return std::nullopt;
    // The low two bits are the fraction: 0x1F40 is 8000, which gives 2000.
    result = be16() / 4.0;
  } else if (type == "sp78") {
    if (!need(2)) return std::nullopt;
    // Signed, with eight fraction bits: 0x3480 gives 52.5, and the cast makes 0xFF00 come out as
    // -1.
    result = static_cast<std::int16_t>(be16()) / 256.0;
  } else if (type == "flt ") {
    if (!need(4)) return std::nullopt;
    // Low byte first, unlike the types above: 00 00 FA 44 is 0x44FA0000, or 2000.
    const std::uint32_t bits = std::uint32_t(bytes[0]) | (std::uint32_t(bytes[1]) << 8) |
                               (std::uint32_t(bytes[2]) << 16) | (std::uint32_t(bytes[3]) << 24);
    result = std::bit_cast<float>(bits);
  } else {
    return std::nullopt;
  }
  if (!std::isfinite(result)) return std::nullopt;
  return result;
}

ZQSMCValue ZQSMCValue::replacing(double number) const {
  const ZQFanError invalid(ZQFanError::invalidRequest);
  // NaN must be stopped here, because the upper limits below are "greater than" tests that it
  // would pass.
  if (!std::isfinite(number) || number < 0) throw invalid;
  if (number == 0) number = 0;  // negative zero counts as zero, and is written as zero
  ZQSMCValue result{type, {}};
  if (type == "flt ") {
    if (number > 30000 || bytes.size() != 4) throw invalid;
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(static_cast<float>(number));
    result.bytes = {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
                    static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
  } else if (type == "fpe2" || type == "ui16") {
    // Steps of a quarter: 2000.3 becomes 8001.2, is rounded to 8001 and reads back as 2000.25.
    const double scaled = type == "fpe2" ? number * 4 : number;
    if (bytes.size() != 2 || scaled > 65535) throw invalid;
    const auto s = static_cast<std::uint32_t>(std::round(scaled));
    if (s > 65535) throw invalid;
    result.bytes = {static_cast<std::uint8_t>(s >> 8), static_cast<std::uint8_t>(s)};
  } else if (type == "ui8 ") {
    if (number > 255 || bytes.size() != 1) throw invalid;
    result.bytes = {static_cast<std::uint8_t>(std::round(number))};
  } else {
    // Types that number() can read but that have no branch here, "sp78" and "ui32", are refused
    // too.
    throw invalid;
  }
  return result;
}

ZQSMCFailure::ZQSMCFailure(std::string key, std::uint8_t command, std::uint32_t kernelResult,
                           std::uint8_t firmwareResult, std::uint8_t status, std::int64_t outputSize)
    : key_(std::move(key)),
      command_(command),
      kernelResult_(kernelResult),
      firmwareResult_(firmwareResult),
      status_(status),
      outputSize_(outputSize) {
  // The format is a constant and only integers are printed, which no locale changes.
  char numbers[128];
  std::snprintf(numbers, sizeof numbers, " command=%d kernel=0x%08x firmware=0x%02x status=0x%02x outputSize=%lld",
                static_cast<int>(command_), static_cast<unsigned>(kernelResult_), static_cast<unsigned>(firmwareResult_),
                static_cast<unsigned>(status_), static_cast<long long>(outputSize_));
  // Reads the member key_, since the parameter has been moved from. Appending it as a string keeps
  // its length independent of the buffer.
  diagnostic_ = "key=" + key_ + numbers;
}

std::string ZQSMCFailure::diagnosticDescription() const { return diagnostic_; }

std::string ZQSMCFailure::errorDescription() const { return ZQFanError::makeFirmware(key_).errorDescription(); }
