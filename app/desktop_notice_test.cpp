// The end-of-run notification: nothing without a session bus, no wait when
// no notification service runs, and the freedesktop Notify call when one
// does (a private bus of the test's own, with a stand-in service).
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QVariantMap>

#include "app/desktop_notice.h"
#include "app/test_home.h"
#include "tests/support/web_server.h"

#ifdef ORVALE_HAVE_DBUS
#include <QDBusConnection>
#include <signal.h>

// Stands in for the desktop's notification service and records the calls.
class FakeNotifications : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
 public:
  // Both lists grow by one in each Notify call, so equal indexes belong to the same notification.
  QStringList summaries;
  QStringList bodies;
 public slots:
  // The parameter types form the D-Bus signature of this slot. They have to match, in order, the
  // eight values NotifyDesktop sends, or the call does not reach it.
  uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary, const QString& body,
              const QStringList& actions, const QVariantMap& hints, int timeout) {
    (void)app;
    (void)replaces;
    (void)icon;
    (void)actions;
    (void)hints;
    (void)timeout;
    summaries << summary;
    bodies << body;
    return 1;
  }
};
#endif

class DesktopNoticeTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    QVERIFY(home_.isValid());
    orv::UsePrivateHome(home_.path());
  }

  void NotifiesOnlyWhereABusIs() {
#ifndef ORVALE_HAVE_DBUS
    QSKIP("built without D-Bus");
#else
    // With the variable unset, NotifyDesktop returns before it asks for the session bus, so this
    // check opens no shared connection ahead of the private address set below.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    QVERIFY(!orv::NotifyDesktop("Orvale", "no bus"));

    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) QSKIP("dbus-daemon is not installed");
    const QString socket = home_.path() + "/bus";
    const QString address = "unix:path=" + socket;
    // With --nofork the daemon remains the started child, so bus.pid is the process to signal at
    // the end.
    orv::test::Child bus = orv::test::StartChild(
        {daemon.toStdString(), "--session", "--nofork", "--address=" + address.toStdString()},
        home_.path().toStdString());
    QVERIFY(bus.pid > 0);
    // The daemon creates the socket when it starts to listen; connecting earlier would fail.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socket), 5000);
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());

    // A bus without the service: sent, nothing waits for an answer.
    QElapsedTimer clock;
    clock.start();
    QVERIFY(orv::NotifyDesktop("Orvale", "nobody listens"));
    QVERIFY(clock.elapsed() < 1000);

    FakeNotifications fake;
    // A second, named connection makes the service a separate client of the bus.
    QDBusConnection service = QDBusConnection::connectToBus(address, QStringLiteral("fake-notifications"));
    QVERIFY(service.isConnected());
    // The object is registered before the service name, so whoever finds the name also finds the
    // object.
    QVERIFY(service.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &fake,
                                   QDBusConnection::ExportAllSlots));
    QVERIFY(service.registerService(QStringLiteral("org.freedesktop.Notifications")));
    QVERIFY(orv::NotifyDesktop("Orvale - site.ORV", "Resources processed: 3"));
    // The waiting macro runs the event loop, which delivers the call to the fake in this same
    // thread.
    QTRY_COMPARE_WITH_TIMEOUT(fake.summaries.size(), 1, 5000);
    QCOMPARE(fake.summaries[0], QStringLiteral("Orvale - site.ORV"));
    QCOMPARE(fake.bodies[0], QStringLiteral("Resources processed: 3"));
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-notifications"));
    ::kill(bus.pid, SIGTERM);
    orv::test::WaitChild(bus, 5000);
#endif
  }

 private:
  QTemporaryDir home_;
};

QTEST_MAIN(DesktopNoticeTest)
#include "desktop_notice_test.moc"
