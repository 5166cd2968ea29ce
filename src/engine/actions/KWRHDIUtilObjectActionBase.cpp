/*
 * Base for actions that run a disk image tool. internalRun() opens a ToolSession for the length of
 * runTool(). During the session, tool status notifications update the action's message and
 * progress, and the run's stop state is offered to the tools as their stop check. The status
 * fields are written from the notification callback and read by the display and property list
 * methods, so each of these accesses holds statusMutex_.
 */
#include "engine/actions/KWRHDIUtilObjectActionBase.h"

#include "engine/fs/KWRCopySettings.h"
#include "engine/reporting/KWRUtilMessenging.h"
#include "engine/run/KWRRunControl.h"
#include "support/KWRDiskImageFileSystemObject.h"
#include "support/KWRHDIUtilities.h"
#include "support/NotificationCenter.h"

#include <algorithm>

namespace {

constexpr float kMaxAdvancement = 100.0f;

// Listens to the tools and lets a stop of the run stop them, for the life of one tool call.
class ToolSession {
 public:
  // The observer captures the raw action pointer, so the session must end before the action does;
  // the destructor removes the observer.
  explicit ToolSession(KWRHDIUtilObjectActionBase* action) {
    token_ = tdm::NotificationCenter::defaultCenter().addObserver(
        KWRHDIUtilities::kStatusDidChangeNotification,
        [action](const tdm::Notification& n) { action->statusDidChange(n.userInfo); });
    if (KWRHDIUtilities* tools = KWRHDIUtilities::defaultManager()) {
      tools->setStopCheck([] {
        KWRRunControl* run = KWRCopySettings::currentRunControl();
        return run != nullptr && run->isStopped();
      });
    }
  }
  ~ToolSession() {
    tdm::NotificationCenter::defaultCenter().removeObserver(token_);
    if (KWRHDIUtilities* tools = KWRHDIUtilities::defaultManager()) tools->setStopCheck({});
  }
  ToolSession(const ToolSession&) = delete;
  ToolSession& operator=(const ToolSession&) = delete;

 private:
  tdm::NotificationCenter::Token token_;
};

}  // namespace

KWRHDIUtilObjectActionBase::KWRHDIUtilObjectActionBase(
    std::shared_ptr<KWRDiskImageFileSystemObject> image)
    : KWRObjectAction(nullptr, nullptr), image_(std::move(image)) {}

std::string KWRHDIUtilObjectActionBase::statusMessage() const {
  std::lock_guard<std::mutex> lock(statusMutex_);
  return statusMessage_;
}

float KWRHDIUtilObjectActionBase::progress() const {
  std::lock_guard<std::mutex> lock(statusMutex_);
  return progress_;
}

std::string KWRHDIUtilObjectActionBase::copyDisplayedMessage() {
  return statusMessage();
}

std::string KWRHDIUtilObjectActionBase::withStatus(std::string_view text) {
  return messageTemplate(text);
}

tdm::Dictionary KWRHDIUtilObjectActionBase::copyPropertyListValue() {
  tdm::Dictionary plist = KWRObjectAction::copyPropertyListValue();
  std::lock_guard<std::mutex> lock(statusMutex_);
  plist.set("NeedsTranslation", true);
  plist.set("Progression", static_cast<double>(progress_));
  plist.set("useProgression", useProgression_);
  plist.set("sourceName", statusMessage_);
  return plist;
}

void KWRHDIUtilObjectActionBase::statusDidChange(const tdm::Dictionary& status) {
  bool refresh = false;
  {
    std::lock_guard<std::mutex> lock(statusMutex_);
    if (status.has("message")) {
      statusMessage_ = status.get("message").asString();
      refresh = true;
    }
    // A status without one of these keys leaves that field as it was; an indeterminate status
    // turns the progression off.
    if (status.has("isIndetermediate")) useProgression_ = !status.get("isIndetermediate").asBool();
    if (status.has("advancement")) {
      // Advancement is capped at 100 but not floored: 150 becomes 100, and a negative value passes
      // through unchanged.
      progress_ =
          std::min(static_cast<float>(status.get("advancement").asDouble()), kMaxAdvancement);
    }
  }
  // The channel is asked outside the lock, and only when a new message arrived.
  if (refresh) {
    if (KWRUtilMessenging* channel = KWRUtilMessenging::sSharedInstance)
      channel->askActionRefresh();
  }
}

void KWRHDIUtilObjectActionBase::internalRun() {
  // Because the session is a local, the observer and the stop check are removed whenever runTool()
  // returns or throws.
  ToolSession session(this);
  runTool();
}
