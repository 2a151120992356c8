#pragma once
// For the GUI tests: a form's component found by its designer name. A form
// without it ends the test program, naming what was missing.
#include <QObject>
#include <QString>
#include <QtGlobal>

namespace orv::test {

template <class T>
T* Part(const QObject* form, const char* name) {
  T* part = form->findChild<T*>(QString::fromLatin1(name));
  if (part == nullptr) {
    qFatal("%s has no %s named %s", qPrintable(form->objectName()), T::staticMetaObject.className(), name);
  }
  return part;
}

}  // namespace orv::test
