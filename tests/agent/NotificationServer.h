// A desktop notification server on a private session bus of the test's own: records each
// Notify call. The agent's notifier is pointed at the bus through agentBus().
#ifndef TIDEMARK_TESTS_AGENT_NOTIFICATIONSERVER_H_
#define TIDEMARK_TESTS_AGENT_NOTIFICATIONSERVER_H_

#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <memory>
#include <string>
#include <vector>

#include "common/PrivateBus.h"

namespace tdm::test {

class NotificationServer : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  struct Notification {
    QString application, summary, body;
  };

  NotificationServer();
  ~NotificationServer() override;

  // False (error() tells why) when the bus or the server could not be set up.
  bool ready() const { return ready_; }
  const std::string& error() const { return error_; }
  // A connection of the agent's own to the bus.
  QDBusConnection agentBus() const;
  const std::vector<Notification>& received() const { return received_; }
  // Waits until count notifications came.
  bool waitFor(size_t count);

 public slots:
  uint Notify(const QString& application, uint replaces, const QString& icon,
              const QString& summary, const QString& body, const QStringList& actions,
              const QVariantMap& hints, int timeout);

 private:
  std::unique_ptr<PrivateBus> bus_;
  std::string error_;
  bool ready_ = false;
  std::vector<Notification> received_;
};

}  // namespace tdm::test

#endif  // TIDEMARK_TESTS_AGENT_NOTIFICATIONSERVER_H_
