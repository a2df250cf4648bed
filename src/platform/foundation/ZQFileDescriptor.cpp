/*
 * Replaces the held descriptor, storing the new one before closing the old.
 */
#include "ZQFileDescriptor.h"

#include <unistd.h>

#include <cerrno>

void ZQFileDescriptor::reset(int fd) noexcept {
  const int old = std::exchange(fd_, fd);
  // Resetting to the same descriptor must not close it, since it is still held.
  if (old < 0 || old == fd) return;
  const int error = errno;
  ::close(old);
  errno = error;
}
