// Tells a run loop when file systems are mounted and unmounted (what disk arbitration's
// "disk appeared" and "disk disappeared" callbacks tell elsewhere). The kernel marks the mount
// table file of the process with POLLPRI after every change; the new table is then compared with
// the previous one, and each mount that is new or gone is reported once, with its mount point.
//
// Thread-safety: a watcher may be created and destroyed on any thread while its loop runs (or on
// the loop's own thread): the source is attached and detached on the loop's thread, and the
// destructor returns only once it is detached, so no callback runs after it. The callbacks run on
// the loop's thread.
#ifndef TIDEMARK_PLATFORM_MOUNTWATCHER_H_
#define TIDEMARK_PLATFORM_MOUNTWATCHER_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/EventSource.h"
#include "support/MountTable.h"

namespace tdm {

class RunLoop;

class MountWatcher {
 public:
  using Callback = std::function<void(const MountEntry& entry)>;

  // Starts watching; appeared is called for every new mount, disappeared (may be empty) for
  // every mount that went away. Mounts present at creation are not reported.
  MountWatcher(RunLoop& loop, Callback appeared, Callback disappeared = {});
  ~MountWatcher();
  MountWatcher(const MountWatcher&) = delete;
  MountWatcher& operator=(const MountWatcher&) = delete;

  // False when the mount table cannot be watched (error() says why); no callback comes then.
  bool isWatching() const { return fd_ >= 0; }
  const std::string& error() const { return error_; }

 private:
  void start();
  void stop();
  // Reads the table through the watched descriptor; false when it cannot be read.
  bool readTable(std::vector<MountEntry>* entries);
  void tableChanged();

  RunLoop& loop_;
  Callback appeared_;
  Callback disappeared_;
  int fd_ = -1;
  std::string error_;
  std::unique_ptr<EventSource> source_;
  std::vector<MountEntry> last_;
};

}  // namespace tdm

#endif  // TIDEMARK_PLATFORM_MOUNTWATCHER_H_
