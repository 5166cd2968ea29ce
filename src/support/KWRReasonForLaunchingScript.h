#ifndef TIDEMARK_SUPPORT_KWRREASONFORLAUNCHINGSCRIPT_H_
#define TIDEMARK_SUPPORT_KWRREASONFORLAUNCHINGSCRIPT_H_

// Why the daemon launched the engine. The daemon passes it with -t and keeps it in its state
// file; the engine stores it and never acts on it. The values cross the process boundary.
enum KWRReasonForLaunchingScript : int {
  KWRReasonUserWithoutTaskManager = 0,
  KWRReasonSchedule = 1,
  KWRReasonVolumeMount = 2,
  KWRReasonUserInterface = 3,
};

#endif  // TIDEMARK_SUPPORT_KWRREASONFORLAUNCHINGSCRIPT_H_
