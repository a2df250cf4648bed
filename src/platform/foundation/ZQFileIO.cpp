/*
 * Reads, replaces and locks files directly through system calls, reporting failure by return value
 * with the cause mostly left in errno. ZQReadFile opens and then relies on ZQReadOpenFile for the
 * checks, and ZQWriteFileAtomically finishes with ZQSyncFolder. Descriptors held in
 * ZQFileDescriptor close without disturbing errno.
 */
#include "ZQFileIO.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <thread>

namespace fs = std::filesystem;

std::optional<std::string> ZQReadOpenFile(int fd, std::uintmax_t maxBytes) {
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0) return std::nullopt;
  if (!S_ISREG(info.st_mode)) {
    errno = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    return std::nullopt;
  }
  if (static_cast<std::uintmax_t>(info.st_size) > maxBytes) {
    errno = EFBIG;
    return std::nullopt;
  }
  std::string contents;
  // Comes after the size check, so the reservation cannot exceed maxBytes.
  contents.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    contents.append(buffer, static_cast<std::size_t>(n));
    // Checked after every chunk, so the text overshoots the limit by at most one buffer.
    if (contents.size() > maxBytes) {  // the file grew while we read it
      errno = EFBIG;
      return std::nullopt;
    }
  }
  return contents;
}

std::optional<std::string> ZQReadFile(const fs::path& path, std::uintmax_t maxBytes, ZQSymlinks symlinks) {
  // O_NONBLOCK: opening a FIFO would otherwise wait for a writer. O_NOCTTY: a terminal device must
  // never become the controlling terminal of a daemon that merely tried to read it.
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (symlinks == ZQSymlinks::refuse ? O_NOFOLLOW : 0);
  const ZQFileDescriptor fd(::open(path.c_str(), flags));
  if (!fd) return std::nullopt;
  return ZQReadOpenFile(fd.get(), maxBytes);
}

bool ZQWriteFileAtomically(const fs::path& path, std::string_view contents, unsigned mode) {
  std::random_device random;
  // For "/a/state.json" this is "/a/.state.json.tmp-" and a number. Sharing the folder keeps the
  // rename within one file system, where it is atomic.
  const fs::path temporary =
      path.parent_path() / ("." + path.filename().string() + ".tmp-" + std::to_string(random()));
  // O_EXCL makes a name that already exists fail instead of overwriting that file.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return false;
  // open applies the umask, so 0644 under umask 077 would end up as 0600 without this.
  bool ok = ::fchmod(fd, mode) == 0;
  std::size_t written = 0;
  while (ok && written < contents.size()) {
    // A write may take only part of the data, so each round continues from what has been written.
    const ssize_t n = ::write(fd, contents.data() + written, contents.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else written += static_cast<std::size_t>(n);
  }
  // The contents must reach the disk before the rename, or a crash could leave the new name on an
  // incomplete file.
  ok = ok && ::fsync(fd) == 0;
  // close stands first so that it runs even after an earlier failure.
  ok = (::close(fd) == 0) && ok;
  ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temporary.c_str());
  return ok && ZQSyncFolder(path.parent_path().empty() ? fs::path(".") : path.parent_path());
}

bool ZQSyncFolder(const fs::path& folder) {
  const ZQFileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd && ::fsync(fd.get()) == 0;
}

bool ZQCreateFolders(const fs::path& folder, unsigned mode) {
  fs::path made;
  for (const fs::path& component : folder) {
    made /= component;
    // Trying mkdir first and examining EEXIST afterwards tolerates another process making the same
    // folder at the same time.
    if (::mkdir(made.c_str(), mode) == 0) {
      // mkdir applies the umask; the mode asked for is the mode meant.
      if (::chmod(made.c_str(), mode) != 0) return false;
      continue;
    }
    if (errno != EEXIST) return false;
    struct stat info {};
    // stat follows links, so a symbolic link to a folder counts as a folder.
    if (::stat(made.c_str(), &info) != 0) return false;
    if (!S_ISDIR(info.st_mode)) {
      errno = ENOTDIR;
      return false;
    }
  }
  return true;
}

ZQFileLock::ZQFileLock(const fs::path& path, Mode mode, std::chrono::milliseconds wait)
    : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
  if (!fd_) {
    error_ = errno;
    return;
  }
  // flock cannot time out by itself: try without blocking, backing off from 1 ms to 10 ms between
  // tries, until the deadline.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::chrono::milliseconds pause{1};
  for (;;) {
    // The lock belongs to this open descriptor, so closing it on destruction releases the lock.
    if (::flock(fd_.get(), (mode == Mode::exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return;
    if (errno == EINTR) continue;
    error_ = errno;
    const auto now = std::chrono::steady_clock::now();
    // Errors other than a busy lock end the loop at once. With a zero wait the deadline has passed
    // after the first try.
    if (error_ != EWOULDBLOCK || now >= deadline) break;
    // Never asks to sleep past the deadline, so the last try falls close to it.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(10));
  }
  // Dropping the descriptor is what makes held() false.
  fd_.reset();
  errno = error_;
}
