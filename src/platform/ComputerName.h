// The name this computer goes by, as people see it in reports.
#ifndef TIDEMARK_PLATFORM_COMPUTERNAME_H_
#define TIDEMARK_PLATFORM_COMPUTERNAME_H_

#include <string>

namespace tdm {

// The host name ("localhost" when the system has none).
std::string computerName();

}  // namespace tdm

#endif  // TIDEMARK_PLATFORM_COMPUTERNAME_H_
