// The progress window of a run: the script's name, the current action, the bar, the items and
// sizes done, the time remaining and the status line, and the play, pause, skip and stop buttons,
// each enabled as the engine allows. It shows what it is given and tells which button was
// pressed; the engine controller does the rest. It has the bezel look: dark, rounded, moved by
// dragging it.
#ifndef TIDEMARK_AGENT_KWRTASKMANAGERWINDOW_H_
#define TIDEMARK_AGENT_KWRTASKMANAGERWINDOW_H_

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

#include "agent/AgentProgress.h"
#include "agent/NWBezelWindow.h"

class KWRTaskManagerWindow : public NWBezelWindow {
  Q_OBJECT

 public:
  explicit KWRTaskManagerWindow(QWidget* parent = nullptr);

  void setScriptName(const QString& name);
  void showProgress(const AgentProgress& progress);

  QPushButton* playButton() const { return play_; }
  QPushButton* pauseButton() const { return pause_; }
  QPushButton* skipButton() const { return skip_; }
  QPushButton* stopButton() const { return stop_; }
  QProgressBar* progressBar() const { return bar_; }
  QLabel* itemsLabel() const { return items_; }
  QLabel* sizesLabel() const { return sizes_; }
  QLabel* actionLabel() const { return action_; }
  QLabel* timeRemainingLabel() const { return remaining_; }
  QLabel* statusLabel() const { return status_; }

 signals:
  void playPressed();
  void pausePressed();
  void skipPressed();
  void stopPressed();

 private:
  QLabel* name_;
  QLabel* action_;
  QProgressBar* bar_;
  QLabel* items_;
  QLabel* sizes_;
  QLabel* remaining_;
  QLabel* status_;
  QPushButton* play_;
  QPushButton* pause_;
  QPushButton* skip_;
  QPushButton* stop_;
};

#endif  // TIDEMARK_AGENT_KWRTASKMANAGERWINDOW_H_
