#include "platform/TemporarySibling.h"

#include <sys/random.h>

#include <cstdint>
#include <cstdio>

namespace tdm {

std::string makeTemporarySiblingName() {
  static constexpr char kAlphabet[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char random[16];
  size_t got = 0;
  while (got < sizeof(random)) {
    ssize_t n = getrandom(random + got, sizeof(random) - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  std::string name(kTemporarySiblingPrefix);
  for (unsigned char byte : random)
    name.push_back(kAlphabet[byte % (sizeof(kAlphabet) - 1)]);
  return name;
}

std::string partsSiblingName(std::string_view finalName) {
  // FNV-1a: a stable digest, so that every part of a file finds the same sibling.
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : finalName) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  char digits[17];
  snprintf(digits, sizeof(digits), "%016llx", static_cast<unsigned long long>(hash));
  return std::string(kTemporarySiblingPrefix) + "part-" + digits;
}

bool isTemporarySiblingName(std::string_view name) {
  return name.size() > kTemporarySiblingPrefix.size() &&
         name.substr(0, kTemporarySiblingPrefix.size()) == kTemporarySiblingPrefix;
}

}  // namespace tdm
