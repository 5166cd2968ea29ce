// Reading a secret (a password) from standard input: on a terminal after a prompt, with the
// echo off while it is typed; otherwise the first line of whatever is piped in. Secrets never
// come from a command line, where every user of the computer could read them.
#ifndef TIDEMARK_PLATFORM_SECRETINPUT_H_
#define TIDEMARK_PLATFORM_SECRETINPUT_H_

#include <optional>
#include <string>

namespace tdm {

// The line without its line end; nullopt at the end of the input (or when the input cannot be
// read), with the reason. The prompt goes to standard error, and only on a terminal.
std::optional<std::string> readSecretLine(const std::string& prompt, std::string* error);

}  // namespace tdm

#endif  // TIDEMARK_PLATFORM_SECRETINPUT_H_
