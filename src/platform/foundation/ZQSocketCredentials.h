#pragma once
// Binding what a Unix-domain stream socket carries to the process that was checked when it connected.
//
// A peer check judges the process that connected. Any process that shares the socket (a child forked
// before that process exec'd the code that passes the check) could otherwise speak for it. With
// credential passing on, the kernel stamps every write with the writer's process and user at send
// time and never merges two writers' bytes into one receive, so a receive stamped with the checked
// peer holds only that peer's bytes.
//
// Stateless; safe on any thread. None throws.

#include <sys/types.h>

#include <cstddef>
#include <optional>

struct ZQSocketPeer {
  pid_t pid = 0;
  uid_t uid = 0;
  friend bool operator==(const ZQSocketPeer&, const ZQSocketPeer&) = default;
};

// The process and user that connected to `fd`, as the kernel recorded them; none on failure or
// when there is no process.
std::optional<ZQSocketPeer> ZQSocketPeerOf(int fd);

// Turns credential passing on. A listening socket hands it on to the sockets it accepts, and bytes a
// client wrote before being accepted then carry credentials as well: set it before accepting.
bool ZQSocketPassCredentials(int fd);

// As recv(2) on a socket with credential passing on, but only for bytes written by `sender`. Bytes of
// another writer or without credentials, and descriptors passed along, give -1 with errno EPERM; they
// are consumed, so the caller ends the connection.
ssize_t ZQReceiveFrom(int fd, void* buffer, std::size_t size, int flags, const ZQSocketPeer& sender);
