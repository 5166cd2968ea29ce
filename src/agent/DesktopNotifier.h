// Desktop notifications (org.freedesktop.Notifications on the session bus): the end of a run and
// an error that could not be shown at once. Sent without waiting for the notification server;
// without a session bus nothing is sent.
#ifndef TIDEMARK_AGENT_DESKTOPNOTIFIER_H_
#define TIDEMARK_AGENT_DESKTOPNOTIFIER_H_

#include <QDBusConnection>
#include <QString>

class DesktopNotifier {
 public:
  // On the session bus.
  DesktopNotifier();
  explicit DesktopNotifier(QDBusConnection bus);

  // True when the message was handed to the bus.
  bool notify(const QString& summary, const QString& body) const;

 private:
  QDBusConnection bus_;
};

#endif  // TIDEMARK_AGENT_DESKTOPNOTIFIER_H_
