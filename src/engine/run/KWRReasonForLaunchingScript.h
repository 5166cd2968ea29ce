#ifndef TIDEMARK_ENGINE_RUN_KWRREASONFORLAUNCHINGSCRIPT_H_
#define TIDEMARK_ENGINE_RUN_KWRREASONFORLAUNCHINGSCRIPT_H_

// Why the daemon launched the engine (given with -t). Stored, never acted upon.
enum KWRReasonForLaunchingScript : int {
  KWRReasonUserWithoutTaskManager = 0,
  KWRReasonSchedule = 1,
  KWRReasonVolumeMount = 2,
  KWRReasonUserInterface = 3,
};

#endif  // TIDEMARK_ENGINE_RUN_KWRREASONFORLAUNCHINGSCRIPT_H_
