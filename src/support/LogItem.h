// One item of a run's log (or of a dry run's plan) as people and programs read it: an itemised
// code, what was done, the item's path, the bytes involved and, for a failure, the error's
// number and text.
//
// The code has three characters:
//   1. the side changed: '>' the destination, '<' the source (two-way runs);
//   2. the item: 'f' a file, 'd' a folder, 'L' a symbolic link;
//   3. the change: '+' created (copied), 'c' content updated, 'a' attributes updated,
//      '-' deleted, 'h' hard-linked, 'm' moved, 't' folder dates put back, '?' unresolved
//      (an error met while comparing, or a conflict).
// For example ">f+" is a file copied to the destination and ">d-" a folder deleted there.
#ifndef TIDEMARK_SUPPORT_LOGITEM_H_
#define TIDEMARK_SUPPORT_LOGITEM_H_

#include <cstdint>
#include <optional>
#include <string>

#include "support/Value.h"

namespace tdm {

struct LogItem {
  std::string code;
  std::string action;   // "create", "update content", "delete"...
  std::string path;     // printable: control characters and invalid UTF-8 escaped
  std::string rawPath;  // the bytes of the path
  std::optional<uint64_t> size;
  std::optional<Date> time;
  int64_t errorNumber = 0;  // 0: no error
  std::string errorText;
  std::string source;  // printable paths of the action's two objects
  std::string destination;

  bool failed() const { return errorNumber != 0; }
  bool isDeletion() const { return code.size() == 3 && code[2] == '-'; }
  bool isCopy() const {
    return code.size() == 3 && (code[2] == '+' || code[2] == 'c') && code[1] != 'd';
  }

  // Reads a log entry (KWRDaemonMessages.h); entries of older logs lack the item keys and are
  // described from their objects.
  static LogItem fromEntry(const Value& entry);
  // The code of an action kind on an item ("file", "folder" or "link").
  static std::string codeFor(int64_t kind, const std::string& itemType, bool onSource);
  static std::string actionFor(int64_t kind);
  // The item as one JSON-ready dictionary: code, action, path (its bytes), size, error
  // {number, text}.
  Dictionary toDictionary() const;
};

}  // namespace tdm

#endif  // TIDEMARK_SUPPORT_LOGITEM_H_
