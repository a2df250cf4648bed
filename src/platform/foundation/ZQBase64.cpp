/*
 * Converts between bytes and Base64 text through 24-bit groups: three bytes fill one group, which
 * is cut into four 6-bit indexes. The encoder pads a short last group; the decoder rebuilds each
 * group and rejects the whole text at the first fault, so no partial result gets out.
 */
#include "ZQBase64.h"

namespace {
constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverse of the alphabet table; -1 marks any other character, including '=', which the decoder
// handles before calling this.
int valueOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

std::string ZQBase64Encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    out += alphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    // One byte leaves 8 bits: the first index takes six, the second takes two followed by four
    // zero bits.
    const std::uint32_t n = bytes[i] << 16;
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> ZQBase64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::uint32_t n = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      int v;
      if (c == '=') {
        // Padding is accepted only in the final positions counted above. "A===" counts as padding
        // 2, so the '=' at j = 1 is below 4 - 2 and fails.
        if (!last || j < 4 - padding) return std::nullopt;
        v = 0;
      } else {
        v = valueOf(c);
        if (v < 0) return std::nullopt;
      }
      n = (n << 6) | static_cast<std::uint32_t>(v);
    }
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    if (!(last && padding == 2)) out.push_back(static_cast<std::uint8_t>(n >> 8));
    if (!(last && padding >= 1)) out.push_back(static_cast<std::uint8_t>(n));
    // Bits that padding leaves over must be zero, so each byte string has exactly one encoding.
    if (last && padding == 2 && (n & 0xFFFF) != 0) return std::nullopt;
    // "QQ==" gives n = 0x410000 and decodes to 0x41, while "QR==" gives 0x411000 and is refused.
    if (last && padding == 1 && (n & 0xFF) != 0) return std::nullopt;
  }
  return out;
}
