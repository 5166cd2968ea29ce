// Reading and writing property lists (XML and binary) as Values.
//
// Reading never trusts its input: malformed, truncated or hostile data gives an error, never a
// crash, and nesting is limited so that a deep document cannot exhaust the stack. The readers
// are our own (libplist's assert on malformed input); writing goes through libplist.
#ifndef TIDEMARK_SUPPORT_PROPERTYLIST_H_
#define TIDEMARK_SUPPORT_PROPERTYLIST_H_

#include <optional>
#include <string>
#include <string_view>

#include "support/Value.h"

namespace tdm::plist {

enum class Format { Xml, Binary };

// Deepest array/dictionary nesting accepted when reading.
inline constexpr int kMaxDepth = 256;

// How far a document may expand when read. A binary property list may refer to one object many
// times, so a few hundred bytes can stand for millions of values: everything that walks the
// result (writing it out, comparing it) pays for every one of them.
struct ReadLimits {
  // Values in the document as a tree, every shared object counted at each place it appears.
  uint64_t maxExpandedNodes = 20'000'000;
};
// For documents of the system's own and of the process's own user.
inline constexpr ReadLimits kTrustedLimits{};
// For anything another user sent or owns: far more than any real script, preference record
// or log entry holds, and little enough that walking it costs a fraction of a second.
inline constexpr ReadLimits kUntrustedLimits{200'000};

// Parses XML or binary (detected from the bytes). On failure returns nullopt and, when error is
// given, a one-line reason.
std::optional<Value> parse(std::string_view bytes, std::string* error = nullptr);
std::optional<Value> parse(std::string_view bytes, const ReadLimits& limits,
                           std::string* error = nullptr);

// A bound on the size of the value written as a property list, counting shared parts at every
// place they appear; stops counting (and answers more than limit) once past limit, so that it
// costs little even for a value that expands far.
uint64_t estimatedSize(const Value& value, uint64_t limit);

// Serialises a value. Null values inside dictionaries are left out (property lists have no
// null); a null inside an array or at the top is an error, reported through error.
std::optional<std::string> serialize(const Value& value, Format format,
                                     std::string* error = nullptr);
std::string toXml(const Value& value);     // empty on failure
std::string toBinary(const Value& value);  // empty on failure

// Reads and parses a file; errors name the path.
std::optional<Value> readFile(const std::string& path, std::string* error = nullptr);
std::optional<Value> readFile(const std::string& path, const ReadLimits& limits,
                              std::string* error);
// Serialises and writes a file atomically (temporary sibling, fsync, rename) with the given mode.
bool writeFile(const std::string& path, const Value& value, Format format, int mode = 0644,
               std::string* error = nullptr);

}  // namespace tdm::plist

#endif  // TIDEMARK_SUPPORT_PROPERTYLIST_H_
