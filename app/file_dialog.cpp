/*
 * Prepares Qt's file dialog so that icons and type texts come from file information alone.
 * NameOnlyIconProvider fetches three icons when constructed and then only chooses among them;
 * PrepareFileDialog installs one shared provider and sizes the dialog from its font.
 */
#include "app/file_dialog.h"

#include <QFileDialog>
#include <QDateTime>
#include <QFileInfo>
#include <QHeaderView>
#include <QLocale>
#include <QTreeView>

namespace orv {

NameOnlyIconProvider::NameOnlyIconProvider()
    : drive_(QFileIconProvider::icon(QAbstractFileIconProvider::Drive)),
      folder_(QFileIconProvider::icon(QAbstractFileIconProvider::Folder)),
      file_(QFileIconProvider::icon(QAbstractFileIconProvider::File)) {}

QIcon NameOnlyIconProvider::icon(const QFileInfo& info) const {
  // Tested first because a root is a directory too and would otherwise get the folder icon.
  if (info.isRoot()) return drive_;
  if (info.isDir()) return folder_;
  return file_;
}

QString NameOnlyIconProvider::type(const QFileInfo& info) const {
  if (info.isRoot()) return QStringLiteral("Drive");
  if (info.isDir()) return QStringLiteral("Folder");
  // Catches what exists but is neither folder nor regular file, such as a FIFO. A dangling link
  // does not exist and is named by its suffix.
  if (!info.isFile() && info.exists()) return QStringLiteral("Special file");
  const QString suffix = info.suffix();
  return suffix.isEmpty() ? QStringLiteral("File") : suffix + QStringLiteral(" File");
}

void PrepareFileDialog(QFileDialog& dialog) {
  // One provider for the program's life: a dialog's model may still ask it
  // from its thread while the dialog goes.
  static auto* provider = new NameOnlyIconProvider;
  // The tree view looked up below exists only in Qt's own dialog.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setIconProvider(provider);
  // Columns wide enough for what they hold in the platform's font; the name
  // takes the rest.
  const QFontMetrics m(dialog.font());
  const int pad = m.averageCharWidth() * 3;
  const QString date = QLocale().toString(QDateTime(QDate(2026, 12, 28), QTime(23, 59, 59)), QLocale::ShortFormat);
  const int widths[] = {m.horizontalAdvance(QStringLiteral("000 bytes")) + pad,
                        m.horizontalAdvance(QStringLiteral("Special file")) + pad, m.horizontalAdvance(date) + pad};
  dialog.resize(dialog.sizeHint().expandedTo(QSize(widths[0] + widths[1] + widths[2] + 40 * m.averageCharWidth(),
                                                   30 * m.height())));
  if (auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
    QHeaderView* header = tree->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    // Section 0 is the name, so widths[i] belongs to section i + 1.
    for (int i = 0; i < 3 && i + 1 < header->count(); ++i) {
      header->setSectionResizeMode(i + 1, QHeaderView::Interactive);
      header->resizeSection(i + 1, widths[i]);
    }
  }
}

}  // namespace orv
