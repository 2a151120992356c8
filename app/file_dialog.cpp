#include "app/file_dialog.h"

#include <QFileDialog>
#include <QFileInfo>

namespace orv {

NameOnlyIconProvider::NameOnlyIconProvider()
    : drive_(QFileIconProvider::icon(QAbstractFileIconProvider::Drive)),
      folder_(QFileIconProvider::icon(QAbstractFileIconProvider::Folder)),
      file_(QFileIconProvider::icon(QAbstractFileIconProvider::File)) {}

QIcon NameOnlyIconProvider::icon(const QFileInfo& info) const {
  if (info.isRoot()) return drive_;
  if (info.isDir()) return folder_;
  return file_;
}

QString NameOnlyIconProvider::type(const QFileInfo& info) const {
  if (info.isRoot()) return QStringLiteral("Drive");
  if (info.isDir()) return QStringLiteral("Folder");
  if (!info.isFile() && info.exists()) return QStringLiteral("Special file");
  const QString suffix = info.suffix();
  return suffix.isEmpty() ? QStringLiteral("File") : suffix + QStringLiteral(" File");
}

void PrepareFileDialog(QFileDialog& dialog) {
  // One provider for the program's life: a dialog's model may still ask it
  // from its thread while the dialog goes.
  static auto* provider = new NameOnlyIconProvider;
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setIconProvider(provider);
}

}  // namespace orv
