/*
 * Starts a private bus and opens two named connections to it: one serves the Notifications object
 * and service, and the other is kept for the agent. Each Notify call is stored in received_. If
 * the bus or the registration fails, error_ holds the reason and ready_ stays false. The
 * destructor closes both connections by name, and waitFor polls received_ while the Qt event loop
 * runs.
 */
#include "agent/NotificationServer.h"

#include <QDBusError>
#include <QTest>

namespace tdm::test {

namespace {

const QString kServerConnection = QStringLiteral("tidemark-test-notification-server");
const QString kAgentConnection = QStringLiteral("tidemark-test-agent");

}  // namespace

NotificationServer::NotificationServer() {
  bus_ = PrivateBus::start(&error_);
  if (!bus_) return;
  QString address = QString::fromStdString(bus_->address());
  QDBusConnection server = QDBusConnection::connectToBus(address, kServerConnection);
  // Opened here only so that agentBus() can hand the connection out by its name later.
  QDBusConnection::connectToBus(address, kAgentConnection);
  if (!server.isConnected() ||
      !server.registerObject("/org/freedesktop/Notifications", this,
                             QDBusConnection::ExportAllSlots) ||
      !server.registerService("org.freedesktop.Notifications")) {
    error_ = "cannot serve notifications on " + bus_->address() + ": " +
             server.lastError().message().toStdString();
    return;
  }
  ready_ = true;
}

NotificationServer::~NotificationServer() {
  QDBusConnection::disconnectFromBus(kAgentConnection);
  QDBusConnection::disconnectFromBus(kServerConnection);
}

QDBusConnection NotificationServer::agentBus() const {
  return QDBusConnection(kAgentConnection);
}

bool NotificationServer::waitFor(size_t count) {
  return QTest::qWaitFor([&] { return received_.size() >= count; }, 10000);
}

uint NotificationServer::Notify(const QString& application, uint, const QString&,
                                const QString& summary, const QString& body, const QStringList&,
                                const QVariantMap&, int) {
  received_.push_back({application, summary, body});
  // The returned id is the count so far, so ids run 1, 2, 3 in the order calls arrive.
  return static_cast<uint>(received_.size());
}

}  // namespace tdm::test
