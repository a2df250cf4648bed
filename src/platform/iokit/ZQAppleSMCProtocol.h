#pragma once
// What travels between the controller client and an AppleSMC controller: the 80-byte parameter block of
// one command, the controller's result bytes, the packing of four-character codes, the number codings
// of the data types, and the frames that carry blocks and admin requests over the simulator's socket.
// Everything here is a pure function or a constant; safe from any thread.
//
// This is the controller's side of the structure, for the stand-ins that answer in its place (the
// backends here and the simulated controller). The fan kit's client (ZQSMCClient, ZQSMCValue) keeps
// its own reading of the same block on purpose, as a client of the real interface would; see
// ZQSMCClient.h.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using ZQAppleSMCBlock = std::array<std::uint8_t, 80>;

#include "ZQFileDescriptor.h"

namespace ZQAppleSMC {

inline constexpr std::uint32_t structSelector = 2;  // the user client's only method
inline constexpr std::size_t blockSize = 80;
inline constexpr std::size_t maxDataSize = 32;

// Field offsets; multi-byte fields are little-endian 32-bit numbers.
inline constexpr std::size_t keyOffset = 0;
inline constexpr std::size_t sizeOffset = 28;
inline constexpr std::size_t typeOffset = 32;
inline constexpr std::size_t resultOffset = 40;
inline constexpr std::size_t statusOffset = 41;
inline constexpr std::size_t commandOffset = 42;
inline constexpr std::size_t indexOffset = 44;
inline constexpr std::size_t dataOffset = 48;

enum Command : std::uint8_t { readKey = 5, writeKey = 6, keyAtIndex = 8, keyInformation = 9 };

// Result bytes (offset 40) a controller answers with. Only keyNotFound has a meaning callers rely on.
namespace Result {
inline constexpr std::uint8_t success = 0x00;
inline constexpr std::uint8_t busy = 0x81;  // transient: the same call may succeed when repeated
inline constexpr std::uint8_t badCommand = 0x82;
inline constexpr std::uint8_t keyNotFound = 0x84;
inline constexpr std::uint8_t notReadable = 0x85;
inline constexpr std::uint8_t notWritable = 0x86;
inline constexpr std::uint8_t sizeMismatch = 0x87;
inline constexpr std::uint8_t indexOutOfRange = 0xB8;
}  // namespace Result

std::uint32_t word(const ZQAppleSMCBlock& block, std::size_t at);
void put(ZQAppleSMCBlock& block, std::size_t at, std::uint32_t value);

// A request block: `key` (four bytes), data size, command, index and data bytes (at most 32).
ZQAppleSMCBlock request(std::uint8_t command, std::string_view key, std::uint32_t size = 0,
                        std::span<const std::uint8_t> data = {}, std::uint32_t index = 0);

// A four-character code as a number, first character most significant ("FNum" -> 0x464E756D).
// `code` must be four bytes.
std::uint32_t pack(std::string_view code);
// The four characters of a packed code; none unless every byte is printable ASCII.
std::optional<std::string> unpack(std::uint32_t word);

// The number a value of `type` holds: ui8, ui16, ui32 (big-endian), si8, si16, fpe2 (/4), fp88 (/256),
// sp78 (signed /256), flt (little-endian single precision), flag. None for other types or too few bytes.
std::optional<double> decode(std::string_view type, std::span<const std::uint8_t> bytes);
// `value` in `type` over `size` bytes, rounded half away from zero and kept within what the type can
// hold. None for a type without a number coding, a size too small for it, or a non-finite value.
std::optional<std::vector<std::uint8_t>> encode(std::string_view type, std::size_t size, double value);

// ---- The simulator socket ----

using FileDescriptor = ZQFileDescriptor;

// A stream socket connected to the Unix socket at `path`, with send and receive time-outs of
// `timeoutSeconds`; an empty descriptor and errno set when it cannot connect.
FileDescriptor connectUnixSocket(const std::string& path, double timeoutSeconds);

// A frame is a 4-byte big-endian length and that many payload bytes. A call frame's payload is the kind
// byte `callFrame` and a request block; its reply is the kernel result and the output size (both 4 bytes
// big-endian) and the output block. An admin frame's payload is `adminFrame` and a JSON request of at
// most maxAdminRequestSize bytes; its reply is a JSON object.
inline constexpr std::uint8_t callFrame = 1;
inline constexpr std::uint8_t adminFrame = 2;
inline constexpr std::size_t maxFrameSize = 1 << 20;
inline constexpr std::size_t maxAdminRequestSize = 64 * 1024;

std::vector<std::uint8_t> frame(std::span<const std::uint8_t> payload);
// Takes one complete frame off the front of `buffer`. None while incomplete; throws std::runtime_error
// as soon as the header announces a payload above `limit`.
std::optional<std::vector<std::uint8_t>> takeFrame(std::vector<std::uint8_t>& buffer, std::size_t limit = maxFrameSize);

// Blocking exchange of one frame each way on a connected stream socket. Throws std::system_error on a
// socket failure or time-out, std::runtime_error when the peer closes, sends an oversized frame or
// sends more than the one frame answering.
std::vector<std::uint8_t> exchange(int fd, std::span<const std::uint8_t> payload);

}  // namespace ZQAppleSMC
