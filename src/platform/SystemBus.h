// A connection to the system message bus, dispatched by a run loop.
#ifndef TIDEMARK_PLATFORM_SYSTEMBUS_H_
#define TIDEMARK_PLATFORM_SYSTEMBUS_H_

#include <memory>
#include <string>

#include "platform/RunLoop.h"

typedef struct sd_bus sd_bus;

namespace tdm {

class SystemBus {
 public:
  // address "" means the system bus (DBUS_SYSTEM_BUS_ADDRESS when set, else the standard
  // socket); tests pass a private bus's address. Null with a reason when it cannot be reached.
  static std::unique_ptr<SystemBus> open(RunLoop& loop, const std::string& address,
                                         std::string* error);
  ~SystemBus();
  SystemBus(const SystemBus&) = delete;
  SystemBus& operator=(const SystemBus&) = delete;

  sd_bus* bus() const { return bus_; }

 private:
  explicit SystemBus(sd_bus* bus) : bus_(bus) {}
  sd_bus* bus_;
};

}  // namespace tdm

#endif  // TIDEMARK_PLATFORM_SYSTEMBUS_H_
