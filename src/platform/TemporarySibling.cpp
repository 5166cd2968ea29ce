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

namespace {

bool allOf(std::string_view text, bool (*accepted)(char)) {
  for (char c : text) {
    if (!accepted(c)) return false;
  }
  return true;
}

bool isAlphanumeric(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isLowerAlphanumeric(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool isLowerHex(char c) {
  return (c >= 'a' && c <= 'f') || (c >= '0' && c <= '9');
}

}  // namespace

bool isTemporarySiblingName(std::string_view name) {
  // Only the exact shapes the engine makes: a person's ".tdm-tmp-notes" is a file like any
  // other, never removed or left out for its name.
  size_t at = name.rfind(kTemporarySiblingPrefix);
  if (at == std::string_view::npos) return false;
  std::string_view tail = name.substr(at + kTemporarySiblingPrefix.size());
  if (at != 0) {
    // A document saved atomically beside itself: ".<name>.tdm-tmp-" and 12 characters.
    return name[0] == '.' && at > 1 && name[at - 1] != '/' && tail.size() == kAtomicSuffixLength &&
           allOf(tail, isLowerAlphanumeric);
  }
  if (tail.size() == kCopySuffixLength) return allOf(tail, isAlphanumeric);
  if (tail.size() == kAtomicSuffixLength) return allOf(tail, isLowerAlphanumeric);
  constexpr std::string_view kParts = "part-";
  return tail.size() == kParts.size() + 16 && tail.substr(0, kParts.size()) == kParts &&
         allOf(tail.substr(kParts.size()), isLowerHex);
}

}  // namespace tdm
