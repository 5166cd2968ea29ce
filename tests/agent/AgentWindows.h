// Every window of the agent in a representative state, built over a small fixture (a private
// root, two files in conflict, a script), for the tests that picture or walk them all. The
// windows are made but not shown.
#ifndef TIDEMARK_TESTS_AGENT_AGENTWINDOWS_H_
#define TIDEMARK_TESTS_AGENT_AGENTWINDOWS_H_

#include <QString>
#include <QWidget>
#include <memory>
#include <vector>

#include "agent/KWRAgentErrorController.h"
#include "agent/KWRAlertPanel.h"
#include "agent/KWRAuthorisationController.h"
#include "agent/KWRConflictsController.h"
#include "agent/KWRTaskManagerWindow.h"
#include "common/ScratchFolder.h"
#include "common/TempRoot.h"
#include "support/KWRDaemonCommunicationManager.h"

namespace tdm::test {

class AgentWindows {
 public:
  struct Window {
    QString name;
    QWidget* widget;
  };

  AgentWindows();
  ~AgentWindows();

  // The progress window while a run copies, every button enabled.
  KWRTaskManagerWindow& progress() { return progress_; }
  static AgentProgress copying();
  // Every window, the progress window first.
  const std::vector<Window>& windows() const { return windows_; }

 private:
  TempRoot root_;
  ScratchFolder files_;
  KWRDaemonCommunicationManager client_;
  KWRTaskManagerWindow progress_;
  std::unique_ptr<KWRAlertPanel> question_;
  std::unique_ptr<KWRConflictsController> conflict_, deleted_;
  std::unique_ptr<KWRAgentErrorController> reminder_, error_;
  std::unique_ptr<KWRAuthorisationController> authorisation_;
  std::vector<Window> windows_;
};

}  // namespace tdm::test

#endif  // TIDEMARK_TESTS_AGENT_AGENTWINDOWS_H_
