/*
 * Wraps an sd-event source for a RunLoop. The static callbacks get the EventSource as userdata and
 * run its stored callback through the loop's invoke. Detaching disables and releases the sd-event
 * source and removes the handle from the loop's set.
 */
#include "platform/EventSource.h"

#include <systemd/sd-event.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/RunLoop.h"

namespace tdm {

EventSource::~EventSource() {
  detach();
}

void EventSource::detach() {
  source_ = sd_event_source_disable_unref(source_);
  if (loop_ != nullptr) loop_->sources_.erase(this);
  loop_ = nullptr;
}

void EventSource::setEvents(uint32_t events) {
  if (source_ == nullptr) return;
  int r = sd_event_source_set_io_events(source_, events);
  if (r < 0) throw std::runtime_error(std::string("event source: ") + strerror(-r));
}

void EventSource::setEnabled(bool enabled) {
  if (source_ == nullptr) return;
  sd_event_source_set_enabled(source_, enabled ? SD_EVENT_ON : SD_EVENT_OFF);
}

int EventSource::onIo(sd_event_source*, int, uint32_t revents, void* userdata) {
  EventSource* source = static_cast<EventSource*>(userdata);
  source->loop_->invoke([&] { source->ioCallback_(revents); });
  return 0;
}

int EventSource::onChild(sd_event_source*, const siginfo_t* info, void* userdata) {
  EventSource* source = static_cast<EventSource*>(userdata);
  source->loop_->invoke([&] { source->childCallback_(*info); });
  return 0;
}

}  // namespace tdm
