// Shows a queued error: the backup reminder (20001) in the agent's own window with its "do not
// show this message again" box (which turns the reminder off), every other error in a standard
// alert panel. One at a time: an error offered while another is on screen is offered again
// later. When the window closes, closed() lets the agent go on with its queue.
#ifndef TIDEMARK_AGENT_KWRAGENTERRORCONTROLLER_H_
#define TIDEMARK_AGENT_KWRAGENTERRORCONTROLLER_H_

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <memory>

#include "support/KWRError.h"

class KWRDaemonCommunicationManager;

class KWRAgentErrorController : public QObject {
  Q_OBJECT

 public:
  KWRAgentErrorController(KWRDaemonCommunicationManager& daemon, int retryMilliseconds,
                          QObject* parent = nullptr);
  ~KWRAgentErrorController() override;

  void displayWindowWithMessage(std::shared_ptr<KWRError> error);
  // The error on screen, or null.
  const KWRError* currentError() const { return currentError_.get(); }

  // The reminder's window (once made) and its parts, and the panel of any other error.
  QDialog* window() const { return window_; }
  QLabel* textView() const { return textView_; }
  QCheckBox* doNotShowThisMessageAgainCheckbox() const { return doNotShowAgain_; }
  QPushButton* okButton() const { return okButton_; }
  QMessageBox* panel() const { return panel_; }

  // Long texts get a smaller font: 12 points up to 179 characters, one point less for each 30
  // more, never below 7.
  static int fontSizeForText(int characters);

 signals:
  // An error was put aside because another one is on screen.
  void errorDeferred(std::shared_ptr<KWRError> error);
  // The error on screen was closed.
  void closed();

 private:
  void loadWindow();
  void setText(const QString& text);
  void validate();
  void finish();

  KWRDaemonCommunicationManager& daemon_;
  int retryMilliseconds_;
  std::shared_ptr<KWRError> currentError_;
  QPointer<QDialog> window_;
  QLabel* textView_ = nullptr;
  QCheckBox* doNotShowAgain_ = nullptr;
  QPushButton* okButton_ = nullptr;
  QPointer<QMessageBox> panel_;
};

#endif  // TIDEMARK_AGENT_KWRAGENTERRORCONTROLLER_H_
