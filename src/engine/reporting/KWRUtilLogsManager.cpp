#include "engine/reporting/KWRUtilLogsManager.h"

#include "engine/actions/KWRCopyObjectException.h"
#include "engine/actions/KWRObjectAction.h"
#include "engine/fs/KWRCopySettings.h"
#include "engine/fs/KWRFSObjectInfo.h"
#include "engine/reporting/KWRUtilStatistics.h"
#include "support/KWRDaemonCommunicationManager.h"
#include "support/KWRScript.h"
#include "support/Log.h"

#ifndef TIDEMARK_VERSION
#define TIDEMARK_VERSION "0"
#endif

namespace {

constexpr int32_t kErrorDisabledByUser = 13000;
constexpr int32_t kErrorIgnoredFileFirst = 13001;
constexpr int32_t kErrorIgnoredFileLast = 13002;

bool isIgnoredFileError(int32_t number) {
  return number == kErrorDisabledByUser ||
         (number >= kErrorIgnoredFileFirst && number <= kErrorIgnoredFileLast);
}

tdm::Url urlOf(KWRFSObjectInfo* object) {
  return object != nullptr ? object->copyURLEvenIfNotValid() : tdm::Url();
}

}  // namespace

KWRUtilLogsManager::KWRUtilLogsManager() = default;

KWRUtilLogsManager::KWRUtilLogsManager(std::shared_ptr<KWRScript> script)
    : KWRUtilLogsManager(std::move(script), KWRDaemonCommunicationManager::sharedInstance()) {}

KWRUtilLogsManager::KWRUtilLogsManager(std::shared_ptr<KWRScript> script,
                                       KWRDaemonCommunicationManager& daemon)
    : daemon_(&daemon) {
  sSharedInstance = this;
  daemon.logsManagerSetScriptStarted(*script);
  tdm::Dictionary preferences = daemon.userPreferencesForScript(*script);
  logSuccessfulOperations_ = preferences.get("logSuccessfullOperations").asBool();
  logSuccessfulDeletions_ = preferences.get("logSuccessfullDeleteOperations").asBool();
  logIgnoredFiles_ = preferences.get("logIgnoredFiles").asBool();
}

KWRUtilLogsManager::~KWRUtilLogsManager() {
  if (sSharedInstance == this) sSharedInstance = nullptr;
}

void KWRUtilLogsManager::logAction(KWRObjectAction* action) {
  if (daemon_ == nullptr) return;
  KWRCopyObjectException* error = action->getError();
  if (!logSuccessfulOperations_ && error == nullptr &&
      !(logSuccessfulDeletions_ && action->isDelete())) {
    return;
  }
  if (!logIgnoredFiles_ && error != nullptr && isIgnoredFileError(error->getKWRErrorCode())) {
    return;
  }
  tdm::Url source = urlOf(action->getInfoLeft());
  try {
    std::shared_ptr<KWRError> copy = error ? error->copyError() : nullptr;
    if (!daemon_->logsManagerAddEntryWithKind(action->getTypeId(), source,
                                              urlOf(action->getInfoRight()), copy.get())) {
      tdm::log::logMessageAs("TidemarkEngine", "Cannot add an action to the log: not delivered - " +
                                                   source.absoluteString());
    }
  } catch (const std::exception& e) {
    tdm::log::logMessageAs("TidemarkEngine", std::string("Cannot add an action to the log: ") +
                                                 e.what() + " - " + source.absoluteString());
  }
}

tdm::Dictionary KWRUtilLogsManager::copyEndDictionary(
    const KWRCopyObjectException* exception) const {
  tdm::Dictionary results;
  if (KWRUtilStatistics* statistics = KWRUtilStatistics::sSharedInstance) {
    results = statistics->copyPropertyListValue();
  }
  results.set("filtersInfo", KWRCopySettings::currentParams().copyPropertyListValue());
  results.set("daemonInfo", tdm::Dictionary{{"CFBundleShortVersionString", TIDEMARK_VERSION}});
  if (exception != nullptr) results.set("Error", tdm::encodeObject(*exception->copyError()));
  return results;
}

void KWRUtilLogsManager::writeSuccssfullResults() {
  if (daemon_ != nullptr) daemon_->logsManagerSetScriptEnded(copyEndDictionary(nullptr));
}

void KWRUtilLogsManager::writeExceptionResults(const KWRCopyObjectException& exception) {
  if (daemon_ != nullptr) daemon_->logsManagerSetScriptEnded(copyEndDictionary(&exception));
}
