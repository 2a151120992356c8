#pragma once
// Moving texts between the model's byte strings (UTF-8) and Qt, and naming
// a form's components.
#include <QObject>
#include <QString>
#include <string>
#include <string_view>

namespace orv {

inline QString ToQ(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The text as UTF-8 for a field of `capacity` bytes (capacity - 1 kept), cut
// at a character boundary so no half character is stored.
inline std::string FieldText(const QString& text, std::size_t capacity) {
  const QByteArray bytes = text.toUtf8();
  std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(bytes.size()), capacity == 0 ? 0 : capacity - 1);
  if (n < static_cast<std::size_t>(bytes.size())) {
    while (n > 0 && (static_cast<unsigned char>(bytes[static_cast<qsizetype>(n)]) & 0xC0) == 0x80) --n;
  }
  return std::string(bytes.constData(), n);
}

// The widget, given its designer name.
template <class T>
T* Named(T* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

}  // namespace orv
