// The request to run a script with root's rights (queued error 20002). A run nobody at the
// screen asked for (schedule, volume mount) first shows why authentication is wanted, with
// Authenticate, Open and Cancel; a run the user started goes straight to authentication. The
// daemon checks the person's authorisation itself (polkit, which asks for the password through
// the desktop's authentication agent); the agent only passes the request on.
#ifndef TIDEMARK_AGENT_KWRAUTHORISATIONCONTROLLER_H_
#define TIDEMARK_AGENT_KWRAUTHORISATIONCONTROLLER_H_

#include <QDesktopServices>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <functional>
#include <memory>

#include "support/KWRError.h"

class KWRDaemonCommunicationManager;

class KWRAuthorisationController : public QObject {
  Q_OBJECT

 public:
  using Opener = std::function<void(const QUrl&)>;

  KWRAuthorisationController(KWRDaemonCommunicationManager& daemon, QObject* parent = nullptr);
  ~KWRAuthorisationController() override;

  void displayWindowWithMessage(std::shared_ptr<KWRError> error);
  void authenticate();
  void cancel();
  void open();

  // How the script's document is opened (default: the desktop's default application).
  void setOpener(Opener opener) { opener_ = std::move(opener); }

  QDialog* alertWindow() const { return alertWindow_; }
  QLabel* alertWindowText() const { return alertWindowText_; }
  QPushButton* authenticateButton() const { return authenticate_; }
  QPushButton* openButton() const { return open_; }
  QPushButton* cancelButton() const { return cancel_; }

 signals:
  // The request is settled (the daemon was answered); the agent goes on with its queue.
  void done();
  // The person chose not to run the script.
  void scriptStartCancelled();
  // The request must be handled, but the daemon cannot run a script now: the agent may already
  // show the next message.
  void daemonBusy();

 private:
  void loadWindow();

  KWRDaemonCommunicationManager& daemon_;
  std::shared_ptr<KWRError> currentError_;
  QPointer<QDialog> alertWindow_;
  QLabel* alertWindowText_ = nullptr;
  QPushButton* authenticate_ = nullptr;
  QPushButton* open_ = nullptr;
  QPushButton* cancel_ = nullptr;
  Opener opener_;
};

#endif  // TIDEMARK_AGENT_KWRAUTHORISATIONCONTROLLER_H_
