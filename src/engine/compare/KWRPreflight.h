// One comparison of a source tree with a destination tree: every difference becomes an action
// pushed into the run's queue (and published on the channel) while the walk goes on. Nothing is
// copied here; the copy phase runs the queue afterwards.
//
// The walk runs on four threads. Two loaders list the source and the destination folder of a
// pair at the same time; the browse thread hands each pair to the loaders and queues the listed
// pair for the compare thread, which classifies the children and pushes actions and, for
// subfolders, new pairs to browse. Listing one folder thus overlaps with comparing another. The
// walk is over when both queues are empty, when the run is stopped, or when a worker met a fatal
// error; the caller of run() waits for that on a condition, without polling.
//
// Derived classes give the browse and compare steps (KWRNonIncrementalPreflight and the
// strategies built on it) and seed the walk in run().
//
// Collaborators: everything the walk uses comes with the KWRRunContext given to the constructor
// (the script controller makes it): the run's control, the action sink, the channel, the
// filters and the statistics.
//
// Ownership: the preflight holds a reference on both roots. Pushed actions are adopted by the
// action sink (the script controller), which keeps them alive for the channel and the copy
// phase.
//
// Thread-safety: pushAction() and the services below may be called from the browse thread
// (listing errors), the compare thread (every case) and the caller of run() (the roots).
// stopEvent() and the other events may come from any thread. Only one preflight runs at a time.
#ifndef TIDEMARK_ENGINE_COMPARE_KWRPREFLIGHT_H_
#define TIDEMARK_ENGINE_COMPARE_KWRPREFLIGHT_H_

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/compare/BrowseFolderThreadQData.h"
#include "engine/compare/CompareFolderThreadQData.h"
#include "engine/compare/FolderThreadParams.h"
#include "engine/compare/LoadDirectoryContentParams.h"
#include "engine/fs/KWRObjectRef.h"
#include "engine/run/KWRRunContext.h"
#include "engine/run/KWRUserEventHandler.h"

class KWRCopyObjectException;
class KWRFSObjectInfo;
class KWRObjectAction;

using BrowseFolderThreadParams = FolderThreadParams<BrowseFolderThreadQData>;
using CompareFolderThreadParams = FolderThreadParams<CompareFolderThreadQData>;

class KWRPreflight : public KWRUserEventHandler {
 public:
  // run()'s result when the walk was stopped: a result, not an error number (the main
  // controller reports a stopped run as stopped).
  static constexpr int kWalkStopped = 4001;

  // Takes a reference on both roots (either may be null only for preflights that walk
  // nothing). Throws 10000 naming the source root when the source cannot be used with this
  // destination. The threads start with run().
  KWRPreflight(const KWRRunContext& context, KWRFSObjectInfo* sourceRoot,
               KWRFSObjectInfo* destinationRoot);
  // Ends the threads when stopThreads() was not called; records still queued are dropped.
  ~KWRPreflight() override;

  // Stops this walk, and the run when the context can: the workers end after the record they
  // are working on and run() returns 4001.
  void stopEvent();
  // The run was stopped: wakes the workers and the caller of run(), which wait on conditions of
  // their own.
  void runStopped() override;

  // Starts the threads; derived classes then seed the walk and wait for it. Returns 0, or
  // 4001 when the run was stopped during the walk. A fatal KWRCopyObjectException met by a
  // worker is thrown here.
  virtual int run();
  // Ends and joins the four threads; safe to call more than once.
  virtual void stopThreads();

  // Whether the walk is complete after a pass (always here; a strategy may ask for more).
  virtual bool shouldFinishPreflightFolderQ();
  // The steps the browse and the compare thread run on each record. A thrown fatal
  // KWRCopyObjectException ends the thread and the walk.
  virtual void browse(BrowseFolderThreadQData* record) = 0;
  virtual void compare(CompareFolderThreadQData* record) = 0;
  // Returns when the walk is over (both queues empty), stopped, or failed.
  virtual void waitPreflightFinish();
  // Told by a worker whenever its queue is empty and when it ends.
  virtual void signalFinishedTask();
  // Waits for the walk with the channel's pause button on; throws a worker's fatal error.
  virtual int preflightFolderQ();

  // Hands the action to the action sink, which keeps it, appends it to the run's queue and
  // publishes it. A null action is ignored. Raises 100 when the context has no action sink.
  virtual void pushAction(KWRObjectAction* action);
  // Takes over error: a fatal one is thrown, any other becomes an unknown action for the pair
  // (either object may be null).
  virtual void appendPreflightActionError(KWRCopyObjectException* error, KWRFSObjectInfo* source,
                                          KWRFSObjectInfo* destination);
  // Called when the children of a folder pair pushed actions: the destination folder's
  // information is set after them, unless the folder is going to be deleted.
  virtual void hasFinishedDirectory(KWRFSObjectInfo* source, KWRFSObjectInfo* destination);
  // Resolves the object's symbolic link when the script asks for it.
  virtual void performPreparationActionOn(KWRFSObjectInfo* object);
  // Queues a folder pair to be walked; a missing side (null) is an empty folder named like the
  // other side.
  virtual void pushContentOfDirectory(KWRFSObjectInfo* source, KWRFSObjectInfo* destination);

  // True once this preflight or the run was stopped.
  bool isStopped() const;
  // What the walk was given by the script controller.
  const KWRRunContext& context() const { return context_; }
  KWRFSObjectInfo* sourceRoot() const { return sourceRoot_.get(); }
  KWRFSObjectInfo* destinationRoot() const { return destinationRoot_.get(); }

 protected:
  // Starts the four threads.
  void launchThreads();

  LoadDirectoryContentParams& sourceLoader() { return *sourceLoader_; }
  LoadDirectoryContentParams& destinationLoader() { return *destinationLoader_; }
  BrowseFolderThreadParams& browseStage() { return *browseStage_; }
  CompareFolderThreadParams& compareStage() { return *compareStage_; }

  // Set by pushAction() on the compare thread; the compare step clears it at the start of
  // every folder, so that it tells whether that folder's children pushed anything.
  std::atomic<bool> actionsPushed_{false};

 private:
  void loadDirectoryContent(LoadDirectoryContentParams* loader);
  void browseFoldersThread();
  void compareFolderThread();
  // True when the walk is over for the caller of run(): both queues empty, stopped, or failed.
  bool walkIsOver();
  // Turns the channel's pause button on or off.
  void setPauseButton(bool enabled);

  const KWRRunContext context_;
  KWRObjectRef<KWRFSObjectInfo> sourceRoot_;
  KWRObjectRef<KWRFSObjectInfo> destinationRoot_;
  std::unique_ptr<LoadDirectoryContentParams> sourceLoader_;
  std::unique_ptr<LoadDirectoryContentParams> destinationLoader_;
  std::unique_ptr<BrowseFolderThreadParams> browseStage_;
  std::unique_ptr<CompareFolderThreadParams> compareStage_;
  // Guards nothing of its own: the caller of run() waits on finished_ with it, and the workers
  // take it to notify, so a change of the queues cannot be missed.
  std::mutex finishedMutex_;
  std::condition_variable finished_;
  std::atomic<bool> stopRequested_{false};
  bool threadsStopped_ = false;
  std::thread sourceLoaderThread_;
  std::thread destinationLoaderThread_;
  std::thread browseThread_;
  std::thread compareThread_;
  std::atomic<std::thread::id> compareThreadId_{};
};

#endif  // TIDEMARK_ENGINE_COMPARE_KWRPREFLIGHT_H_
