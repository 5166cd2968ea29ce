// The copy settings that a run shares with its file-system objects: the copy parameters, the
// shared copy buffer and what is known of the destination volume. The script controller owns
// one and makes it current for the duration of the run.
#ifndef TIDEMARK_ENGINE_FS_KWRCOPYSETTINGS_H_
#define TIDEMARK_ENGINE_FS_KWRCOPYSETTINGS_H_

#include <cstdint>
#include <functional>
#include <memory>

#include "engine/filters/KWRFilterParams.h"

class KWRFSObjectInfo;
class KWRCopyObjectException;
class KWRRunControl;

struct KWRCopySettings {
  KWRFilterParams params;
  // One buffer for all file copies (the copy thread is the only user); 0 = not sized yet.
  std::unique_ptr<char[]> copyBuffer;
  uint64_t copyBufferSize = 0;
  bool destinationIsLocalVolume = true;
  // The smallest difference of times the destination volume keeps, in nanoseconds: dates
  // closer than this are the same date there.
  int64_t destinationTimeResolution = 1;
  // The destination volume can hold holes, so a sparse file's copy takes only the space of its
  // data; a volume that cannot writes every hole out.
  bool destinationKeepsHoles = false;
  // The destination volume keeps the modes given to its items (a user's run compares modes
  // only then; root's compares them with the owners).
  bool destinationKeepsModes = false;
  // A dry run: the destination is only looked at, never written to (not even to probe what
  // its volume keeps).
  bool writesNothing = false;
  // Shows a warning about an object to the people following the run (the controller connects
  // it to the messaging channel). May be empty.
  std::function<void(KWRFSObjectInfo* object, const KWRCopyObjectException& warning)> sendWarning;
  // Told when file data starts and stops being written (the channel shows it). May be empty.
  std::function<void(bool copying)> copyingFileData;
  // The run's pause, skip and stop, asked between the chunks of a file copy; null: a copy that
  // nobody pauses, skips or stops.
  KWRRunControl* runControl = nullptr;

  // The settings of the running script, or null. Set before the objects are used, cleared after.
  static KWRCopySettings* current();
  static void setCurrent(KWRCopySettings* settings);
  // The running script's parameters, or those a run by this process's user would start with.
  static const KWRFilterParams& currentParams();
  // The running script's run control; null when no run is current or nobody commands it.
  static KWRRunControl* currentRunControl();
};

#endif  // TIDEMARK_ENGINE_FS_KWRCOPYSETTINGS_H_
