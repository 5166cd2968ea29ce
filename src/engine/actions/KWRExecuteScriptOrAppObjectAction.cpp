/*
 * Runs one program named by a file URL and turns any failure into an engine error carrying the
 * stored error number. The run's stop state, read through the current run control, is passed to
 * the tool runner as the request's stop check.
 */
#include "engine/actions/KWRExecuteScriptOrAppObjectAction.h"

#include "engine/fs/KWRCopySettings.h"
#include "engine/fs/KWRFSObjectInfo.h"
#include "engine/run/KWRRunControl.h"
#include "platform/ToolProcess.h"
#include "support/KWRErrorNumbers.h"
#include "support/Log.h"

namespace {

constexpr int32_t kFileNotFoundCode = -43;

}  // namespace

KWRExecuteScriptOrAppObjectAction::KWRExecuteScriptOrAppObjectAction(KWRFSObjectInfo* item,
                                                                     int32_t errorNumber,
                                                                     double timeLimitSeconds)
    : KWRObjectAction(item, nullptr),
      errorNumber_(errorNumber),
      timeLimitSeconds_(timeLimitSeconds) {}

std::string KWRExecuteScriptOrAppObjectAction::copyDisplayedMessage() {
  return messageTemplate("Executing \u201c%1$@\u201d");
}

void KWRExecuteScriptOrAppObjectAction::internalRun() {
  KWRFSObjectInfo* item = getInfoLeft();
  tdm::Url url = item != nullptr ? item->copyURL() : tdm::Url();
  // A missing item, an empty URL and a URL that is not a file URL all raise the same not-found
  // code.
  if (url.empty() || !url.isFileURL()) {
    throw new KWRCopyObjectException(errorNumber_, KWRNSOSStatusErrorDomain, kFileNotFoundCode);
  }
  std::string path = url.path();
  // Trailing slashes are stripped but a lone root slash is kept: "/a/b//" becomes "/a/b", and "/"
  // stays "/".
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  tdm::ToolRequest request;
  request.argv = {path};
  request.timeLimitSeconds = timeLimitSeconds_;
  // With no current run control, the check never asks the program to stop.
  request.shouldStop = [] {
    KWRRunControl* run = KWRCopySettings::currentRunControl();
    return run != nullptr && run->isStopped();
  };
  tdm::ToolResult result = tdm::runTool(request);
  if (result.succeeded()) return;
  tdm::log::log("{} ended with status {}{}", path, result.status,
                result.timedOut ? " (stopped: it took too long)" : "");
  // The URL goes into the information in its absolute form, while the log line uses the stripped
  // path.
  throw new KWRCopyObjectException(errorNumber_, KWRNSOSStatusErrorDomain, result.status,
                                   tdm::Dictionary{{"ApplicationPath", url.absoluteString()}});
}
