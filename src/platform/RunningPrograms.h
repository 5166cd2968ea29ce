// Which programs run on the machine, as the kernel names them (the first 15 bytes of the
// executable's file name).
#ifndef TIDEMARK_PLATFORM_RUNNINGPROGRAMS_H_
#define TIDEMARK_PLATFORM_RUNNINGPROGRAMS_H_

#include <string>

namespace tdm {

class RunningPrograms {
 public:
  // True when a process of that name runs (other than a zombie).
  static bool isRunning(const std::string& name);
};

}  // namespace tdm

#endif  // TIDEMARK_PLATFORM_RUNNINGPROGRAMS_H_
