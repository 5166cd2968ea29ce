// Every path the system uses. All of them live under the root named by TIDEMARK_ROOT (default
// "/"), so that tests and demonstrations run a complete private installation in one folder.
// Nothing else in the code spells a system path.
#ifndef TIDEMARK_SUPPORT_PATHS_H_
#define TIDEMARK_SUPPORT_PATHS_H_

#include <sys/types.h>
#include <string>
#include <string_view>
#include <vector>

namespace tdm::paths {

// The installation root ("/" unless TIDEMARK_ROOT says otherwise), without a trailing slash
// except for "/" itself. Read from the environment on every call.
std::string root();
// A path under the root: rooted("/var/lib") is "<root>/var/lib".
std::string rooted(std::string_view absolutePath);

std::string preferencesFolder();  // var/lib/tidemark
std::string preferencesFile();    // var/lib/tidemark/preferences.plist
std::string securityFile();       // var/lib/tidemark/security.plist
std::string logsFolder();         // var/lib/tidemark/logs
std::string logsFolderForScript(std::string_view scriptName);
std::string runFolder();     // run/tidemark: message-port sockets
std::string notifyFolder();  // run/tidemark/notify: notification observers
// Where the engine mounts the disk images and volumes of its runs.
std::string volumeMountsFolder();  // run/tidemark/volumes
std::string engineTempFolder();    // tmp/TDMTemp-<effective uid>
std::string engineOutputFile();    // tmp/TidemarkEngine.out
std::string engineErrorFile();     // tmp/TidemarkEngine.err
// Touched to start a user's agent; the user's service manager watches it.
std::string agentTriggerFolder();         // run/tidemark/agent
std::string agentTriggerFile(uid_t uid);  // run/tidemark/agent/<uid>
// Roots under which removable volumes are mounted (what "/Volumes" means elsewhere).
std::vector<std::string> removableMediaRoots();  // media, run/media, mnt

// The home folder of a user (from the password database), under the root; empty when the user
// is unknown.
std::string homeFolder(uid_t uid);
std::string defaultScriptsFolder(uid_t uid);  // ~/.config/tidemark/scripts
std::string userScheduleCalendar(uid_t uid);  // ~/.local/share/tidemark/schedules.ics

// Read-only data installed with the programs: default exclusion lists, error texts, the clone
// support script. TIDEMARK_SHARE_DIR overrides; otherwise share/tidemark beside the running
// program's folder, else under the install prefix.
std::string shareFolder();
// The folder holding the running program.
std::string programFolder();
// The engine program: TIDEMARK_ENGINE, else beside the daemon's own executable (or in
// ../libexec/tidemark from it), else under the install prefix.
std::string engineProgram();
// The daemon program: TIDEMARK_DAEMON, else found the same way as the engine.
std::string daemonProgram();
// The system's tool that describes core dumps (systemd-coredump), where it is installed.
std::string coredumpTool();
// polkit's tool that asks the user's authentication agent for a right.
std::string polkitCheckTool();

}  // namespace tdm::paths

#endif  // TIDEMARK_SUPPORT_PATHS_H_
