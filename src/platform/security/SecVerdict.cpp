#include "SecVerdict.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <tuple>

#include "ZQFileDescriptor.h"
#include "ZQFileIO.h"

namespace fs = std::filesystem;

namespace {

// Identifies one version of a file: a rewrite, a touch or a replacement changes at least one member.
struct FileKey {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified = 0, changed = 0;  // nanoseconds

  static FileKey of(const struct stat& info) {
    return {info.st_dev, info.st_ino, info.st_size,
            info.st_mtim.tv_sec * 1'000'000'000ll + info.st_mtim.tv_nsec,
            info.st_ctim.tv_sec * 1'000'000'000ll + info.st_ctim.tv_nsec};
  }
  auto tie() const { return std::tie(device, inode, size, modified, changed); }
  friend bool operator<(const FileKey& a, const FileKey& b) { return a.tie() < b.tie(); }
  friend bool operator==(const FileKey& a, const FileKey& b) { return a.tie() == b.tie(); }
};

using VerdictKey = std::pair<FileKey, FileKey>;  // the executable's, the seal's

// The kept verdicts, least recently used first out.
class Verdicts {
 public:
  std::optional<SecExecutableVerdict> find(const VerdictKey& key) {
    std::lock_guard lock(mutex_);
    const auto found = index_.find(key);
    if (found == index_.end()) return std::nullopt;
    order_.splice(order_.begin(), order_, found->second);
    return found->second->verdict;
  }

  void keep(const VerdictKey& key, const SecExecutableVerdict& verdict) {
    std::lock_guard lock(mutex_);
    if (index_.contains(key)) return;
    // A verdict weighs what its seal weighed (the parsed directory is of the same order).
    const std::size_t weight = static_cast<std::size_t>(key.second.size) + 256;
    order_.push_front({key, verdict, weight});
    index_.emplace(key, order_.begin());
    bytes_ += weight;
    while (order_.size() > maximumEntries || bytes_ > maximumBytes) {
      bytes_ -= order_.back().weight;
      index_.erase(order_.back().key);
      order_.pop_back();
    }
  }

 private:
  // A machine runs a handful of genuine peers; room for many more, within a few megabytes.
  static constexpr std::size_t maximumEntries = 128;
  static constexpr std::size_t maximumBytes = 4 * SecSealMaximumSize;

  struct Entry {
    VerdictKey key;
    SecExecutableVerdict verdict;
    std::size_t weight;
  };
  std::mutex mutex_;
  std::list<Entry> order_;
  std::map<VerdictKey, std::list<Entry>::iterator> index_;
  std::size_t bytes_ = 0;
};

// Never destroyed: a connection's thread may still check while the process exits.
Verdicts& verdicts() {
  static auto* instance = new Verdicts;
  return *instance;
}

// The turns each user's checks take: at most SecCodeChecksPerUser at a time.
class Turns {
 public:
  void take(uid_t user) {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return running_[user] < SecCodeChecksPerUser; });
    ++running_[user];
  }
  void give(uid_t user) {
    {
      std::lock_guard lock(mutex_);
      if (--running_[user] == 0) running_.erase(user);
    }
    freed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  std::map<uid_t, int> running_;
};

Turns& turns() {
  static auto* instance = new Turns;
  return *instance;
}

std::atomic<std::uint64_t> workedOut{0};

// The verdict itself, from the seal's open descriptor.
SecExecutableVerdict workOut(int executable, int seal, const fs::path& path) {
  SecExecutableVerdict verdict;
  auto directory = std::make_shared<SecCodeDirectory>();
  std::string text;
  verdict.status = SecSealReadOpen(seal, text);
  if (verdict.status != SecStatus::success) return verdict;
  verdict.status = SecSealParse(text, path, true, *directory);
  if (verdict.status == SecStatus::success) {
    const auto digest = ZQSHA256OfDescriptor(executable);
    if (!digest || *digest != directory->executableHash) verdict.status = SecStatus::executableModified;
  }
  if (verdict.status != SecStatus::malformedSeal && verdict.status != SecStatus::sealTooLarge)
    verdict.directory = std::move(directory);
  return verdict;
}

}  // namespace

SecExecutableVerdict SecCheckExecutable(int executable, const struct stat& info, const fs::path& path, uid_t user) {
  const fs::path sealPath = SecSealPath(path);
  if (sealPath.empty()) return {SecStatus::notSigned, {}};
  ZQFileDescriptor seal(::open(sealPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!seal) return {errno == ENOENT ? SecStatus::notSigned : SecStatus::malformedSeal, {}};
  struct stat sealInfo {};
  if (::fstat(seal.get(), &sealInfo) != 0 || !S_ISREG(sealInfo.st_mode)) return {SecStatus::malformedSeal, {}};
  if (static_cast<std::uint64_t>(sealInfo.st_size) > SecSealMaximumSize) return {SecStatus::sealTooLarge, {}};
  if (!S_ISREG(info.st_mode)) return {SecStatus::executableModified, {}};
  if (static_cast<std::uint64_t>(info.st_size) > SecCodeMaximumExecutableBytes)
    return {SecStatus::executableTooLarge, {}};

  const VerdictKey key{FileKey::of(info), FileKey::of(sealInfo)};
  if (auto kept = verdicts().find(key)) return *kept;
  turns().take(user);
  struct Turn {
    uid_t user;
    ~Turn() { turns().give(user); }
  } turn{user};
  // Another check of the same version may have finished while this one waited for its turn.
  if (auto kept = verdicts().find(key)) return *kept;
  ++workedOut;
  const SecExecutableVerdict verdict = workOut(executable, seal.get(), path);
  // Kept only for the versions that were read: not when either file changed meanwhile.
  struct stat after {}, sealAfter {};
  if (::fstat(executable, &after) == 0 && ::fstat(seal.get(), &sealAfter) == 0 &&
      FileKey::of(after) == key.first && FileKey::of(sealAfter) == key.second)
    verdicts().keep(key, verdict);
  return verdict;
}

std::uint64_t SecVerdictsWorkedOut() { return workedOut.load(); }
