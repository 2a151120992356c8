#pragma once
// For the GUI tests: a form's component found by its designer name. A form
// without it ends the test program, naming what was missing.
#include <QObject>
#include <QString>
#include <QtGlobal>
#include <memory>

namespace orv::test {

template <class T>
T* Part(const QObject* form, const char* name) {
  T* part = form->findChild<T*>(QString::fromLatin1(name));
  if (part == nullptr) {
    qFatal("%s has no %s named %s", qPrintable(form->objectName()), T::staticMetaObject.className(), name);
  }
  return part;
}

template <class T, class Form>
T* Part(const std::unique_ptr<Form>& form, const char* name) {
  return Part<T>(form.get(), name);
}

}  // namespace orv::test
