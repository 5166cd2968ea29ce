// Putting the computer to sleep and switching it off, through logind on the system bus
// (DBUS_SYSTEM_BUS_ADDRESS when set).
#ifndef TIDEMARK_PLATFORM_SYSTEMPOWER_H_
#define TIDEMARK_PLATFORM_SYSTEMPOWER_H_

#include <string>

namespace tdm {

class SystemPower {
 public:
  // Asks for system sleep (logind Suspend). Blocks until logind answers; false with a reason.
  static bool sleep(std::string* error = nullptr);
  // Asks for power-off (logind PowerOff).
  static bool powerOff(std::string* error = nullptr);
};

}  // namespace tdm

#endif  // TIDEMARK_PLATFORM_SYSTEMPOWER_H_
