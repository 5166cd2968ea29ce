// A folder of the calling user's alone, in a folder that other users write too (like /tmp).
#ifndef TIDEMARK_PLATFORM_PRIVATEFOLDER_H_
#define TIDEMARK_PLATFORM_PRIVATEFOLDER_H_

#include <string>

namespace tdm {

class PrivateFolder {
 public:
  // Makes path an empty folder of the calling user's, mode 0700, removing what an earlier
  // process of the user's left there. Nothing is followed: an item of another user's at path
  // (a folder, or a link planted there) is left alone, and the answer is false with a reason.
  static bool prepare(const std::string& path, std::string* error = nullptr);
  // Removes the folder and its contents when it is the calling user's folder; anything else at
  // path stays.
  static void remove(const std::string& path);
};

}  // namespace tdm

#endif  // TIDEMARK_PLATFORM_PRIVATEFOLDER_H_
