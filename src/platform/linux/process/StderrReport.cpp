#include "platform/linux/process/StderrReport.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Long enough for any reader that is there at all.
constexpr int kWritableWaitMs = 1000;
// Pipes take up to this many bytes in one piece once they poll writable.
constexpr std::size_t kAtomicWrite = 4096;

}  // namespace

std::string StderrReportLine(const std::string& caption, const std::string& text) {
  std::string line = caption + ": " + text;
  if (line.size() > kAtomicWrite - 1) line.resize(kAtomicWrite - 1);
  return line + '\n';
}

void WriteStderrReport(const std::string& caption, const std::string& text) {
  const std::string line = StderrReportLine(caption, text);
  pollfd target = {STDERR_FILENO, POLLOUT, 0};
  int ready;
  do {
    ready = poll(&target, 1, kWritableWaitMs);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0 || !(target.revents & POLLOUT)) return;
  [[maybe_unused]] auto ignored = write(STDERR_FILENO, line.data(), line.size());
}
