// The engine's message port: its name, the requests it serves and the names its clients give.
// The engine's channel (KWRUtilMessenging) and its clients (KWREngineUIController) share these
// values. Identifiers read as four characters, the first in the most significant byte.
#ifndef TIDEMARK_SUPPORT_KWRENGINEMESSAGES_H_
#define TIDEMARK_SUPPORT_KWRENGINEMESSAGES_H_

#include <cstdint>

inline constexpr const char* KWREnginePortName = "com.norvane.Tidemark.engine.\"Engine\"";

enum KWREngineMessage : uint32_t {
  KWREngineMessageRegister = 0x72656769,        // 'regi'
  KWREngineMessageUpdate = 0x55504454,          // 'UPDT'
  KWREngineMessagePause = 0x50415553,           // 'PAUS'
  KWREngineMessageResume = 0x52455355,          // 'RESU'
  KWREngineMessageSkip = 0x534B4950,            // 'SKIP'
  KWREngineMessageStop = 0x53544F50,            // 'STOP'
  KWREngineMessageStopNow = 0x5354504E,         // 'STPN'
  KWREngineMessageAlertAnswer = 0x414C5254,     // 'ALRT'
  KWREngineMessagePreviewActions = 0x50616374,  // 'Pact'
  KWREngineMessageChangePreview = 0x63685061,   // 'chPa'
};

// The descriptor on which the daemon hands an engine the script document it checked (see
// ScriptSnapshot); the engine's "-d" names it.
inline constexpr int KWREngineScriptDescriptor = 3;

// Client names.
inline constexpr const char* KWREngineClientDaemon = "Keepwell Daemon";
inline constexpr const char* KWREngineClientAgent = "Tidemark Alert";

#endif  // TIDEMARK_SUPPORT_KWRENGINEMESSAGES_H_
