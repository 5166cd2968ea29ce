/*
 * Reads the host name into a zeroed buffer whose last byte is never written, else "localhost".
 */
#include "platform/ComputerName.h"

#include <limits.h>
#include <unistd.h>

namespace tdm {

std::string computerName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  return name;
}

}  // namespace tdm
