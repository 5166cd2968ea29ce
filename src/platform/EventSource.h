// A file-descriptor or child-process source attached to a run loop (see RunLoop::addFd and
// RunLoop::addChild). Destroying the handle detaches the source. Used only on its loop's thread.
#ifndef TIDEMARK_PLATFORM_EVENTSOURCE_H_
#define TIDEMARK_PLATFORM_EVENTSOURCE_H_

#include <signal.h>

#include <cstdint>
#include <functional>

typedef struct sd_event_source sd_event_source;

namespace tdm {

class RunLoop;

class EventSource {
 public:
  EventSource(const EventSource&) = delete;
  EventSource& operator=(const EventSource&) = delete;
  ~EventSource();

  // For a file-descriptor source: the readiness events to wait for (EPOLLIN, EPOLLOUT, ...).
  void setEvents(uint32_t events);
  // Stops and restarts dispatching without detaching.
  void setEnabled(bool enabled);
  bool isAttached() const { return loop_ != nullptr; }

 private:
  friend class RunLoop;
  explicit EventSource(RunLoop* loop) : loop_(loop) {}
  static int onIo(sd_event_source*, int fd, uint32_t revents, void* userdata);
  static int onChild(sd_event_source*, const siginfo_t* info, void* userdata);
  void detach();

  RunLoop* loop_;
  sd_event_source* source_ = nullptr;
  std::function<void(uint32_t revents)> ioCallback_;
  std::function<void(const siginfo_t& info)> childCallback_;
};

}  // namespace tdm

#endif  // TIDEMARK_PLATFORM_EVENTSOURCE_H_
