/*
 * A detached thread creates the window, stores it in Shared under the lock and then writes to an
 * eventfd, which wakes the loop to run TakeWindow and pass the window to made_. If the eventfd or
 * the thread cannot be had, a call queued on the loop delivers null instead.
 */
#include "platform/linux/x11/X11WindowMaker.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/linux/process/Signals.h"

struct X11WindowMaker::Shared {
  explicit Shared(int fd) : done_fd(fd) {}
  // Runs when the last of maker and thread lets go, so the thread never writes to a closed
  // descriptor.
  ~Shared() { close(done_fd); }

  const int done_fd;  // readable once the thread has finished
  std::mutex lock;
  std::unique_ptr<X11Window> window;
};

X11WindowMaker::X11WindowMaker(const X11WindowParams& params, EventLoop& loop, Made made)
    : loop_(loop), made_(std::move(made)) {
  const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd >= 0) {
    shared_ = std::make_shared<Shared>(fd);
    try {
      AllSignalsBlockedForNewThreads close_requests_stay_with_the_loop;
      std::thread([shared = shared_, params] {
        auto window = X11Window::Create(params);
        {
          const std::lock_guard<std::mutex> hold(shared->lock);
          shared->window = std::move(window);
        }
        const std::uint64_t one = 1;
        [[maybe_unused]] auto ignored = write(shared->done_fd, &one, sizeof one);
      }).detach();
      watch_ = loop_.Watch(fd, [this] { TakeWindow(); });
      return;
    } catch (const std::system_error&) {
      shared_.reset();
    }
  }
  // No thread: the program runs on without a window, as without a display.
  watch_ = loop_.CallSoon([this] {
    watch_ = 0;
    made_(nullptr);
  });
}

X11WindowMaker::~X11WindowMaker() {
  if (watch_ != 0) loop_.Unwatch(watch_);
}

void X11WindowMaker::TakeWindow() {
  // Nothing reads the eventfd, so it stays readable and the watch has to go before made_ runs.
  loop_.Unwatch(watch_);
  watch_ = 0;
  std::unique_ptr<X11Window> window;
  {
    const std::lock_guard<std::mutex> hold(shared_->lock);
    window = std::move(shared_->window);
  }
  made_(std::move(window));
}
