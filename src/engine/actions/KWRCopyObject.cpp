#include "engine/actions/KWRCopyObject.h"

#include <optional>
#include <string>

#include "engine/actions/KWRActionQueue.h"
#include "engine/actions/KWRActionSink.h"
#include "engine/actions/KWRCopyObjectException.h"
#include "engine/actions/KWRObjectAction.h"
#include "engine/actions/KWRObjectActionCopyRightAndRename.h"
#include "engine/actions/KWRObjectActionCreateNew.h"
#include "engine/actions/KWRObjectActionUnknown.h"
#include "engine/database/KWRDatabaseNotMountedException.h"
#include "engine/database/KWRReadOnlyDatabaseManager.h"
#include "engine/fs/KWRLocalFSObjectInfo.h"
#include "engine/fs/KWRObjectRef.h"
#include "engine/reporting/KWRUtilMessenging.h"
#include "engine/reporting/KWRUtilStatistics.h"
#include "engine/run/KWRRunControl.h"
#include "platform/ResultCodes.h"
#include "support/FileUtil.h"
#include "support/KWRError.h"
#include "support/KWRErrorNumbers.h"
#include "support/KWRScript.h"

namespace {

using ObjectRef = KWRObjectRef<KWRFSObjectInfo>;

constexpr const char* kUsedScriptName = ".TDMBackupScript";

}  // namespace

KWRCopyObject::KWRCopyObject(const KWRRunContext& context)
    : KWRUserEventHandler(context.control), context_(context) {}
KWRCopyObject::~KWRCopyObject() = default;

KWRActionSink& KWRCopyObject::actionSink() const {
  if (context_.actions == nullptr) throw new KWRCopyObjectException(KWRErrors::kRunFailed);
  return *context_.actions;
}

bool KWRCopyObject::isStopped() const {
  return runControl().isStopped();
}

void KWRCopyObject::setCurrentAction(KWRObjectAction* action) {
  if (KWRUtilMessenging* channel = context_.channel) channel->setCurrentAction(action);
}

void KWRCopyObject::sendCopyAction(KWRObjectAction* action) {
  if (KWRUtilMessenging* channel = context_.channel) channel->sendCopyAction(action);
}

void KWRCopyObject::startIndeterminatePhase(bool start) {
  KWRUtilStatistics* statistics = context_.statistics;
  if (statistics == nullptr) return;
  if (start) {
    statistics->startIndeterminatePhase();
  } else {
    statistics->stopIndeterminatePhase();
  }
}

bool KWRCopyObject::waitForMedia(const std::string& mediaUUID) {
  KWRReadOnlyDatabaseManager* manager = context_.discs;
  return manager != nullptr && manager->waitForNewDatabaseWithUID(mediaUUID);
}

void KWRCopyObject::enablePauseButton(bool enabled) {
  KWRUtilMessenging* channel = context_.channel;
  if (channel == nullptr) return;
  KWRInterfaceButtonsActivation buttons = channel->buttons();
  buttons.pause = enabled;
  channel->setButtons(buttons);
}

void KWRCopyObject::reportOwnAction(KWRObjectAction* action) {
  ownActions_.emplace_back(action);
  sendCopyAction(action);
}

void KWRCopyObject::dispatchAction(KWRObjectAction* action) {
  action->run();
}

void KWRCopyObject::run() {
  KWRActionQueue& queue = actionSink().actionQueue();
  // A skip pressed before the copy began concerned no item of it.
  clearSkipped();
  queue.holdBackDeletionsOfCopiedContent();
  if (pauseIfNeeded()) copyUsedScript();
  startIndeterminatePhase(false);
  enablePauseButton(true);

  // Actions waiting for a disc that is not mounted, and the disc the last of them needs.
  KWRActionQueue::FIFO pending;
  std::optional<std::string> missingMedia;

  // Runs one action of the main loop; false when it needs a missing disc.
  auto dispatchReported = [&](KWRObjectAction* action, std::string* media) {
    try {
      dispatchAction(action);
    } catch (KWRDatabaseNotMountedException* raw) {
      std::unique_ptr<KWRDatabaseNotMountedException> notMounted(raw);
      *media = notMounted->copyMediaUUID();
      return false;
    }
    sendCopyAction(action);
    return true;
  };

  KWRActionSink& sink = actionSink();
  for (;;) {
    // Main loop: until the queue is empty, the run is stopped, or only postponed work is left.
    bool discChange = false;
    // Nothing starts while the run is paused, or held by a stop waiting for its confirmation,
    // and nothing once it is stopped.
    while (!queue.empty() && pauseIfNeeded()) {
      KWRObjectAction* action = queue.front();
      if (action == nullptr) break;
      setCurrentAction(action);
      // An action that copied part of its data before its disc went missing runs again.
      if (action->sizeCopied() != 0 && context_.channel) {
        context_.channel->removeUnfinishedCopyAction(action);
      }
      std::string media;
      bool done = true;
      if (!queue.mayRun(action)) {
        keepItemWhoseCopyFailed(action);
      } else if (!dispatchReported(action, &media)) {
        done = false;
        missingMedia = media;
        pending.push_back(action);
        if (action->sizeCopied() != 0 && context_.channel) {
          context_.channel->addUnfinishedCopyAction(action);
        }
      }
      pauseIfNeeded();
      clearSkipped();
      queue.pop();
      // Run and reported: only a held-back deletion may still ask about it. Freed now, a run's
      // memory holds what is left to do rather than everything it did.
      if (done && !queue.isAwaited(action)) sink.releaseAction(action);
      if (!pending.empty() && !queue.hasRollbackOrOrdinaryActions()) {
        discChange = true;
        break;
      }
    }
    if (!discChange) break;

    // Disc change: ask for the disc the postponed actions need, then run them first. When the
    // user does not provide it, everything else still runs and the actions that need that
    // disc are dropped without a report. A stop ends this at once rather than letting every
    // remaining action fail on it.
    while (missingMedia && !isStopped()) {
      std::string wanted = *missingMedia;
      if (waitForMedia(wanted) || isStopped()) break;
      missingMedia.reset();
      queue.addRollbackQueue(pending);
      pending.clear();
      while (!queue.empty() && pauseIfNeeded()) {
        KWRObjectAction* action = queue.front();
        if (action == nullptr) break;
        setCurrentAction(action);
        std::string media;
        if (!dispatchReported(action, &media) && media != wanted) {
          missingMedia = media;
          pending.push_back(action);
        }
        queue.pop();
      }
    }
    missingMedia.reset();
    queue.addRollbackQueue(pending);
    pending.clear();
  }

  if (isStopped()) {
    auto& finishing = sink.finishingActions();
    while (!finishing.empty()) {
      KWRObjectAction* action = finishing.back();
      setCurrentAction(action);
      dispatchAction(action);
      finishing.pop_back();
    }
  }
  enablePauseButton(false);
  startIndeterminatePhase(true);
  auto destination = ObjectRef::adopt(sink.copyDestination());
  if (destination) destination->finishDestination();
}

void KWRCopyObject::keepItemWhoseCopyFailed(KWRObjectAction* deletion) {
  tdm::Dictionary info{
      {"reason", "kept: its content was to be copied elsewhere and that copy did not succeed"}};
  deletion->setError(new KWRCopyObjectException(KWRErrors::kNotDeleted, std::string(), 0,
                                                std::move(info), deletion->getInfoRight()));
  sendCopyAction(deletion);
}

void KWRCopyObject::copyUsedScript() {
  const std::shared_ptr<KWRScript>& script = context_.script;
  if (!script || script->kind() != KWRScriptKind::Backup) return;
  std::string scriptPath = script->scriptFileURL().path();
  // A script file that cannot be found ends the copy phase (10202).
  auto source = KWRObjectRef<KWRLocalFSObjectInfo>::adopt(new KWRLocalFSObjectInfo(scriptPath));
  auto destination = ObjectRef::adopt(actionSink().copyDestination());
  if (!destination) return;

  auto* localDestination = dynamic_cast<KWRLocalFSObjectInfo*>(destination.get());
  if (localDestination == nullptr) {
    writeUsedScriptThroughObjects(destination.get(), scriptPath);
    return;
  }
  std::string error = "the destination cannot be found";
  int mode = static_cast<int>(source->catalogInfo().mode & 07777);
  // Written whole through the destination's open folder, under a temporary name and renamed into
  // place, so that a destination never holds a part of a script; a failed attempt is tried once
  // more.
  for (int attempt = 0; attempt < 2; attempt++) {
    std::string bytes;
    if (!tdm::readFile(scriptPath, &bytes, &error)) continue;
    int32_t status = localDestination->writeOwnFile(kUsedScriptName, bytes, mode);
    if (status == tdm::kResultNoErr) return;
    error = std::string("cannot write ") + kUsedScriptName + " (" + std::to_string(status) + ")";
  }
  tdm::Dictionary info{{KWRErrorErrorKey, error}};
  auto* failure = new KWRCopyObjectException(KWRErrors::kFileNotCreated, std::string(), 0,
                                             std::move(info), destination.get());
  reportOwnAction(new KWRObjectActionUnknown(source.get(), destination.get(), failure));
}

void KWRCopyObject::writeUsedScriptThroughObjects(KWRFSObjectInfo* destination,
                                                  const std::string& path) {
  // Destinations that are not local folders (a disc being written) receive the file through
  // their own copy operations: a copy, then an overwrite of what is there, then one more copy
  // from a freshly opened script file.
  auto copy = [&](KWRFSObjectInfo* source) {
    KWRObjectActionCopyRightAndRename progress(source, destination, kUsedScriptName);
    source->copyTo(destination, kUsedScriptName, nullptr, &progress);
  };
  auto source = ObjectRef::adopt(new KWRLocalFSObjectInfo(path));
  try {
    copy(source.get());
    return;
  } catch (KWRCopyObjectException* raw) {
    KWRCopyObjectExceptionPtr ignored(raw);
  }
  try {
    auto existing = ObjectRef::adopt(destination->copyVirtualSubItemWithName(kUsedScriptName));
    if (existing) {
      existing->refreshInfo();
      std::unique_ptr<KWRObjectAction> progress(
          KWRObjectActionOverwriteRightCreateNew(source.get(), existing.get()));
      source->overwriteTo(existing.get(), progress.get());
      return;
    }
  } catch (KWRCopyObjectException* raw) {
    KWRCopyObjectExceptionPtr ignored(raw);
  }
  try {
    source = ObjectRef::adopt(new KWRLocalFSObjectInfo(path));
    copy(source.get());
  } catch (KWRCopyObjectException* raw) {
    if (raw->isFatal()) throw;
    reportOwnAction(new KWRObjectActionUnknown(source.get(), destination, raw));
  }
}
