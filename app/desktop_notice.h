#pragma once
// A desktop notification over D-Bus (the freedesktop Notifications service):
// sent without waiting for an answer, and nothing at all when the program
// has no session bus.
#include <QString>

namespace orv {

// True when the notification was handed to the session bus (whether a
// service shows it is not awaited). False without a session bus, or when the
// program was built without D-Bus.
bool NotifyDesktop(const QString& summary, const QString& body);

}  // namespace orv
