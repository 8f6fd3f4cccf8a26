// The bytes of the decoder channel: whole writes, bounded reads, and the
// requests with the file's descriptor riding along.
//
// Threads: one thread at a time on each end of a channel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/linux/sandbox/DecoderChannel.h"

// Writes all of `bytes` (never raising SIGPIPE); false when the other end
// has gone.
bool WriteAll(int fd, const void* bytes, std::size_t count);

// Reads exactly `count` bytes, waiting no later than `deadline_ns` on
// CLOCK_MONOTONIC. How it ended:
enum class ReadOutcome { kWhole, kClosedBefore, kCutOff, kTimedOut, kError };
ReadOutcome ReadExactly(int fd, void* destination, std::size_t count, std::int64_t deadline_ns);

std::int64_t MonotonicNs();

// A reply: its header and `header.bytes` of payload, in one call where the
// channel has room; false when the other end has gone.
bool WriteReply(int fd, const ReplyHeader& header, const void* payload);

// The player's side: `file_fd` (for kOpen; else -1) goes with the request.
bool SendRequest(int fd, const Request& request, const std::string& name, int file_fd);

// The child's side: the next request; false when the player has gone (or
// sent something no player sends). `file_fd` gets the descriptor of a
// kOpen (-1 if none came).
bool ReceiveRequest(int fd, Request& request, std::string& name, int& file_fd);
