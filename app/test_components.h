#pragma once
// For the GUI tests: a form's component found by its designer name. A form
// without it ends the test program, naming what was missing.
#include <QObject>
#include <QString>
#include <QtGlobal>
#include <memory>

namespace orv::test {

template <class T>
T* Component(const QObject* form, const char* name) {
  T* found = form->findChild<T*>(QString::fromLatin1(name));
  if (found == nullptr) {
    qFatal("%s has no %s named %s", qPrintable(form->objectName()), T::staticMetaObject.className(), name);
  }
  return found;
}

template <class T, class Form>
T* Component(const std::unique_ptr<Form>& form, const char* name) {
  return Component<T>(form.get(), name);
}

}  // namespace orv::test
