#pragma once
// Random (version 4) universally unique identifiers, drawn from the kernel's random source.
// A value type: equatable, ordered and hashable; `uuidString` is the usual 36-character upper-case form.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

class ZQUUID {
 public:
  ZQUUID() = default;  // the nil identifier, all zero
  explicit ZQUUID(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

  // A new random identifier. Throws std::system_error when the kernel gives no randomness.
  static ZQUUID random();

  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
  std::string uuidString() const;

  friend auto operator<=>(const ZQUUID&, const ZQUUID&) = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

template <>
struct std::hash<ZQUUID> {
  std::size_t operator()(const ZQUUID& id) const noexcept;
};
