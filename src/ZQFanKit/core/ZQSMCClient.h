#pragma once
// Access to the system management controller. The fan hardware layer reaches the controller only
// through ZQSMCTransport, so a test double can stand in for it. ZQSMCClient is the real one: a
// user-client connection to the "AppleSMC" service.
//
// Threading: neither takes locks; each instance belongs to one serial context (the helper's queue, or
// the fan service's sampling worker). Calls block for the duration of the controller call.
// Errors: ZQSMCFailure for a controller call that failed (with its kernel and controller results),
// ZQFanError for what the client refuses itself or cannot make sense of.
//
// The client writes and reads the controller's 80-byte parameter block itself, and ZQSMCValue codes
// the numbers, rather than sharing ZQAppleSMCProtocol.h with the controller's stand-ins under
// src/platform: the two are the two ends of one interface, as a client and the kernel's driver are.
// The client knows only what a client may rely on (the fields it fills and reads, the types it
// samples and writes), while the stand-ins answer every command and type a controller has. Kept apart,
// a test of the client against the simulated controller checks one reading of the structure against
// the other, not a shared mistake against itself.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ZQSMCValue.h"

class ZQSMCTransport {
 public:
  virtual ~ZQSMCTransport() = default;
  virtual ZQSMCValue read(const std::string& key) = 0;
  virtual void write(const std::string& key, const ZQSMCValue& value) = 0;
  virtual std::vector<std::string> keys() = 0;
};

class ZQSMCClient final : public ZQSMCTransport {
 public:
  // Opens the controller; writes are allowed only when asked for and running as root.
  // Throws ZQFanError(unavailable) when there is no controller or it cannot be opened.
  explicit ZQSMCClient(bool allowsWrites);
  ~ZQSMCClient() override;
  ZQSMCClient(const ZQSMCClient&) = delete;
  ZQSMCClient& operator=(const ZQSMCClient&) = delete;

  // The key's value in its own type and size. The key's size and type are asked of the controller once
  // per client and cached; a key reporting a size outside 1...32 is ZQFanError(unavailable).
  ZQSMCValue read(const std::string& key) override;
  // Writes exactly the key's type and size (else invalidRequest); ZQFanError(permission) on a
  // read-only client, before the controller is touched. Nothing is read back.
  void write(const std::string& key, const ZQSMCValue& value) override;
  // Every key the controller names, in its index order. Indexes that fail or name no ASCII key are left
  // out; a key count outside 0...20000 is ZQFanError(unavailable).
  std::vector<std::string> keys() override;

 private:
  using Block = std::array<std::uint8_t, 80>;
  struct KeyInfo {
    std::uint32_t size;
    std::string type;
  };

  Block call(const std::string& key, std::uint8_t command, std::uint32_t size, std::uint32_t index,
             std::span<const std::uint8_t> bytes);
  static void put(std::uint32_t value, std::size_t at, Block& block);
  static std::uint32_t word(const Block& block, std::size_t at);

  std::uint32_t connection_ = 0;
  std::unordered_map<std::string, KeyInfo> info_;
  bool allowsWrites_;
};
