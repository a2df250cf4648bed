#pragma once
// Linux's applesmc driver through its sysfs attributes (/sys/devices/platform/applesmc.768).
//
// Privileged sessions (effective uid 0 and `key_at_index` writable) reach every controller key through
// the driver's key index: a key is found by binary search over the sorted key table (cached per
// backend), and every answer is checked against the index again afterwards, because the index is one
// setting of the whole device that another root process may move; a moved index answers the transient
// result byte `busy`. Writes exist only for what the driver can write: "F<i>Tg" through
// `fan<i+1>_output`, "FS! " and "F<i>Md" through the `fan<i+1>_manual` bits; other keys are not
// writable. Unprivileged sessions see a read-only table built from the fan and temperature attributes:
// "#KEY", "FNum" (ui8), "F<i>Ac/Mn/Mx/Tg" (fpe2), "FS! " (ui16) and one sp78 key per `temp<N>_label`.
//
// errno becomes: ENOENT -> key not found; EINVAL -> key not found when looking up, else not readable or
// not writable; EIO, ETIMEDOUT, EAGAIN, EBUSY -> busy; EACCES, EPERM -> kIOReturnNotPrivileged;
// ENODEV, ENXIO -> kIOReturnNoDevice. Sessions of one backend are serialized by one lock.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ZQAppleSMCBackend.h"

class ZQAppleSMCSysfsBackend final : public ZQAppleSMCBackend,
                                     public std::enable_shared_from_this<ZQAppleSMCSysfsBackend> {
 public:
  // The driver's attribute files, by name. Results are 0 or an errno value.
  class Attributes {
   public:
    virtual ~Attributes() = default;
    virtual int read(const std::string& name, std::string& contents) = 0;  // at most 4096 bytes
    virtual int write(const std::string& name, std::string_view contents) = 0;
    virtual bool writable(const std::string& name) = 0;
  };

  // The attribute files of a device folder.
  class Files : public Attributes {
   public:
    explicit Files(std::filesystem::path device) : device_(std::move(device)) {}
    int read(const std::string& name, std::string& contents) override;
    int write(const std::string& name, std::string_view contents) override;
    bool writable(const std::string& name) override;

   private:
    std::filesystem::path device_;
  };

  enum class Access { automatic, privileged, unprivileged };

  static constexpr const char* defaultDevice = "/sys/devices/platform/applesmc.768";
  // Whether `device` is an applesmc device (its `name` reads "applesmc").
  static bool present(const std::filesystem::path& device);

  explicit ZQAppleSMCSysfsBackend(std::shared_ptr<Attributes> attributes, Access access = Access::automatic);
  kern_return_t open(std::shared_ptr<ZQAppleSMCConnection>& connection) override;

  // One command, as a session of the given kind answers it.
  ZQAppleSMCReply call(const ZQAppleSMCBlock& input, bool privileged);

 private:
  bool privilegedAccess();
  struct KeyInfo {
    std::uint32_t index;
    std::uint32_t size;
    std::string type;
  };

  // Privileged access through the key index.
  ZQAppleSMCReply privilegedCall(const ZQAppleSMCBlock& input, ZQAppleSMCReply reply);
  int keyCount(std::uint32_t& count);
  int setIndex(std::uint32_t index);
  int indexedName(std::uint32_t index, std::string& name);  // sets the index and checks it held
  int checkIndex(std::uint32_t index, const std::string& key);  // the index still selects `key`
  int lookup(const std::string& key, std::optional<KeyInfo>& info);
  int write(const std::string& key, const KeyInfo& info, std::span<const std::uint8_t> bytes);

  // Unprivileged access through the fan and temperature attributes.
  ZQAppleSMCReply unprivilegedCall(const ZQAppleSMCBlock& input, ZQAppleSMCReply reply);
  void buildVirtualTable();
  int virtualRead(const std::string& key, std::vector<std::uint8_t>& bytes);

  int readLine(const std::string& name, std::string& line);  // one trailing newline dropped
  int readNumber(const std::string& name, long long& number);
  int fanCount();
  int manualMask(std::uint32_t& mask);

  std::shared_ptr<Attributes> attributes_;
  Access access_;
  std::mutex mutex_;
  std::map<std::string, KeyInfo> cache_;
  int virtualFans_ = 0;
  std::map<std::string, std::string> virtualTypes_;    // the virtual table: key -> type
  std::map<std::string, int> temperatureAttributes_;  // virtual key -> N of temp<N>_*
};
