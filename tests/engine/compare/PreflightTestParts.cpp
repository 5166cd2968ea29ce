/*
 * Gives the preflight tests one harness. PreflightRun makes its own copy settings current, builds
 * a filter controller and hands both the filter controller and a PublishingChannel to its
 * controller. compare wraps both paths as local roots, registers them with the filters, builds the
 * preflight for the chosen strategy, runs it and stops its threads. Every action the preflight
 * sends lands in the channel in arrival order, and published() turns that list into words through
 * describe. execute runs a KWRCopyObject with the same run context.
 */
#include "PreflightTestParts.h"

#include "engine/actions/KWRCopyObject.h"
#include "engine/actions/KWRCopyObjectException.h"
#include "engine/actions/KWRObjectAction.h"
#include "engine/compare/KWRPreflightFSBackup.h"
#include "engine/compare/KWRPreflightFSBackupDeletingInDest.h"
#include "engine/compare/KWRPreflightFSClone.h"
#include "engine/compare/KWRPreflightFSCloneWithoutDeletingDest.h"
#include "engine/compare/KWRPreflightFSOverideDest.h"
#include "engine/filters/KWRUtilFilterController.h"
#include "engine/fs/KWRFSObjectInfo.h"
#include "engine/fs/KWRLocalFSObjectInfo.h"
#include "engine/fs/KWRObjectRef.h"
#include "platform/ProcessIdentity.h"

namespace preflight_test {

// The names follow the column order in the strategies table and are printed in failure messages
// next to each situation.
const char* strategyName(Strategy strategy) {
  switch (strategy) {
    case Strategy::Backup:
      return "Backup";
    case Strategy::BackupDeleting:
      return "BackupDeletingInDest";
    case Strategy::CloneKeeping:
      return "CloneWithoutDeletingDest";
    case Strategy::Clone:
      return "Clone";
    case Strategy::Restore:
      return "OverideDest";
  }
  // Reached only for a value outside the five enumerators.
  return "?";
}

KWRPreflight* makePreflight(Strategy strategy, const KWRRunContext& context,
                            KWRFSObjectInfo* source, KWRFSObjectInfo* destination) {
  switch (strategy) {
    case Strategy::Backup:
      return new KWRPreflightFSBackup(context, source, destination);
    case Strategy::BackupDeleting:
      return new KWRPreflightFSBackupDeletingInDest(context, source, destination);
    case Strategy::CloneKeeping:
      return new KWRPreflightFSCloneWithoutDeletingDest(context, source, destination);
    case Strategy::Clone:
      return new KWRPreflightFSClone(context, source, destination);
    case Strategy::Restore:
      return new KWRPreflightFSOverideDest(context, source, destination);
  }
  return nullptr;
}

// Turns an action into the short word the expected strings use. For example, type 3 on a directory
// gives "rmdir" and on a file "delete". Any id not listed prints as "type" plus the id, so an
// unexpected kind still shows in a failure.
std::string describe(KWRObjectAction* action) {
  switch (action->getTypeId()) {
    case 2:
      return "copy";
    case 3:
      return action->isThisActionDoneOnDirectories() ? "rmdir" : "delete";
    case 5:
      return "mkdir";
    case 6:
      // An info action is named after its right-hand item; with no right item it prints as a bare
      // "info:".
      return "info:" + (action->getInfoRight() ? action->getInfoRight()->name() : std::string());
    case 9:
      return "overwrite";
    case 61:
      return "attr";
    case 62:
    case 64:
      return "link";
    // Error actions carry id -1; a missing exception prints as "error0" rather than crashing.
    case -1: {
      KWRCopyObjectException* error = action->getError();
      return "error" + std::to_string(error ? error->getKWRErrorCode() : 0);
    }
    default:
      return "type" + std::to_string(action->getTypeId());
  }
}

KWRInterfaceButtonsActivation PublishingChannel::buttons() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return buttons_;
}

void PublishingChannel::setButtons(KWRInterfaceButtonsActivation buttons) {
  std::lock_guard<std::mutex> lock(mutex_);
  buttons_ = buttons;
}

// The count is read under the lock, so each action gets its own position: 1 for the first, 2 for
// the second, and so on. The hook runs after the lock is released, so a hook that blocks, as the
// stop test's does at action 300, leaves the list readable.
void PublishingChannel::sendPreflightAction(KWRObjectAction* action) {
  size_t count;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    published_.push_back(action);
    count = published_.size();
  }
  if (onPublished) onPublished(action, count);
}

// Returns a copy taken under the lock, so callers can walk it while the preflight keeps
// publishing.
std::vector<KWRObjectAction*> PublishingChannel::published() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return published_;
}

// Without params, the run uses KWRFilterParams::initial with true and the effective user ID; the
// tests pass their own params to change that.
PreflightRun::PreflightRun(std::optional<KWRFilterParams> params) {
  settings.params =
      params.value_or(KWRFilterParams::initial(true, tdm::effectiveUserID(), false, false));
  // The settings member is registered by address; the destructor sets the current pointer back to
  // null.
  KWRCopySettings::setCurrent(&settings);
  filters = std::make_unique<KWRUtilFilterController>(nullptr);
  controller.setChannel(&channel);
  controller.setFilterController(filters.get());
}

// The filters go first, then the current settings, then the hard-link correspondence, so a later
// run starts without this run's state.
PreflightRun::~PreflightRun() {
  filters.reset();
  KWRCopySettings::setCurrent(nullptr);
  KWRFSObjectInfoClearHardLinkCorrespondance();
}

// The result is the preflight's own return value, or the error code of a thrown
// KWRCopyObjectException, such as the 2001 expected for an unreadable destination folder.
int PreflightRun::compare(Strategy strategy, const std::string& source,
                          const std::string& destination) {
  using Ref = KWRObjectRef<KWRFSObjectInfo>;
  try {
    Ref sourceRoot = Ref::adopt(new KWRLocalFSObjectInfo(source));
    Ref destinationRoot = Ref::adopt(new KWRLocalFSObjectInfo(destination));
    // As a run does: the engine's own files at the top of either root are known as such.
    filters->registerRootDirectory(sourceRoot.get());
    filters->registerRootDirectory(destinationRoot.get());
    std::unique_ptr<KWRPreflight> preflight(
        makePreflight(strategy, context(), sourceRoot.get(), destinationRoot.get()));
    int result;
    // stopThreads runs on both the normal and the throwing path before the unique_ptr destroys the
    // preflight.
    try {
      result = preflight->run();
    } catch (...) {
      preflight->stopThreads();
      throw;
    }
    preflight->stopThreads();
    return result;
  } catch (KWRCopyObjectException* raw) {
    KWRCopyObjectExceptionPtr e(raw);
    return e->getKWRErrorCode();
  }
}

void PreflightRun::execute() {
  KWRCopyObject copy(context());
  copy.run();
}

// Each call copies the controller's context and points its statistics at this run's member.
KWRRunContext PreflightRun::context() {
  KWRRunContext run = controller.runContext();
  run.statistics = &statistics;
  return run;
}

// Actions are joined by single spaces, so no actions gives "" (kNone), and a copy followed by an
// info on the root gives "copy info:destination".
std::string PreflightRun::published() const {
  std::string text;
  for (KWRObjectAction* action : channel.published()) {
    if (!text.empty()) text += ' ';
    text += describe(action);
  }
  return text;
}

}  // namespace preflight_test
