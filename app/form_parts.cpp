#include "app/form_parts.h"

#include <QLayout>
#include <algorithm>

namespace orv {

void ConnectOkCancel(QDialog* dialog, QPushButton* ok, QPushButton* cancel) {
  QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
  QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
}

void FixSizeToContent(QDialog* dialog, QSize design) {
  dialog->ensurePolished();
  QSize size = design;
  if (QLayout* layout = dialog->layout()) {
    // A form sets its texts after building its layouts, while its widgets
    // are hidden, so the layouts may still hold sizes measured without them.
    for (QLayout* inner : dialog->findChildren<QLayout*>()) inner->invalidate();
    layout->activate();
    size = size.expandedTo(layout->totalSizeHint()).expandedTo(layout->totalMinimumSize());
    if (layout->hasHeightForWidth()) size.setHeight(std::max(size.height(), layout->totalHeightForWidth(size.width())));
  }
  dialog->setWindowFlag(Qt::MSWindowsFixedSizeDialogHint, true);
  dialog->setFixedSize(size);
}

}  // namespace orv
