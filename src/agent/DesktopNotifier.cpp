/*
 * Sends desktop notifications by calling the freedesktop Notify method on a D-Bus connection, the
 * session bus by default or one passed in. It does not wait for a reply, and it returns false at
 * once when the connection is down.
 */
#include "agent/DesktopNotifier.h"

#include <QDBusMessage>
#include <QVariantMap>

#include "support/Localization.h"

DesktopNotifier::DesktopNotifier() : bus_(QDBusConnection::sessionBus()) {}

DesktopNotifier::DesktopNotifier(QDBusConnection bus) : bus_(std::move(bus)) {}

bool DesktopNotifier::notify(const QString& summary, const QString& body) const {
  if (!bus_.isConnected()) return false;
  QDBusMessage message = QDBusMessage::createMethodCall("org.freedesktop.Notifications",
                                                        "/org/freedesktop/Notifications",
                                                        "org.freedesktop.Notifications", "Notify");
  // The body is plain text: servers that read markup must not take a file's name for it.
  QString plain = body.toHtmlEscaped();
  // Notify's arguments in order: application name, replaces-id 0 (a new notification), icon name,
  // summary, body, no actions, no hints, and expiry -1 (the server's default timeout).
  message << QString::fromUtf8(KWRApplicationDisplayName) << 0u << QString("tidemark-agent")
          << summary << plain << QStringList() << QVariantMap() << -1;
  return bus_.send(message);
}
