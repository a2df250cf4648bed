#pragma once
// The single owner of one file descriptor: closes it when destroyed, reset or assigned over. Moves,
// never copies. Not synchronised: one thread at a time per object. Closing never changes errno, so a
// failed call's errno survives the clean-up of its descriptor.

#include <utility>

class ZQFileDescriptor {
 public:
  ZQFileDescriptor() noexcept = default;
  explicit ZQFileDescriptor(int fd) noexcept : fd_(fd) {}
  ZQFileDescriptor(ZQFileDescriptor&& other) noexcept : fd_(other.release()) {}
  ZQFileDescriptor& operator=(ZQFileDescriptor&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ZQFileDescriptor(const ZQFileDescriptor&) = delete;
  ZQFileDescriptor& operator=(const ZQFileDescriptor&) = delete;
  ~ZQFileDescriptor() { reset(); }

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  [[nodiscard]] int release() noexcept { return std::exchange(fd_, -1); }
  // Closes the descriptor held (if any) and holds `fd` instead.
  void reset(int fd = -1) noexcept;

 private:
  int fd_ = -1;
};
