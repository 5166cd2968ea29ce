// The version every program reports with --version.
#ifndef TIDEMARK_SUPPORT_VERSION_H_
#define TIDEMARK_SUPPORT_VERSION_H_

#include <string>

namespace tdm {

// "<program> <version>", e.g. "TidemarkEngine 0.1.0".
std::string versionLine(const std::string& program);

}  // namespace tdm

#endif  // TIDEMARK_SUPPORT_VERSION_H_
