#include "engine/compare/KWRPreflight.h"

#include "engine/actions/KWRActionQueue.h"
#include "engine/actions/KWRActionSink.h"
#include "engine/actions/KWRCopyObjectException.h"
#include "engine/actions/KWRObjectAction.h"
#include "engine/actions/KWRObjectActionSetDirInfo.h"
#include "engine/actions/KWRObjectActionUnknown.h"
#include "engine/fs/KWRFSObjectInfo.h"
#include "engine/fs/KWRVirtualEmptyFolderFSObject.h"
#include "engine/reporting/KWRUtilMessenging.h"
#include "engine/run/KWRRunControl.h"
#include "platform/ResultCodes.h"
#include "support/KWRErrorNumbers.h"

namespace {

using ObjectRef = KWRObjectRef<KWRFSObjectInfo>;

}  // namespace

KWRPreflight::KWRPreflight(const KWRRunContext& context, KWRFSObjectInfo* sourceRoot,
                           KWRFSObjectInfo* destinationRoot)
    : KWRUserEventHandler(context.control),
      context_(context),
      sourceRoot_(ObjectRef::retained(sourceRoot)),
      destinationRoot_(ObjectRef::retained(destinationRoot)) {
  if (sourceRoot_ && !sourceRoot_->isValidForSourceWithDestination(destinationRoot)) {
    throw new KWRCopyObjectException(KWRErrors::kNotSupported, std::string(), 0, std::nullopt,
                                     sourceRoot);
  }
  sourceLoader_ = std::make_unique<LoadDirectoryContentParams>(false);
  destinationLoader_ = std::make_unique<LoadDirectoryContentParams>(true);
  browseStage_ = std::make_unique<BrowseFolderThreadParams>(this);
  compareStage_ = std::make_unique<CompareFolderThreadParams>(this);
}

KWRPreflight::~KWRPreflight() {
  KWRPreflight::stopThreads();
}

bool KWRPreflight::isStopped() const {
  return stopRequested_.load(std::memory_order_relaxed) || runControl().isStopped();
}

void KWRPreflight::stopEvent() {
  stopRequested_ = true;
  if (context_.stopRun) context_.stopRun();
  runStopped();
}

void KWRPreflight::setPauseButton(bool enabled) {
  KWRUtilMessenging* channel = context_.channel;
  if (channel == nullptr) return;
  KWRInterfaceButtonsActivation buttons = channel->buttons();
  buttons.pause = enabled;
  channel->setButtons(buttons);
}

void KWRPreflight::runStopped() {
  signalFinishedTask();
  browseStage_->wake();
  compareStage_->wake();
}

// Threads.

void KWRPreflight::launchThreads() {
  sourceLoaderThread_ = std::thread([this] { loadDirectoryContent(sourceLoader_.get()); });
  destinationLoaderThread_ =
      std::thread([this] { loadDirectoryContent(destinationLoader_.get()); });
  // Both loaders are waiting for input once they said they are ready.
  sourceLoader_->waitOutputData();
  destinationLoader_->waitOutputData();
  browseThread_ = std::thread([this] { browseFoldersThread(); });
  compareThread_ = std::thread([this] { compareFolderThread(); });
}

int KWRPreflight::run() {
  launchThreads();
  return 0;
}

void KWRPreflight::stopThreads() {
  if (threadsStopped_) return;
  threadsStopped_ = true;
  sourceLoader_->terminate();
  destinationLoader_->terminate();
  browseStage_->terminate();
  compareStage_->terminate();
  for (std::thread* thread :
       {&sourceLoaderThread_, &destinationLoaderThread_, &browseThread_, &compareThread_}) {
    if (thread->joinable()) thread->join();
  }
}

void KWRPreflight::loadDirectoryContent(LoadDirectoryContentParams* loader) {
  loader->signalOutputData();
  loader->waitInputData();
  while (!loader->terminated) {
    loader->error.reset();
    loader->found = false;
    try {
      // The source is listed with errors too: a source folder that cannot be read, or that is
      // no longer there, must not look empty, or the strategies that delete would empty its
      // destination counterpart.
      loader->folder->getDirectoryContent(*loader->out, true, &loader->found);
    } catch (KWRCopyObjectException* raw) {
      loader->error.reset(raw);
      // A destination "folder" that is a file (about to be replaced by the source's folder) or
      // that is gone holds nothing to compare.
      int32_t code = raw->getOSErrorCode();
      if (loader->isDestination &&
          (code == tdm::kResultFileNotFound || code == tdm::kResultNotAFolder)) {
        loader->error.reset();
      }
    }
    loader->completed = true;
    loader->signalOutputData();
    loader->waitInputData();
  }
  loader->signalOutputData();
}

namespace {

// The loop of one worker over its stage; process() is the owner's browse or compare step,
// afterEach() runs between records. Returns when the stage is told to stop, the run is
// stopped, or a step throws.
template <typename Record, typename Process, typename AfterEach>
void runStage(KWRPreflight* owner, FolderThreadParams<Record>& stage, Process process,
              AfterEach afterEach) {
  for (;;) {
    if (owner->isStopped()) break;
    Record* record = nullptr;
    {
      std::unique_lock<std::mutex> lock(stage.mutex);
      if (stage.queue.empty()) {
        lock.unlock();
        owner->signalFinishedTask();
        lock.lock();
        stage.available.wait(
            lock, [&] { return !stage.queue.empty() || stage.stop || owner->isStopped(); });
      }
      if (stage.stop) break;
      if (!stage.queue.empty()) record = stage.queue.front();
    }
    if (record == nullptr) continue;
    try {
      process(record);
    } catch (KWRCopyObjectException* raw) {
      {
        std::lock_guard<std::mutex> lock(stage.mutex);
        stage.exception.reset(raw);
      }
      break;
    }
    afterEach();
    bool stop;
    {
      std::lock_guard<std::mutex> lock(stage.mutex);
      stage.queue.pop_front();
      stop = stage.stop;
    }
    // Dropping a listed folder's children takes a while; the other stage need not wait.
    delete record;
    if (stop) break;
  }
  owner->signalFinishedTask();
}

}  // namespace

void KWRPreflight::browseFoldersThread() {
  // Pausing here holds the descent into new folders; the compare thread finishes the folders
  // already listed.
  runStage(
      this, *browseStage_, [this](BrowseFolderThreadQData* record) { browse(record); },
      [this] { pauseIfNeeded(); });
}

void KWRPreflight::compareFolderThread() {
  compareThreadId_ = std::this_thread::get_id();
  runStage(
      this, *compareStage_, [this](CompareFolderThreadQData* record) { compare(record); }, [] {});
}

// Completion.

bool KWRPreflight::walkIsOver() {
  if (isStopped()) return true;
  bool browseIdle, compareIdle;
  {
    std::lock_guard<std::mutex> lock(browseStage_->mutex);
    if (browseStage_->exception) return true;
    browseIdle = browseStage_->queue.empty();
  }
  {
    std::lock_guard<std::mutex> lock(compareStage_->mutex);
    if (compareStage_->exception) return true;
    compareIdle = compareStage_->queue.empty();
  }
  return browseIdle && compareIdle;
}

void KWRPreflight::signalFinishedTask() {
  // Checked under the waiter's lock, so that the waiter cannot miss the end, and only then
  // woken: a worker finds its queue empty far more often than the walk ends.
  std::lock_guard<std::mutex> lock(finishedMutex_);
  if (walkIsOver()) finished_.notify_all();
}

void KWRPreflight::waitPreflightFinish() {
  std::unique_lock<std::mutex> lock(finishedMutex_);
  finished_.wait(lock, [this] { return walkIsOver(); });
}

bool KWRPreflight::shouldFinishPreflightFolderQ() {
  return true;
}

namespace {

// Throws the fatal error that ended the stage's worker, if any.
template <typename Record>
void rethrowFailure(FolderThreadParams<Record>& stage) {
  std::lock_guard<std::mutex> lock(stage.mutex);
  if (stage.exception) throw stage.exception.release();
}

}  // namespace

int KWRPreflight::preflightFolderQ() {
  setPauseButton(true);
  do {
    waitPreflightFinish();
    rethrowFailure(*browseStage_);
    rethrowFailure(*compareStage_);
  } while (!isStopped() && !shouldFinishPreflightFolderQ());
  setPauseButton(false);
  return isStopped() ? kWalkStopped : 0;
}

// Services of the cases.

void KWRPreflight::pushAction(KWRObjectAction* action) {
  if (action == nullptr) return;
  KWRActionSink* sink = context_.actions;
  if (sink == nullptr) {
    delete action;
    throw new KWRCopyObjectException(KWRErrors::kRunFailed);
  }
  sink->adoptAction(action);
  sink->actionQueue().push(action);
  if (KWRUtilMessenging* channel = context_.channel) channel->sendPreflightAction(action);
  if (std::this_thread::get_id() == compareThreadId_.load(std::memory_order_relaxed)) {
    actionsPushed_ = true;
  }
}

void KWRPreflight::appendPreflightActionError(KWRCopyObjectException* error,
                                              KWRFSObjectInfo* source,
                                              KWRFSObjectInfo* destination) {
  if (error->isFatal()) throw error;
  pushAction(new KWRObjectActionUnknown(source, destination, error));
}

void KWRPreflight::hasFinishedDirectory(KWRFSObjectInfo* source, KWRFSObjectInfo* destination) {
  if (destination->flags() & kKWRFSObjectScheduledForDeletion) return;
  pushAction(new KWRObjectActionSetDirInfo(source, destination));
}

void KWRPreflight::performPreparationActionOn(KWRFSObjectInfo* object) {
  if (context_.followLinks) object->resolveAlisases();
}

void KWRPreflight::pushContentOfDirectory(KWRFSObjectInfo* source, KWRFSObjectInfo* destination) {
  ObjectRef sourceFolder =
      source ? ObjectRef::retained(source)
             : ObjectRef::adopt(new KWRVirtualEmptyFolderFSObject(destination->name(), nullptr));
  ObjectRef destinationFolder =
      destination ? ObjectRef::retained(destination)
                  : ObjectRef::adopt(new KWRVirtualEmptyFolderFSObject(source->name(), nullptr));
  browseStage_->push(new BrowseFolderThreadQData(sourceFolder.get(), destinationFolder.get()));
}
