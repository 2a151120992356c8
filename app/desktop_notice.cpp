#include "app/desktop_notice.h"

#ifdef ORVALE_HAVE_DBUS
#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>
#endif

namespace orv {

bool NotifyDesktop(const QString& summary, const QString& body) {
#ifdef ORVALE_HAVE_DBUS
  // Without an address there is no bus to reach (nor one to start).
  if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return false;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
  call.setAutoStartService(false);  // no service is started for it
  constexpr int kExpireDefault = -1;
  call << QStringLiteral("Orvale") << 0u << QStringLiteral("orvale") << summary << body << QStringList()
       << QVariantMap() << kExpireDefault;
  return bus.send(call);  // the reply, or the error when no service runs, is not awaited
#else
  (void)summary;
  (void)body;
  return false;
#endif
}

}  // namespace orv
