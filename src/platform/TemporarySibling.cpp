#include "platform/TemporarySibling.h"

#include <sys/random.h>

#include <cstdint>
#include <cstdio>

namespace tdm {

namespace {

// Names must only differ from each other (a taken name is detected when the file is created):
// a generator per thread, seeded once from the kernel, spares a system call per copy.
uint64_t nextRandom() {
  thread_local uint64_t state = [] {
    uint64_t seed = 0;
    while (getrandom(&seed, sizeof(seed), 0) != static_cast<ssize_t>(sizeof(seed))) {
    }
    return seed;
  }();
  // splitmix64
  uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

}  // namespace

std::string makeTemporarySiblingName() {
  static constexpr char kAlphabet[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string name(kTemporarySiblingPrefix);
  for (int half = 0; half < 2; half++) {
    uint64_t bits = nextRandom();
    for (int i = 0; i < 8; i++, bits >>= 8)
      name.push_back(kAlphabet[(bits & 0xff) % (sizeof(kAlphabet) - 1)]);
  }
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
