#pragma once
// TFEntry: the entry editor. Edits a scratch entry; the caller turns it into
// a stored entry only when Execute returns true. Its layout is
// entry_dialog.ui.
#include <QDialog>
#include <memory>

#include "model/project.h"

namespace Ui {
class TFEntry;
}

namespace orv {

class TFEntry final : public QDialog {
  Q_OBJECT
 public:
  explicit TFEntry(QWidget* parent = nullptr);
  ~TFEntry() override;
  // Fills the form from `scratch`, shows it modally and on OK copies the
  // form back into it. True for OK.
  bool Execute(ScratchEntry& scratch, const QString& caption, int help_context);
  void UpDownLevelsClick(bool up);

 private:
  std::unique_ptr<Ui::TFEntry> ui_;
  ScratchEntry* scratch_ = nullptr;  // not owned
};

}  // namespace orv
