#pragma once
// Controller values and failures. A controller key holds a few raw bytes tagged with a four-character
// data type; ZQSMCValue converts them to a number for sampling and back, in the same type and size,
// for writing. ZQSMCFailure describes a failed controller call: its fields go to the helper's log,
// people see the firmware message for its key.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "ZQFanError.h"

struct ZQSMCValue {
  std::string type;                  // e.g. "flt ", "ui8 ": four characters, trailing blanks count
  std::vector<std::uint8_t> bytes;   // as many as the controller reports for the key (1 to 32)

  // ui8, ui16/ui32 (big-endian), fpe2 (big-endian / 4), sp78 (signed big-endian / 256), flt
  // (little-endian single precision). None for other types, too few bytes or a non-finite result.
  std::optional<double> number() const;

  // The same type and size holding `number`: writable are "ui8 " (0-255), "ui16" (0-65535), "fpe2"
  // (0-16383.75) and "flt " (0-30000), rounded half away from zero for the integer types. Throws
  // ZQFanError(invalidRequest) for a negative or non-finite number, a value out of range, another
  // type, or a byte count that does not fit the type.
  ZQSMCValue replacing(double number) const;

  friend bool operator==(const ZQSMCValue&, const ZQSMCValue&) = default;
};

class ZQSMCFailure : public std::exception, public ZQLocalizedError {
 public:
  ZQSMCFailure(std::string key, std::uint8_t command, std::uint32_t kernelResult, std::uint8_t firmwareResult,
               std::uint8_t status, std::int64_t outputSize);

  const std::string& key() const { return key_; }
  std::uint8_t command() const { return command_; }
  std::uint32_t kernelResult() const { return kernelResult_; }
  std::uint8_t firmwareResult() const { return firmwareResult_; }
  std::uint8_t status() const { return status_; }
  std::int64_t outputSize() const { return outputSize_; }

  // "key=FNum command=5 kernel=0x00000005 firmware=0x84 status=0x00 outputSize=80", no locale.
  std::string diagnosticDescription() const;
  // The firmware message for this failure's key.
  std::string errorDescription() const override;
  const char* what() const noexcept override { return diagnostic_.c_str(); }

 private:
  std::string key_;
  std::uint8_t command_;
  std::uint32_t kernelResult_;
  std::uint8_t firmwareResult_;
  std::uint8_t status_;
  std::int64_t outputSize_;
  std::string diagnostic_;
};
