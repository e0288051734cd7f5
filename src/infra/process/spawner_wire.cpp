/*
 * Moves whole records over a descriptor however the kernel splits them: both functions loop until
 * every byte has gone or come, and retry a call that a signal interrupted.
 */
#include "infra/process/spawner_wire.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace infra::process::wire {

bool send_all(int sock, const void* head, std::size_t head_size, std::string_view rest, const int* fds,
              std::size_t nfds, bool* sent) {
  if (sent != nullptr) *sent = false;
  iovec parts[2] = {{const_cast<void*>(head), head_size},
                    {const_cast<char*>(rest.data()), rest.size()}};
  msghdr msg{};
  msg.msg_iov = parts;
  msg.msg_iovlen = rest.empty() ? 1 : 2;
  // Room for three descriptors, so nfds must not exceed 3.
  alignas(cmsghdr) char control[CMSG_SPACE(3 * sizeof(int))];
  if (nfds > 0) {
    msg.msg_control = control;
    msg.msg_controllen = CMSG_SPACE(nfds * sizeof(int));
    cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
    cmsg->cmsg_level = SOL_SOCKET;
    cmsg->cmsg_type = SCM_RIGHTS;
    cmsg->cmsg_len = CMSG_LEN(nfds * sizeof(int));
    std::memcpy(CMSG_DATA(cmsg), fds, nfds * sizeof(int));
  }
  std::size_t left = head_size + rest.size();
  while (left > 0) {
    // With MSG_NOSIGNAL a peer that has gone gives EPIPE here instead of a SIGPIPE that could end
    // the process.
    ssize_t n = ::sendmsg(sock, &msg, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (sent != nullptr) *sent = true;
    left -= static_cast<std::size_t>(n);
    // The descriptors went with the first part; what is left is sent plain.
    msg.msg_control = nullptr;
    msg.msg_controllen = 0;
    // Steps past what was sent: with a head of 16 bytes and a rest of 100, a send of 50 uses up
    // the head and moves the rest on by 34, leaving 66.
    while (n > 0 && msg.msg_iovlen > 0) {
      iovec& first = msg.msg_iov[0];
      std::size_t used = std::min(static_cast<std::size_t>(n), first.iov_len);
      first.iov_base = static_cast<char*>(first.iov_base) + used;
      first.iov_len -= used;
      n -= static_cast<ssize_t>(used);
      if (first.iov_len == 0) {
        ++msg.msg_iov;
        --msg.msg_iovlen;
      }
    }
  }
  return true;
}

bool read_all(int fd, void* out, std::size_t size) {
  char* at = static_cast<char*>(out);
  while (size > 0) {
    ssize_t n = ::read(fd, at, size);
    if (n == 0) {
      // A read that meets the end leaves errno as it was, so a stale value would pass for an
      // error. An end partway through gives the same result, with out partly filled.
      errno = 0;
      return false;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace infra::process::wire
