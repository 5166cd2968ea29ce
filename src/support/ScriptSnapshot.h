// One version of a script document as it was read from its file: the exact bytes and the stamp
// of the descriptor they were read through.
//
// The daemon decides who a run runs as from a snapshot and hands the engine that same snapshot,
// so that what the engine runs is what was checked, whatever happens to the file meanwhile.
// The encoded form (a binary property list: "document" the bytes, and the stamp's "device",
// "inode", "modificationSeconds", "modificationNanoseconds", "size", "owner") is what travels.
#ifndef TIDEMARK_SUPPORT_SCRIPTSNAPSHOT_H_
#define TIDEMARK_SUPPORT_SCRIPTSNAPSHOT_H_

#include <optional>
#include <string>

#include "support/ScriptFile.h"

namespace tdm {

struct ScriptSnapshot {
  std::string bytes;
  FileStamp stamp;

  // Reads the document at path once, never through a symbolic link at its last component.
  static std::optional<ScriptSnapshot> read(const std::string& path, std::string* error = nullptr);

  std::string encode() const;
  // Nullopt and a reason for anything encode() did not make.
  static std::optional<ScriptSnapshot> decode(const std::string& encoded,
                                              std::string* error = nullptr);
  // The largest encoded form decode() accepts.
  static constexpr size_t kMaxEncodedSize = ScriptFile::kMaxSize + 4096;
};

}  // namespace tdm

#endif  // TIDEMARK_SUPPORT_SCRIPTSNAPSHOT_H_
