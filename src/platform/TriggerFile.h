// A file whose only content is its modification date: touching it tells whoever watches it
// (a systemd path unit) to act.
#ifndef TIDEMARK_PLATFORM_TRIGGERFILE_H_
#define TIDEMARK_PLATFORM_TRIGGERFILE_H_

#include <string>

namespace tdm {

class TriggerFile {
 public:
  // Sets the modification date of folder/name to now, creating the file (0644) and the folder
  // (0755, with its parents) when missing. The folder must belong to the calling user and no
  // symbolic link is followed at the folder or the file, so that whoever may write beside the
  // folder cannot turn the touch onto another file. False with a reason otherwise.
  static bool touch(const std::string& folder, const std::string& name, std::string* error);
};

}  // namespace tdm

#endif  // TIDEMARK_PLATFORM_TRIGGERFILE_H_
