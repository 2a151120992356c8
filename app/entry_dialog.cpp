/*
 * Edits one scratch entry in a modal form. Execute copies the entry into the fields, runs the
 * dialog and copies the fields back on OK only. The depth arrows are the exception: they change
 * MaxLevels in the entry itself, through scratch_, while the dialog is open, so the entry counts
 * as edited only when Execute returns true.
 */
#include "app/entry_dialog.h"

#include <algorithm>

#include "app/form_parts.h"
#include "app/number_field.h"
#include "app/qt_text.h"
#include "winkit/qt/help.h"
#include "winkit/qt/up_down.h"

#include "ui_entry_dialog.h"

namespace orv {

namespace {

// The entry keeps its switches as bytes. Loading treats any nonzero value as checked, so a stored
// 2 comes back as 1 after OK.
uint8_t Flag(const QCheckBox* box) { return box->isChecked() ? 1 : 0; }

}  // namespace

TFEntry::TFEntry(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::TFEntry>()) {
  ui_->setupUi(this);
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  // The depth field holds up to three digits in the platform's font; the
  // arrows are as high as the field.
  ui_->EdMaxLevels->setFixedWidth(
      std::max(29, ui_->EdMaxLevels->fontMetrics().horizontalAdvance(QStringLiteral("0000")) + 10));
  ui_->UpDownLevels->setFixedHeight(ui_->EdMaxLevels->sizeHint().height());
  // The order of the arguments gives the roles: Button4 accepts and Button5 rejects.
  ConnectOkCancel(this, ui_->Button4, ui_->Button5);
  connect(ui_->UpDownLevels, &UpDown::Click, this, &TFEntry::UpDownLevelsClick);
  // Comes last because the field sizes set above enter into the layout's measure.
  FixSizeToContent(this, QSize(342, 302));
}

// Defined here, where ui_entry_dialog.h is included, because unique_ptr needs the complete
// Ui::TFEntry to delete it.
TFEntry::~TFEntry() = default;

bool TFEntry::Execute(ScratchEntry& scratch, const QString& caption, int help_context) {
  // exec() runs its own event loop, so arrow clicks arrive while Execute is still waiting; this
  // pointer gives UpDownLevelsClick the entry to change.
  scratch_ = &scratch;
  ui_->EdURL->setText(ToQ(scratch.Url));
  ui_->EdDec->setText(ToQ(scratch.Description));
  ui_->ChEnabled->setChecked(scratch.Enabled != 0);
  ui_->EdMaxLevels->setText(QString::number(scratch.MaxLevels));
  ui_->ChExternal->setChecked(scratch.External != 0);
  ui_->ChSameDir->setChecked(scratch.SameDir != 0);
  ui_->CBImages->setChecked(scratch.Images != 0);
  ui_->CBAudio->setChecked(scratch.Audio != 0);
  ui_->CBVideo->setChecked(scratch.Video != 0);
  ui_->CBJava->setChecked(scratch.Java != 0);
  ui_->CBActiveX->setChecked(scratch.ActiveX != 0);
  ui_->CBPlug->setChecked(scratch.Plugins != 0);
  ui_->CBOther->setChecked(scratch.Other != 0);
  ui_->EdInclude->setText(ToQ(scratch.IncludeLinks));
  ui_->EdExclude->setText(ToQ(scratch.ExcludeLinks));
  ui_->UpDownLevels->SetRange(kMinLevels, kMaxLevels);
  ui_->UpDownLevels->SetIncrement(1);
  ui_->UpDownLevels->SetPosition(scratch.MaxLevels);
  SetHelpContext(this, help_context);
  setWindowTitle(caption);
  ui_->EdURL->setFocus();
  // Any end other than OK leaves here, before a field is copied back.
  if (exec() != QDialog::Accepted) return false;

  scratch.Url = FieldText(ui_->EdURL->text(), kEntryTextCapacity);
  scratch.Description = FieldText(ui_->EdDec->text(), kEntryTextCapacity);
  scratch.Enabled = Flag(ui_->ChEnabled);
  // A depth that does not fit the one-byte field is held to its limits.
  scratch.MaxLevels = static_cast<uint8_t>(ClampedFieldNumber(ui_->EdMaxLevels->text().toStdString(), 0, 255));
  scratch.External = Flag(ui_->ChExternal);
  scratch.SameDir = Flag(ui_->ChSameDir);
  scratch.Images = Flag(ui_->CBImages);
  scratch.Audio = Flag(ui_->CBAudio);
  scratch.Video = Flag(ui_->CBVideo);
  scratch.Java = Flag(ui_->CBJava);
  scratch.ActiveX = Flag(ui_->CBActiveX);
  scratch.Plugins = Flag(ui_->CBPlug);
  scratch.Other = Flag(ui_->CBOther);
  scratch.IncludeLinks = FieldText(ui_->EdInclude->text(), kEntryTextCapacity);
  scratch.ExcludeLinks = FieldText(ui_->EdExclude->text(), kEntryTextCapacity);
  return true;
}

void TFEntry::UpDownLevelsClick(bool up) {
  // No entry is set until the first Execute.
  if (scratch_ == nullptr) return;
  scratch_->MaxLevels = static_cast<uint8_t>(up ? scratch_->MaxLevels + 1 : scratch_->MaxLevels - 1);
  ui_->EdMaxLevels->setText(QString::number(scratch_->MaxLevels));
}

}  // namespace orv
