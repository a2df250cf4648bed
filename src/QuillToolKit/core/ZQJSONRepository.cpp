#include "ZQJSONRepository.h"

#include <sys/stat.h>

#include <cerrno>

#include "ZQFileIO.h"
#include "ZQPlatformPaths.h"

namespace fs = std::filesystem;

const char* ZQRepositoryError::what() const noexcept { return "资料格式无效或版本不受支持，原文件已保留。"; }

namespace ZQJSONRepositoryDetail {

namespace {
[[noreturn]] void throwFileError(const char* what, const fs::path& path, int error) {
  throw fs::filesystem_error(what, path, std::error_code(error ? error : EIO, std::generic_category()));
}

bool tooLarge(const struct stat& info, std::uintmax_t maxBytes) {
  return static_cast<std::uintmax_t>(info.st_size) > maxBytes;
}
}  // namespace

fs::path folderOf(const fs::path& url) {
  const fs::path folder = url.parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

std::optional<std::string> readDocument(const fs::path& url, std::uintmax_t maxBytes) {
  struct stat info {};
  if (::stat(url.c_str(), &info) != 0) return std::nullopt;  // no file: the caller's initial value
  // The limit bounds memory: an oversized document is refused before a byte of it is read.
  if (tooLarge(info, maxBytes)) throw ZQRepositoryError();
  if (S_ISDIR(info.st_mode)) throwFileError("cannot read the document", url, EISDIR);
  auto bytes = ZQReadFile(url, maxBytes);
  if (!bytes) {
    const int error = errno;
    if (::stat(url.c_str(), &info) == 0 && tooLarge(info, maxBytes)) throw ZQRepositoryError();  // it grew meanwhile
    throwFileError("cannot read the document", url, error);
  }
  return bytes;
}

void writeDocument(const fs::path& url, std::string_view bytes) {
  if (!ZQWriteFileAtomically(url, bytes, 0644)) throwFileError("cannot write the document", url, errno);
}

// The lock sits on the folder, not the document: the atomic rename replaces the document's inode, and
// a lock file beside it would make a read create a file. flock locks belong to the open file, so they
// exclude threads of this process as well as other processes.
Coordination::Coordination(const fs::path& url, Access access, std::chrono::milliseconds wait) {
  const fs::path folder = folderOf(url);
  lock_.emplace(folder, access == Access::writing ? ZQFileLock::Mode::exclusive : ZQFileLock::Mode::shared, wait);
  if (lock_->held()) return;
  const int error = lock_->error();
  lock_.reset();
  if (access == Access::reading && (error == ENOENT || error == ENOTDIR)) return;
  if (error == EWOULDBLOCK) throwFileError("the document is locked by another process", url, error);
  throwFileError("cannot coordinate access to the document", url, error);
}

fs::path applicationURL(std::string_view application, std::string_view file) {
  return ZQPlatform::applicationSupportDirectory() / "Quillmere" / application / file;
}

}  // namespace ZQJSONRepositoryDetail

bool ZQRepositoryLockedByAnother(const std::exception& failure) {
  const auto* error = dynamic_cast<const fs::filesystem_error*>(&failure);
  return error && error->code() == std::errc::operation_would_block;
}
