#pragma once
// One value kept in one JSON file, with no copy in memory: every call goes to the file.
//
// Reads and read-modify-write updates of one file exclude each other across threads and processes
// (an advisory lock on the file's folder: shared for `load`, exclusive for `update`), and a write
// replaces the file atomically, so nobody ever sees half a document and an update always applies to
// the newest content. Nothing is written unless the whole new document was read, changed, validated
// and encoded; the file is never deleted, moved or repaired. A document larger than the repository's
// bound (32,000,000 bytes unless the owner asks for less) is refused with ZQRepositoryError(invalid)
// before it is read. Every other error (file system, decoding, `validate`, `body`, encoding) is
// passed on unchanged.
//
// No thread of its own: each call blocks the calling thread while it waits for the lock, at most
// `wait` (ZQCoordinationWait unless told otherwise). A lock another process keeps longer fails the
// call with a std::filesystem::filesystem_error whose code is EWOULDBLOCK (ZQRepositoryLockedByAnother).

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ZQFileIO.h"
#include "ZQJSONCoding.h"

class ZQRepositoryError : public std::exception {
 public:
  enum Code { invalid };
  explicit ZQRepositoryError(Code code = invalid) : code_(code) {}
  Code code() const { return code_; }
  const char* what() const noexcept override;  // the fixed user message
  friend bool operator==(const ZQRepositoryError& a, const ZQRepositoryError& b) { return a.code_ == b.code_; }

 private:
  Code code_;
};

namespace ZQJSONRepositoryDetail {

inline constexpr std::uintmax_t kMaxDocumentBytes = 32'000'000;

// The document's bytes, or none when no file exists at `url`. Throws ZQRepositoryError when it is over
// `maxBytes` (without reading it) and std::filesystem::filesystem_error when it cannot be read.
std::optional<std::string> readDocument(const std::filesystem::path& url, std::uintmax_t maxBytes);
// Atomic replacement; throws std::filesystem::filesystem_error and leaves the old file whole on failure.
void writeDocument(const std::filesystem::path& url, std::string_view bytes);

// Coordinated access to `url` for as long as the object lives. Reading needs no lock when the folder
// does not exist (there is no file to protect, and a read creates nothing). Throws
// std::filesystem::filesystem_error when the lock cannot be taken within `wait`.
class Coordination {
 public:
  enum class Access { reading, writing };
  Coordination(const std::filesystem::path& url, Access access, std::chrono::milliseconds wait);

 private:
  std::optional<ZQFileLock> lock_;
};

std::filesystem::path folderOf(const std::filesystem::path& url);

}  // namespace ZQJSONRepositoryDetail

// Whether `failure` is a coordinated access that gave up because another process kept the lock.
bool ZQRepositoryLockedByAnother(const std::exception& failure);

// `Value` is a value type with nlohmann to_json/from_json.
template <class Value>
class ZQJSONRepository final {
 public:
  // Touches no file. `maxDocumentBytes` bounds what a read may load; an owner that knows how large its
  // documents get passes a bound near that.
  ZQJSONRepository(std::filesystem::path url, std::function<Value()> initial,
                   std::function<void(const Value&)> validate,
                   std::uintmax_t maxDocumentBytes = ZQJSONRepositoryDetail::kMaxDocumentBytes)
      : url_(std::move(url)),
        initial_(std::move(initial)),
        validate_(std::move(validate)),
        maxDocumentBytes_(maxDocumentBytes) {}

  const std::filesystem::path& url() const { return url_; }
  std::uintmax_t maxDocumentBytes() const { return maxDocumentBytes_; }

  // The file's value; `initial()` when there is no file (nothing is created).
  Value load(std::chrono::milliseconds wait = ZQCoordinationWait) const {
    ZQJSONRepositoryDetail::Coordination access(url_, ZQJSONRepositoryDetail::Coordination::Access::reading, wait);
    return read(url_);
  }

  // Applies `body` to the file's current value (or `initial()`), validates and stores the result
  // (pretty-printed, sorted keys), and returns the value written. Creates the folder when needed.
  Value update(const std::function<void(Value&)>& body, std::chrono::milliseconds wait = ZQCoordinationWait) {
    std::filesystem::create_directories(ZQJSONRepositoryDetail::folderOf(url_));
    ZQJSONRepositoryDetail::Coordination access(url_, ZQJSONRepositoryDetail::Coordination::Access::writing, wait);
    Value value = read(url_);
    body(value);
    if (validate_) validate_(value);
    ZQJSONRepositoryDetail::writeDocument(url_, ZQJSON::dumpPretty(ZQJson(value)));
    return value;
  }

  // <Application Support>/Quillmere/<application>/<file>.
  static std::filesystem::path applicationURL(std::string_view application, std::string_view file);

 private:
  Value read(const std::filesystem::path& url) const {
    const auto bytes = ZQJSONRepositoryDetail::readDocument(url, maxDocumentBytes_);
    if (!bytes) return initial_();
    Value value = ZQJSON::parse(*bytes, maxDocumentBytes_).template get<Value>();
    if (validate_) validate_(value);
    return value;
  }

  std::filesystem::path url_;
  std::function<Value()> initial_;
  std::function<void(const Value&)> validate_;
  std::uintmax_t maxDocumentBytes_;
};

namespace ZQJSONRepositoryDetail {
std::filesystem::path applicationURL(std::string_view application, std::string_view file);
}

template <class Value>
std::filesystem::path ZQJSONRepository<Value>::applicationURL(std::string_view application, std::string_view file) {
  return ZQJSONRepositoryDetail::applicationURL(application, file);
}
