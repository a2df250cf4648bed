/*
 * Ties the bytes read from a Unix-domain socket to one process. A caller turns credential passing
 * on, takes the peer recorded at connection time, and hands that peer to each receive, which
 * compares it with the credentials the kernel attached. The functions share no state beyond the
 * socket's own option.
 */
#include "ZQSocketCredentials.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

std::optional<ZQSocketPeer> ZQSocketPeerOf(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  // The kernel writes back the length it filled in; a different one would mean the struct does not
  // hold a whole record.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials ||
      credentials.pid <= 0)
    return std::nullopt;
  return ZQSocketPeer{credentials.pid, credentials.uid};
}

bool ZQSocketPassCredentials(int fd) {
  const int on = 1;
  return ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) == 0;
}

ssize_t ZQReceiveFrom(int fd, void* buffer, std::size_t size, int flags, const ZQSocketPeer& sender) {
  iovec data{buffer, size};
  // Room for the credentials only: descriptors a peer passes along then never reach our table.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t n = ::recvmsg(fd, &message, flags | MSG_CMSG_CLOEXEC);
  // End of stream and errors return before the credential check, so errno from recvmsg survives
  // and an ordinary close is not turned into EPERM.
  if (n <= 0) return n;
  bool fromSender = false;
  bool foreign = (message.msg_flags & MSG_CTRUNC) != 0;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_CREDENTIALS &&
        header->cmsg_len == CMSG_LEN(sizeof(ucred))) {
      ucred credentials{};
      std::memcpy(&credentials, CMSG_DATA(header), sizeof credentials);
      // No writer at all (pid 0) means bytes queued before the kernel stamped writers on this socket;
      // only another writer's stamp is refused.
      fromSender = credentials.pid == 0 || (credentials.pid == sender.pid && credentials.uid == sender.uid);
    } else {
      if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS) {
        // On 64-bit Linux a cmsg_len of 24 less the 16-byte header leaves 8 bytes, so two
        // descriptors to close.
        const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
          int passed;
          std::memcpy(&passed, CMSG_DATA(header) + i * sizeof(int), sizeof passed);
          ::close(passed);
        }
      }
      foreign = true;
    }
  }
  if (!fromSender || foreign) {
    errno = EPERM;
    return -1;
  }
  return n;
}
