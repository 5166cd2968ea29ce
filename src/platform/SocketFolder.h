// The folders holding message-port and notification sockets. Every local user must be able to
// create sockets there (engines and agents run as users) but not remove other users' sockets,
// so the folder is sticky and world-writable like /tmp, and owned by root when root prepares it.
#ifndef TIDEMARK_PLATFORM_SOCKETFOLDER_H_
#define TIDEMARK_PLATFORM_SOCKETFOLDER_H_

#include <string>

namespace tdm {

// Creates the folder (and its parents) when missing, fixes its mode and owner where we may, and
// returns an open descriptor of it (never following a symbolic link at the folder itself), or
// -1 with a reason.
int openSocketFolder(const std::string& path, std::string* error);

}  // namespace tdm

#endif  // TIDEMARK_PLATFORM_SOCKETFOLDER_H_
