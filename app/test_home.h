#pragma once
// For the GUI tests: points HOME and the XDG directories at a private
// temporary directory, so no test reads or writes the user's own files.
#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace orv {

inline void UsePrivateHome(const QString& home) {
  qputenv("HOME", home.toUtf8());
  qputenv("XDG_CONFIG_HOME", (home + "/config").toUtf8());
  qputenv("XDG_DATA_HOME", (home + "/data").toUtf8());
  qputenv("XDG_CONFIG_DIRS", (home + "/none").toUtf8());
  qputenv("XDG_DATA_DIRS", (home + "/none").toUtf8());
}

}  // namespace orv
