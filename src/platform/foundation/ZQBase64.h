#pragma once
// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

std::string ZQBase64Encode(std::span<const std::uint8_t> bytes);
inline std::string ZQBase64Encode(std::string_view bytes) {
  return ZQBase64Encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Strict decoding: only alphabet characters, a length that is a multiple of four, "=" only as the
// last one or two characters, and zero bits where padding leaves bits over. None for anything else.
// The empty text decodes to no bytes.
std::optional<std::vector<std::uint8_t>> ZQBase64Decode(std::string_view text);
