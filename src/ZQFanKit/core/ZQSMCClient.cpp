/*
 * Talks to the AppleSMC service through IOKit, packing each request into an 80-byte block and
 * unpacking the reply. Reading, writing and listing keys all go through call(), which checks
 * sizes, sends the block and turns a failed exchange into an exception. read() keeps each key's
 * size and type in info_ after the first use, and write() reads the key first to learn the form
 * its new value must have. The constructor opens the one connection they share and the destructor
 * closes it.
 */
#include "ZQSMCClient.h"

#include <unistd.h>

#include <cmath>

#include "IOKitLib.h"

namespace {

// Byte offsets within the block, the same for request and reply. The data area starts at 48 and
// holds at most maxSize bytes, which ends exactly at 80.
constexpr std::size_t keyAt = 0, sizeAt = 28, typeAt = 32, resultAt = 40, statusAt = 41, commandAt = 42,
                      indexAt = 44, dataAt = 48;
constexpr std::uint8_t readCommand = 5, writeCommand = 6, indexCommand = 8, infoCommand = 9;
constexpr std::uint32_t maxSize = 32;
constexpr double maxKeyCount = 20000;

// Four bytes, first character most significant; empty when any byte is not ASCII.
std::string fourCharacters(std::uint32_t word) {
  std::string result(4, ' ');
  for (std::size_t i = 0; i < 4; ++i) {
    // The first character comes from the top byte: 0x54433050 gives "TC0P".
    const auto byte = static_cast<unsigned char>(word >> (24 - 8 * i));
    if (byte > 0x7F) return {};
    result[i] = static_cast<char>(byte);
  }
  return result;
}

}  // namespace

// Asking for writes without root is no error here; the refusal comes from write().
ZQSMCClient::ZQSMCClient(bool allowsWrites) : allowsWrites_(allowsWrites && ::geteuid() == 0) {
  const io_service_t service = IOServiceGetMatchingService(kIOMainPortDefault, IOServiceMatching("AppleSMC"));
  if (service == 0) throw ZQFanError(ZQFanError::unavailable);
  const kern_return_t result = IOServiceOpen(service, mach_task_self(), 0, &connection_);
  // Released before the result is looked at, so success and failure both give up the service
  // reference.
  IOObjectRelease(service);
  if (result != KERN_SUCCESS) {
    connection_ = 0;
    throw ZQFanError(ZQFanError::unavailable);
  }
}

ZQSMCClient::~ZQSMCClient() {
  if (connection_ != 0) IOServiceClose(connection_);
}

void ZQSMCClient::put(std::uint32_t value, std::size_t at, Block& block) {
  for (std::size_t i = 0; i < 4; ++i) block[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t ZQSMCClient::word(const Block& block, std::size_t at) {
  return std::uint32_t(block[at]) | (std::uint32_t(block[at + 1]) << 8) | (std::uint32_t(block[at + 2]) << 16) |
         (std::uint32_t(block[at + 3]) << 24);
}

ZQSMCClient::Block ZQSMCClient::call(const std::string& key, std::uint8_t command, std::uint32_t size,
                                     std::uint32_t index, std::span<const std::uint8_t> bytes) {
  // Checked before the block is built, since longer data would be copied past its end.
  if (key.size() != 4 || size > maxSize || bytes.size() > maxSize) throw ZQFanError(ZQFanError::invalidRequest);
  Block input{};
  std::uint32_t packed = 0;
  // Packs the first character highest, the reverse of fourCharacters. put() then stores the low
  // byte first, so "TC0P" lies in the block as 50 30 43 54.
  for (const char c : key) packed = (packed << 8) | static_cast<std::uint8_t>(c);
  put(packed, keyAt, input);
  put(size, sizeAt, input);
  input[commandAt] = command;
  put(index, indexAt, input);
  std::copy(bytes.begin(), bytes.end(), input.begin() + dataAt);

  Block output{};
  std::size_t outputSize = output.size();
  const kern_return_t result =
      IOConnectCallStructMethod(connection_, 2, input.data(), input.size(), output.data(), &outputSize);
  // The kernel call can succeed while the controller refuses the command, which shows only in the
  // reply's result byte, so both are tested.
  if (result != KERN_SUCCESS || outputSize != output.size() || output[resultAt] != 0)
    throw ZQSMCFailure(key, command, static_cast<std::uint32_t>(result), output[resultAt], output[statusAt],
                       static_cast<std::int64_t>(outputSize));
  return output;
}

ZQSMCValue ZQSMCClient::read(const std::string& key) {
  auto cached = info_.find(key);
  if (cached == info_.end()) {
    const Block reply = call(key, infoCommand, 0, 0, {});
    const std::uint32_t size = word(reply, sizeAt);
    // This bound also protects the slice of the reply taken below. A key is cached only after
    // passing it, so a rejected one is asked for again next time.
    if (size < 1 || size > maxSize) throw ZQFanError(ZQFanError::unavailable);
    cached = info_.emplace(key, KeyInfo{size, fourCharacters(word(reply, typeAt))}).first;
  }
  const Block reply = call(key, readCommand, cached->second.size, 0, {});
  return ZQSMCValue{cached->second.type,
                    std::vector<std::uint8_t>(reply.begin() + dataAt, reply.begin() + dataAt + cached->second.size)};
}

void ZQSMCClient::write(const std::string& key, const ZQSMCValue& value) {
  if (!allowsWrites_) throw ZQFanError(ZQFanError::permission);
  const ZQSMCValue current = read(key);
  if (value.type != current.type || value.bytes.size() != current.bytes.size())
    throw ZQFanError(ZQFanError::invalidRequest);
  call(key, writeCommand, static_cast<std::uint32_t>(value.bytes.size()), 0, value.bytes);
}

std::vector<std::string> ZQSMCClient::keys() {
  const auto count = read("#KEY").number();
  if (!count || *count < 0 || *count > maxKeyCount) throw ZQFanError(ZQFanError::unavailable);
  // The range check above makes this conversion valid and bounds the memory reserved.
  const auto total = static_cast<std::uint32_t>(*count);
  std::vector<std::string> result;
  result.reserve(total);
  for (std::uint32_t index = 0; index < total; ++index) {
    try {
      // The entry is chosen by index; the four spaces satisfy the key length that call() demands.
      const Block reply = call("    ", indexCommand, 0, index, {});
      std::string key = fourCharacters(word(reply, keyAt));
      if (!key.empty()) result.push_back(std::move(key));
    } catch (const ZQSMCFailure&) {
    }
  }
  return result;
}
