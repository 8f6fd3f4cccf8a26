/*
 * Moves requests and replies over a stream socket, where one call may carry only part of a
 * message, so that each function finishes what its first call left over. Both message writers
 * start with sendmsg and hand the remainder to WriteAll; the request reader starts with recvmsg,
 * which alone can take a descriptor, and lets ReadExactly fetch the rest. No message has a marker
 * around it: the two ends stay in step only while the byte counts in the headers match what is
 * sent.
 */
#include "platform/linux/sandbox/ChannelIo.h"

#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

std::int64_t MonotonicNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

bool WriteAll(int fd, const void* bytes, std::size_t count) {
  const char* next = static_cast<const char*>(bytes);
  while (count > 0) {
    const ssize_t written = send(fd, next, count, MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    next += written;
    count -= static_cast<std::size_t>(written);
  }
  return true;
}

// Bytes that are already there are taken even when the deadline has passed, since the clock is
// looked at only once the channel is empty. An interrupted wait goes round the loop and works out
// the time left afresh, so signals do not extend the deadline.
ReadOutcome ReadExactly(int fd, void* destination, std::size_t count, std::int64_t deadline_ns) {
  char* next = static_cast<char*>(destination);
  std::size_t done = 0;
  while (done < count) {
    // What has come already is taken at once; only an empty channel is
    // waited for (a system call less on every reply that is ready).
    const ssize_t got = recv(fd, next + done, count - done, MSG_DONTWAIT);
    if (got > 0) {
      done += static_cast<std::size_t>(got);
      continue;
    }
    // The other end closed: between messages if nothing had come yet, in the middle of one
    // otherwise.
    if (got == 0) return done == 0 ? ReadOutcome::kClosedBefore : ReadOutcome::kCutOff;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return ReadOutcome::kError;
    const std::int64_t left_ns = deadline_ns - MonotonicNs();
    if (left_ns <= 0) return ReadOutcome::kTimedOut;
    // The time left is rounded up: 1 ns becomes 1 ms, where rounding down would give poll a
    // timeout of 0 and spin until the deadline.
    pollfd channel{fd, POLLIN, 0};
    // In slices of at most a minute, so that no conversion overflows.
    const std::int64_t left_ms = std::min<std::int64_t>((left_ns + 999999) / 1000000, 60000);
    if (poll(&channel, 1, static_cast<int>(left_ms)) < 0 && errno != EINTR)
      return ReadOutcome::kError;
  }
  return ReadOutcome::kWhole;
}

bool WriteReply(int fd, const ReplyHeader& header, const void* payload) {
  iovec parts[2] = {{const_cast<ReplyHeader*>(&header), sizeof header},
                    {const_cast<void*>(payload), header.bytes}};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = header.bytes > 0 ? 2 : 1;
  ssize_t sent;
  do {
    sent = sendmsg(fd, &message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) return false;
  // One call normally takes it all; a full channel takes the rest in turns.
  auto done = static_cast<std::size_t>(sent);
  // With an 8-byte header and 5 bytes sent, the last 3 go out here and the payload then starts at
  // offset 0; with 108 sent, it resumes at offset 100.
  if (done < sizeof header) {
    if (!WriteAll(fd, reinterpret_cast<const char*>(&header) + done, sizeof header - done))
      return false;
    done = sizeof header;
  }
  return WriteAll(fd, static_cast<const char*>(payload) + (done - sizeof header),
                  header.bytes - (done - sizeof header));
}

bool SendRequest(int fd, const Request& request, const std::string& name, int file_fd) {
  iovec part{const_cast<Request*>(&request), sizeof request};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (file_fd >= 0) {
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &file_fd, sizeof file_fd);
  }
  ssize_t sent;
  do {
    sent = sendmsg(fd, &message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent <= 0) return false;
  // The descriptor went with the first byte; the rest is plain bytes.
  const char* bytes = reinterpret_cast<const char*>(&request);
  // `name` must hold exactly `request.name_bytes` bytes, as the receiver reads that many and takes
  // whatever follows for the next request.
  return WriteAll(fd, bytes + sent, sizeof request - static_cast<std::size_t>(sent)) &&
         WriteAll(fd, name.data(), name.size());
}

bool ReceiveRequest(int fd, Request& request, std::string& name, int& file_fd) {
  file_fd = -1;
  iovec part{&request, sizeof request};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t got;
  do {
    got = recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return false;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
       header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS &&
        header->cmsg_len == CMSG_LEN(sizeof(int)))
      std::memcpy(&file_fd, CMSG_DATA(header), sizeof file_fd);
  }
  // The player waits for each reply before it asks again: no deadline here.
  constexpr std::int64_t kNever = INT64_MAX;
  char* bytes = reinterpret_cast<char*>(&request);
  if (static_cast<std::size_t>(got) < sizeof request &&
      ReadExactly(fd, bytes + got, sizeof request - static_cast<std::size_t>(got), kNever) !=
          ReadOutcome::kWhole)
    return false;
  // Checked before the resize, so that the count read from the channel cannot ask for more than
  // kMaxNameBytes of memory.
  if (request.name_bytes > kMaxNameBytes) return false;
  name.resize(request.name_bytes);
  return request.name_bytes == 0 ||
         ReadExactly(fd, name.data(), name.size(), kNever) == ReadOutcome::kWhole;
}
