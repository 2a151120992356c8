#include "app/entry_dialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/form_parts.h"
#include "app/number_field.h"
#include "app/qt_text.h"
#include "winkit/qt/help.h"
#include "winkit/qt/up_down.h"

namespace orv {

namespace {

uint8_t Flag(const QCheckBox* box) { return box->isChecked() ? 1 : 0; }

}  // namespace

TFEntry::TFEntry(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("TFEntry"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

  GroupBox1 = Named(new QGroupBox(QStringLiteral("Starting Address"), this), "GroupBox1");
  Label3 = Named(new QLabel(QStringLiteral("URL (http://)"), GroupBox1), "Label3");
  EdURL = Named(new QLineEdit(GroupBox1), "EdURL");
  Label4 = Named(new QLabel(QStringLiteral("Description:"), GroupBox1), "Label4");
  EdDec = Named(new QLineEdit(GroupBox1), "EdDec");
  ChEnabled = Named(new QCheckBox(QStringLiteral("Enabled"), GroupBox1), "ChEnabled");
  EdURL->setMinimumWidth(245);
  EdDec->setMinimumWidth(141);
  auto* g1 = new QGridLayout(GroupBox1);
  g1->addWidget(Label3, 0, 0);
  g1->addWidget(EdURL, 0, 1, 1, 2);
  g1->addWidget(Label4, 1, 0);
  g1->addWidget(EdDec, 1, 1);
  g1->addWidget(ChEnabled, 1, 2);
  g1->setColumnStretch(1, 1);

  GroupBox2 = Named(new QGroupBox(QStringLiteral("Filters"), this), "GroupBox2");
  Label1 = Named(new QLabel(QStringLiteral("Max Levels (%1-%2):").arg(kMinLevels).arg(kMaxLevels), GroupBox2), "Label1");
  EdMaxLevels = Named(new QLineEdit(GroupBox2), "EdMaxLevels");
  EdMaxLevels->setFixedWidth(std::max(29, EdMaxLevels->fontMetrics().horizontalAdvance(QStringLiteral("0000")) + 10));
  UpDownLevels = Named(new UpDown(GroupBox2), "UpDownLevels");
  UpDownLevels->setFixedHeight(EdMaxLevels->sizeHint().height());
  ChExternal = Named(new QCheckBox(QStringLiteral("Include external links"), GroupBox2), "ChExternal");
  ChSameDir = Named(new QCheckBox(QStringLiteral("Recurse Directories"), GroupBox2), "ChSameDir");
  GroupBox3 = Named(new QGroupBox(QStringLiteral("Files to Include"), GroupBox2), "GroupBox3");
  CBImages = Named(new QCheckBox(QStringLiteral("Images"), GroupBox3), "CBImages");
  CBAudio = Named(new QCheckBox(QStringLiteral("Audio"), GroupBox3), "CBAudio");
  CBVideo = Named(new QCheckBox(QStringLiteral("Video"), GroupBox3), "CBVideo");
  CBJava = Named(new QCheckBox(QStringLiteral("Java"), GroupBox3), "CBJava");
  CBActiveX = Named(new QCheckBox(QStringLiteral("ActiveX"), GroupBox3), "CBActiveX");
  CBPlug = Named(new QCheckBox(QStringLiteral("Plugins"), GroupBox3), "CBPlug");
  CBOther = Named(new QCheckBox(QStringLiteral("Other"), GroupBox3), "CBOther");
  auto* g3 = new QGridLayout(GroupBox3);
  g3->addWidget(CBImages, 0, 0);
  g3->addWidget(CBAudio, 1, 0);
  g3->addWidget(CBVideo, 2, 0);
  g3->addWidget(CBJava, 3, 0);
  g3->addWidget(CBActiveX, 0, 1);
  g3->addWidget(CBPlug, 1, 1);
  g3->addWidget(CBOther, 2, 1);
  Label2 = Named(new QLabel(QStringLiteral("Include Links:"), GroupBox2), "Label2");
  EdInclude = Named(new QLineEdit(GroupBox2), "EdInclude");
  Label5 = Named(new QLabel(QStringLiteral("Exclude Links:"), GroupBox2), "Label5");
  EdExclude = Named(new QLineEdit(GroupBox2), "EdExclude");
  EdInclude->setMinimumWidth(253);
  EdExclude->setMinimumWidth(253);

  auto* levels = new QHBoxLayout;
  levels->setSpacing(0);
  levels->addWidget(Label1);
  levels->addSpacing(6);
  levels->addWidget(EdMaxLevels);
  levels->addWidget(UpDownLevels);
  levels->addStretch(1);
  auto* left = new QVBoxLayout;
  left->addLayout(levels);
  left->addWidget(ChExternal);
  left->addWidget(ChSameDir);
  left->addStretch(1);
  auto* top2 = new QHBoxLayout;
  top2->addLayout(left, 1);
  top2->addWidget(GroupBox3);
  auto* g2 = new QGridLayout(GroupBox2);
  g2->addLayout(top2, 0, 0, 1, 2);
  g2->addWidget(Label2, 1, 0);
  g2->addWidget(EdInclude, 1, 1);
  g2->addWidget(Label5, 2, 0);
  g2->addWidget(EdExclude, 2, 1);

  auto* buttons = AddOkCancel(this, this, nullptr, Button4, Button5);
  buttons->setContentsMargins(0, 8, 0, 4);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(GroupBox1);
  layout->addWidget(GroupBox2, 1);
  layout->addLayout(buttons);

  // Tab order: the address group, then the filters top to bottom, the
  // up-down control last before the buttons.
  setTabOrder(EdURL, EdDec);
  setTabOrder(EdDec, ChEnabled);
  setTabOrder(ChEnabled, EdMaxLevels);
  setTabOrder(EdMaxLevels, ChExternal);
  setTabOrder(ChExternal, ChSameDir);
  setTabOrder(ChSameDir, CBImages);
  setTabOrder(CBImages, CBAudio);
  setTabOrder(CBAudio, CBVideo);
  setTabOrder(CBVideo, CBJava);
  setTabOrder(CBJava, CBActiveX);
  setTabOrder(CBActiveX, CBPlug);
  setTabOrder(CBPlug, CBOther);
  setTabOrder(CBOther, EdInclude);
  setTabOrder(EdInclude, EdExclude);
  setTabOrder(EdExclude, UpDownLevels);
  setTabOrder(UpDownLevels, Button4);
  setTabOrder(Button4, Button5);

  connect(UpDownLevels, &UpDown::Click, this, &TFEntry::UpDownLevelsClick);
  FixSizeToContent(this, QSize(342, 302));
}

bool TFEntry::Execute(ScratchEntry& scratch, const QString& caption, int help_context) {
  scratch_ = &scratch;
  EdURL->setText(ToQ(scratch.Url));
  EdDec->setText(ToQ(scratch.Description));
  ChEnabled->setChecked(scratch.Enabled != 0);
  EdMaxLevels->setText(QString::number(scratch.MaxLevels));
  ChExternal->setChecked(scratch.External != 0);
  ChSameDir->setChecked(scratch.SameDir != 0);
  CBImages->setChecked(scratch.Images != 0);
  CBAudio->setChecked(scratch.Audio != 0);
  CBVideo->setChecked(scratch.Video != 0);
  CBJava->setChecked(scratch.Java != 0);
  CBActiveX->setChecked(scratch.ActiveX != 0);
  CBPlug->setChecked(scratch.Plugins != 0);
  CBOther->setChecked(scratch.Other != 0);
  EdInclude->setText(ToQ(scratch.IncludeLinks));
  EdExclude->setText(ToQ(scratch.ExcludeLinks));
  UpDownLevels->SetRange(kMinLevels, kMaxLevels);
  UpDownLevels->SetIncrement(1);
  UpDownLevels->SetPosition(scratch.MaxLevels);
  SetHelpContext(this, help_context);
  setWindowTitle(caption);
  EdURL->setFocus();
  if (exec() != QDialog::Accepted) return false;

  scratch.Url = FieldText(EdURL->text(), kEntryTextCapacity);
  scratch.Description = FieldText(EdDec->text(), kEntryTextCapacity);
  scratch.Enabled = Flag(ChEnabled);
  // A depth that does not fit the one-byte field is held to its limits.
  scratch.MaxLevels = static_cast<uint8_t>(ClampedFieldNumber(EdMaxLevels->text().toStdString(), 0, 255));
  scratch.External = Flag(ChExternal);
  scratch.SameDir = Flag(ChSameDir);
  scratch.Images = Flag(CBImages);
  scratch.Audio = Flag(CBAudio);
  scratch.Video = Flag(CBVideo);
  scratch.Java = Flag(CBJava);
  scratch.ActiveX = Flag(CBActiveX);
  scratch.Plugins = Flag(CBPlug);
  scratch.Other = Flag(CBOther);
  scratch.IncludeLinks = FieldText(EdInclude->text(), kEntryTextCapacity);
  scratch.ExcludeLinks = FieldText(EdExclude->text(), kEntryTextCapacity);
  return true;
}

void TFEntry::UpDownLevelsClick(bool up) {
  if (scratch_ == nullptr) return;
  scratch_->MaxLevels = static_cast<uint8_t>(up ? scratch_->MaxLevels + 1 : scratch_->MaxLevels - 1);
  EdMaxLevels->setText(QString::number(scratch_->MaxLevels));
}

}  // namespace orv
