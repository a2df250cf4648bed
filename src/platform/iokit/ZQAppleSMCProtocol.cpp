/*
 * Builds and reads the command blocks, converts numbers to and from the controller's data types,
 * and carries length-prefixed frames over a stream socket. Block fields are little-endian, while
 * key codes and the integer data types put their first byte highest, so the two kinds of helper
 * must not be mixed. An exchange frames its payload, sends it and waits for one answer; takeFrame
 * instead works on a buffer the caller fills.
 */
#include "ZQAppleSMCProtocol.h"

#include <sys/socket.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <stdexcept>
#include <system_error>

#include "ZQUnixSocket.h"

namespace ZQAppleSMC {

// `at` must be at most 76, as four bytes are read without a check. Widening before the shifts
// keeps a high top byte out of the sign bit of an int.
std::uint32_t word(const ZQAppleSMCBlock& block, std::size_t at) {
  return std::uint32_t(block[at]) | (std::uint32_t(block[at + 1]) << 8) | (std::uint32_t(block[at + 2]) << 16) |
         (std::uint32_t(block[at + 3]) << 24);
}

void put(ZQAppleSMCBlock& block, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) block[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

ZQAppleSMCBlock request(std::uint8_t command, std::string_view key, std::uint32_t size,
                        std::span<const std::uint8_t> data, std::uint32_t index) {
  ZQAppleSMCBlock block{};
  put(block, keyOffset, pack(key));
  put(block, sizeOffset, size);
  block[commandOffset] = command;
  put(block, indexOffset, index);
  // Data past 32 bytes is dropped. Offset 48 plus 32 ends exactly at the block's 80 bytes. The
  // size field is set separately, so a read can state a size and carry no data.
  std::copy_n(data.begin(), std::min(data.size(), maxDataSize), block.begin() + dataOffset);
  return block;
}

std::uint32_t pack(std::string_view code) {
  std::uint32_t result = 0;
  // The cast to an unsigned byte stops a character above 0x7F from sign-extending over the ones
  // already packed.
  for (std::size_t i = 0; i < 4; ++i) result = (result << 8) | static_cast<std::uint8_t>(code[i]);
  return result;
}

std::optional<std::string> unpack(std::uint32_t word) {
  std::string result(4, ' ');
  for (std::size_t i = 0; i < 4; ++i) {
    const auto byte = static_cast<unsigned char>(word >> (24 - 8 * i));
    if (byte < 0x20 || byte > 0x7E) return std::nullopt;
    result[i] = static_cast<char>(byte);
  }
  return result;
}

namespace {

// How one integer type is stored. Names are four characters, so the trailing space in "ui8 " is
// part of the match.
struct Coding {
  std::string_view type;
  std::size_t width;
  bool isSigned;
  double scale;  // stored integer = value * scale
};

constexpr Coding codings[] = {
    {"ui8 ", 1, false, 1}, {"ui16", 2, false, 1},   {"ui32", 4, false, 1},   {"si8 ", 1, true, 1},
    {"si16", 2, true, 1},  {"fpe2", 2, false, 4},   {"fp88", 2, false, 256}, {"sp78", 2, true, 256},
    {"flag", 1, false, 1},
};

const Coding* coding(std::string_view type) {
  for (const auto& c : codings)
    if (c.type == type) return &c;
  return nullptr;
}

}  // namespace

// Bytes beyond the type's width are ignored. For "sp78", FF 80 reads as 65408; the top bit is set,
// so 65536 is taken off, and -128 / 256 gives -0.5.
std::optional<double> decode(std::string_view type, std::span<const std::uint8_t> bytes) {
  if (type == "flt ") {
    if (bytes.size() < 4) return std::nullopt;
    const std::uint32_t bits = std::uint32_t(bytes[0]) | (std::uint32_t(bytes[1]) << 8) |
                               (std::uint32_t(bytes[2]) << 16) | (std::uint32_t(bytes[3]) << 24);
    const double value = std::bit_cast<float>(bits);
    // NaN and infinities count as no value, so callers get finite numbers.
    if (!std::isfinite(value)) return std::nullopt;
    return value;
  }
  const Coding* c = coding(type);
  if (!c || bytes.size() < c->width) return std::nullopt;
  std::uint64_t raw = 0;
  for (std::size_t i = 0; i < c->width; ++i) raw = (raw << 8) | bytes[i];
  if (type == "flag") return raw ? 1.0 : 0.0;
  double value = static_cast<double>(raw);
  if (c->isSigned && raw >> (8 * c->width - 1)) value -= std::ldexp(1.0, int(8 * c->width));
  return value / c->scale;
}

// Unlike decode, this needs the size to equal the type's width. For "fpe2", 1200.3 scales to
// 4801.2, rounds to 4801 and is stored as 12 C1, which decodes to 1200.25.
std::optional<std::vector<std::uint8_t>> encode(std::string_view type, std::size_t size, double value) {
  if (!std::isfinite(value)) return std::nullopt;
  if (type == "flt ") {
    if (size != 4) return std::nullopt;
    const auto bits = std::bit_cast<std::uint32_t>(static_cast<float>(value));
    return std::vector<std::uint8_t>{static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
                                     static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
  }
  const Coding* c = coding(type);
  if (!c || size != c->width) return std::nullopt;
  // Limits apply to the stored integer, after scaling: 0 to 255 for "ui8 ", -128 to 127 for "si8
  // ".
  const double span = std::ldexp(1.0, int(8 * c->width));
  const double low = c->isSigned ? -span / 2 : 0;
  const double high = (c->isSigned ? span / 2 : span) - 1;
  double scaled = type == "flag" ? (value != 0) : std::round(value * c->scale);
  scaled = std::min(std::max(scaled, low), high);
  // Going through a signed integer gives negatives their two's complement bits; converting a
  // negative double straight to unsigned is undefined. -128 in two bytes becomes FF 80.
  auto raw = static_cast<std::uint64_t>(static_cast<std::int64_t>(scaled));
  std::vector<std::uint8_t> bytes(c->width);
  // Filled from the last byte backwards, which leaves the most significant byte first.
  for (std::size_t i = c->width; i-- > 0; raw >>= 8) bytes[i] = static_cast<std::uint8_t>(raw);
  return bytes;
}

FileDescriptor connectUnixSocket(const std::string& path, double timeoutSeconds) {
  auto fd = ZQConnectUnixSocket(
      path, std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::duration<double>(timeoutSeconds)));
  return fd ? std::move(*fd) : FileDescriptor();
}

std::vector<std::uint8_t> frame(std::span<const std::uint8_t> payload) {
  const auto header = ZQFrameLengthBytes(static_cast<std::uint32_t>(payload.size()));
  // Sized once and filled: GCC 12 misreads a range insert after the header as out of bounds.
  std::vector<std::uint8_t> result(header.size() + payload.size());
  // The inner copy returns the position just after the header, where the payload then starts.
  std::copy(payload.begin(), payload.end(), std::copy(header.begin(), header.end(), result.begin()));
  return result;
}

std::optional<std::vector<std::uint8_t>> takeFrame(std::vector<std::uint8_t>& buffer, std::size_t limit) {
  if (buffer.size() < 4) return std::nullopt;
  const std::size_t n = ZQFrameLength(buffer.data());
  // Checked before completeness, so a caller does not go on buffering for a frame it would refuse.
  // The buffer is left unchanged by the throw.
  if (n > limit) throw std::runtime_error("oversized frame");
  if (buffer.size() < 4 + n) return std::nullopt;
  std::vector<std::uint8_t> payload(buffer.begin() + 4, buffer.begin() + 4 + std::ptrdiff_t(n));
  // Bytes of a following frame stay at the front for the next call. An empty payload gives an
  // empty vector, distinct from none.
  buffer.erase(buffer.begin(), buffer.begin() + 4 + std::ptrdiff_t(n));
  return payload;
}

std::vector<std::uint8_t> exchange(int fd, std::span<const std::uint8_t> payload) {
  if (const auto sent = ZQSendAll(fd, frame(payload)); !sent)
    throw std::system_error(sent.error().code, std::generic_category(), "send");
  // Fills exactly the requested count or throws, keeping a peer's close apart from a socket error.
  const auto receive = [fd](void* into, std::size_t size) {
    const auto received = ZQReadExactly(fd, into, size);
    if (received) return;
    if (received.error().kind == ZQSocketError::Kind::closed) throw std::runtime_error("connection closed");
    throw std::system_error(received.error().code, std::generic_category(), "recv");
  };
  // One answer is all the stream holds, so one call takes a call's whole answer (its status, size and
  // block) where it has arrived: a controller read costs one receive, not two.
  std::uint8_t first[4 + 8 + blockSize];
  ssize_t got;
  do {
    got = ::recv(fd, first, sizeof first, 0);
  } while (got < 0 && errno == EINTR);
  if (got == 0) throw std::runtime_error("connection closed");
  if (got < 0) throw std::system_error(errno, std::generic_category(), "recv");
  // A stream may deliver even the header in pieces; the length cannot be read until four bytes are
  // in.
  if (got < 4) receive(first + got, 4 - std::size_t(got));
  const std::size_t taken = std::max<std::size_t>(std::size_t(got), 4);
  const std::size_t n = ZQFrameLength(first);
  // Refused before the announced size is allocated.
  if (n > maxFrameSize) throw std::runtime_error("oversized frame");
  // Also keeps the copy below within `reply`.
  if (taken > 4 + n) throw std::runtime_error("bytes after the answer");
  std::vector<std::uint8_t> reply(n);
  std::copy(first + 4, first + taken, reply.begin());
  // For an 88-byte payload, a first receive of 92 bytes is complete. If it took 50, 46 payload
  // bytes are copied and the other 42 are read in behind them.
  if (taken < 4 + n) receive(reply.data() + (taken - 4), n - (taken - 4));
  return reply;
}

}  // namespace ZQAppleSMC
