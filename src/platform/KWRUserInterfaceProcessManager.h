// Whether the main interface application (where people edit scripts and follow runs; not part
// of this system) runs on this machine. While it runs, it shows a run's progress itself and the
// agent keeps its progress window closed.
#ifndef TIDEMARK_PLATFORM_KWRUSERINTERFACEPROCESSMANAGER_H_
#define TIDEMARK_PLATFORM_KWRUSERINTERFACEPROCESSMANAGER_H_

class KWRUserInterfaceProcessManager {
 public:
  // The interface application's program name, as the kernel reports it.
  static constexpr const char* kProgramName = "TidemarkUI";

  static KWRUserInterfaceProcessManager& sharedInstance();

  bool isUILaunched() const;
};

#endif  // TIDEMARK_PLATFORM_KWRUSERINTERFACEPROCESSMANAGER_H_
