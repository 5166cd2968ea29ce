/*
 * Joins a program name and TIDEMARK_VERSION, which is "0" unless the build defines it.
 */
#include "support/Version.h"

#ifndef TIDEMARK_VERSION
#define TIDEMARK_VERSION "0"
#endif

namespace tdm {

std::string versionLine(const std::string& program) {
  return program + " " + TIDEMARK_VERSION;
}

}  // namespace tdm
