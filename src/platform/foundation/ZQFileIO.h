#pragma once
// Small file helpers shared by the stores: whole-file reads with a size bound, atomic replacement
// (temporary file in the same folder, fsync, rename), folders made with fixed modes and advisory locks
// on a folder, waited for a bounded time.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ZQFileDescriptor.h"

// Whether the last component of a path may be a symbolic link.
enum class ZQSymlinks { follow, refuse };

// The bytes of a regular file; none when it cannot be opened or read, when it is anything but a
// regular file (a FIFO, a device, a socket, a folder) or when it is larger than `maxBytes`. Both are
// checked on the open descriptor before anything is read, and opening never waits for a writer, so
// a file another process controls can neither stall the caller nor make it load without bound.
// Thread-safe.
std::optional<std::string> ZQReadFile(const std::filesystem::path& path,
                                      std::uintmax_t maxBytes = 16ull * 1024 * 1024,
                                      ZQSymlinks symlinks = ZQSymlinks::follow);
// The same checks and read for a descriptor the caller opened (with O_NONBLOCK), read from its
// current offset.
std::optional<std::string> ZQReadOpenFile(int fd, std::uintmax_t maxBytes);

// Replaces `path` with `contents` so that readers see either the old or the new file, never a mix.
// The new file gets `mode`; file and folder are synced, so the new file survives a crash once this
// returns true. False on any failure; the old file is then untouched (or, when only the final folder
// sync failed, already replaced).
bool ZQWriteFileAtomically(const std::filesystem::path& path, std::string_view contents, unsigned mode = 0644);

// Makes the folder's entries (files created, renamed or removed in it) durable. False on failure.
bool ZQSyncFolder(const std::filesystem::path& folder);

// Makes `folder` and every missing folder above it with exactly `mode`, whatever the process's umask;
// folders that exist are left as they are. False, with errno set, when one cannot be made or a
// component is not a folder.
bool ZQCreateFolders(const std::filesystem::path& folder, unsigned mode);

// How long a coordinated read or write of a shared document waits for another process's lock. A
// holder does one read or one read-modify-write of a small file, so a lock held longer belongs to a
// process that has stopped, and the caller must not wait for it.
inline constexpr std::chrono::milliseconds ZQCoordinationWait{1000};

// An advisory lock (flock) held on a file or folder for the object's lifetime.
class ZQFileLock {
 public:
  enum class Mode { shared, exclusive };
  // Waits at most `wait` (zero: tries once) for another holder to let go.
  ZQFileLock(const std::filesystem::path& path, Mode mode, std::chrono::milliseconds wait);
  ZQFileLock(const ZQFileLock&) = delete;
  ZQFileLock& operator=(const ZQFileLock&) = delete;
  bool held() const { return static_cast<bool>(fd_); }
  // Why it is not held: the open's errno, or EWOULDBLOCK when another holder kept it past the wait.
  int error() const { return error_; }

 private:
  ZQFileDescriptor fd_;
  int error_ = 0;
};
