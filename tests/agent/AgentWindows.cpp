/*
 * Builds one of each agent window with fixed sample content and registers each under a name in
 * windows_, hidden, for callers that show them in turn. The progress window gets a mid-copy
 * snapshot, the question an error with a countdown, two conflict windows a real pair of files and
 * a missing source, and the reminder, error and authorisation controllers their errors through one
 * MessagePortClient.
 */
#include "agent/AgentWindows.h"

#include <fstream>

#include "support/KWRLocalFileSystemObject.h"
#include "support/KWRScript.h"

namespace tdm::test {

namespace {

QUrl fileUrl(const std::string& path) {
  return QUrl::fromLocalFile(QString::fromStdString(path));
}

}  // namespace

AgentProgress AgentWindows::copying() {
  AgentProgress p;
  p.numberOfFileToCopy = 1200;
  p.numberOfFileCopied = 480;
  // 3 << 30 bytes to copy (3 GiB), 1300 << 20 copied (1300 MiB) and 754 seconds left, with all
  // four controls allowed.
  p.sizeToCopy = int64_t{3} << 30;
  p.sizeCopied = int64_t{1300} << 20;
  p.percentageCompleted = 42;
  p.displayedMessage = "Holiday 2026/IMG_0412.jpg";
  p.timeRemainingString = AgentProgress::timeRemainingText(754);
  p.playAllowed = p.pauseAllowed = p.skipAllowed = p.stopAllowed = true;
  return p;
}

// The same client_ is handed to the reminder, error and authorisation controllers below.
AgentWindows::AgentWindows() : client_(MessagePortClient::Options{}) {
  progress_.setScriptName("Documents to NAS");
  progress_.showProgress(copying());
  windows_.push_back({"progress", &progress_});

  question_ = std::make_unique<KWRAlertPanel>(
      KWRError::errorWithNumber(30000, {{"deletedRight", 120}, {"percentageDisplay", 20}}));
  question_->setTimeRemaining(57.2);
  windows_.push_back({"question-countdown", question_.get()});

  std::string source = files_.folder("Laptop") + "/Budget.ods";
  std::string dest = files_.folder("Server") + "/Budget.ods";
  // Contents of different lengths give the conflict window two files that differ in size.
  std::ofstream(source) << "mine";
  std::ofstream(dest) << "theirs, longer";
  conflict_ = std::make_unique<KWRConflictsController>(fileUrl(source), fileUrl(dest));
  windows_.push_back({"conflict", conflict_.get()});
  // An empty source URL with a destination is the case registered as the source having been
  // deleted.
  deleted_ = std::make_unique<KWRConflictsController>(QUrl(), fileUrl(dest));
  deleted_->resolveAllConflictsAtOnceCB()->setChecked(true);
  windows_.push_back({"conflict-source-deleted", deleted_.get()});

  reminder_ = std::make_unique<KWRAgentErrorController>(client_, 10000);
  reminder_->displayWindowWithMessage(
      KWRError::errorWithNumber(20001, {{"lastBackup", Date::now()}}));
  // The reminder is registered by its window() and the error by its panel().
  windows_.push_back({"reminder", reminder_->window()});
  error_ = std::make_unique<KWRAgentErrorController>(client_, 10000);
  error_->displayWindowWithMessage(KWRError::errorWithNumber(3050));
  windows_.push_back({"error", error_->panel()});

  authorisation_ = std::make_unique<KWRAuthorisationController>(client_);
  auto script = KWRScript::newScript(KWRScriptKind::Backup);
  script->setName("Whole system");
  script->setSources({KWRLocalFileSystemObject::withPath("/")});
  script->setDestination(KWRLocalFileSystemObject::withPath("/media/backup"));
  // The script, a backup of "/" to "/media/backup", travels encoded in the error's "Script" field.
  authorisation_->displayWindowWithMessage(KWRError::errorWithNumber(
      20002, {{"Script", encodeObject(*script)}, {"ReasonsOfLaunching", 1}}));
  windows_.push_back({"authorisation", authorisation_->alertWindow()});

  // The controllers show their windows as they take an error; the callers show them in turn.
  for (const Window& window : windows_)
    window.widget->hide();
}

AgentWindows::~AgentWindows() = default;

}  // namespace tdm::test
