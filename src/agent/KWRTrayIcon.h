// The agent's icon in the desktop's tray (StatusNotifierItem where the desktop has it) while a
// run is followed: its state in the tooltip, and pause, resume and stop in its menu.
#ifndef TIDEMARK_AGENT_KWRTRAYICON_H_
#define TIDEMARK_AGENT_KWRTRAYICON_H_

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

class KWRAgentEngineController;

class KWRTrayIcon : public QObject {
  Q_OBJECT

 public:
  explicit KWRTrayIcon(KWRAgentEngineController& engine, QObject* parent = nullptr);

  QAction* pauseAction() const { return pause_; }
  QAction* resumeAction() const { return resume_; }
  QAction* stopAction() const { return stop_; }
  QString toolTip() const { return icon_.toolTip(); }

  // The agent's icon, drawn rather than loaded: the agent ships no image files.
  static QIcon applicationIcon();

 private:
  void refresh();

  KWRAgentEngineController& engine_;
  QSystemTrayIcon icon_;
  QMenu menu_;
  QAction* show_;
  QAction* pause_;
  QAction* resume_;
  QAction* stop_;
};

#endif  // TIDEMARK_AGENT_KWRTRAYICON_H_
