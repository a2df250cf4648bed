#pragma once
// SHA-256 digests and the hexadecimal text the signing layer writes them in.
// Stateless; safe on any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

using ZQSHA256Digest = std::array<std::uint8_t, 32>;

ZQSHA256Digest ZQSHA256(std::string_view bytes);
// The digest of everything readable from `fd`, read from offset 0 with pread (the descriptor's own
// offset is left alone). None on a read error.
std::optional<ZQSHA256Digest> ZQSHA256OfDescriptor(int fd);

// Lowercase hexadecimal, two digits per byte, no separators.
std::string ZQHexString(std::span<const std::uint8_t> bytes);
// Hexadecimal text of either case back to bytes; none for an odd length or a non-hex character.
std::optional<std::vector<std::uint8_t>> ZQHexDecode(std::string_view text);
