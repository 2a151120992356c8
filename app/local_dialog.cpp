#include "app/local_dialog.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <algorithm>

#include "app/form_parts.h"
#include "app/number_field.h"
#include "app/qt_text.h"
#include "model/project_options.h"
#include "winkit/qt/help.h"
#include "winkit/qt/up_down.h"

#include "ui_local_dialog.h"

namespace orv {

TFLocal::TFLocal(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::TFLocal>()) {
  ui_->setupUi(this);
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  // The days field holds five digits in the platform's font; the arrows are
  // as high as the field.
  ui_->EdDaysUpdate->setFixedWidth(
      std::max(33, ui_->EdDaysUpdate->fontMetrics().horizontalAdvance(QStringLiteral("00000")) + 10));
  ui_->UpDownDays->setFixedHeight(ui_->EdDaysUpdate->sizeHint().height());

  // The project's options, from the one table of them; each control shows
  // the option's help text as its tip.
  QGroupBox* group = ui_->GroupOptions;
  int number_row = 0;
  for (const OptionInfo& row : ProjectOptionTable()) {
    const QString tip = ToQ(std::string(row.help));
    const QString label = ToQ(std::string(row.label));
    const std::string control(row.control);
    const char* name = control.c_str();
    if (row.kind == OptionKind::kSwitch) {
      auto* box = Named(new QCheckBox(label, group), name);
      box->setToolTip(tip);
      ui_->OptionSwitches->addWidget(box);
      option_controls_.push_back({&row, box, nullptr});
    } else {
      auto* edit = Named(new QLineEdit(group), name);
      auto* text = new QLabel(label, group);
      text->setBuddy(edit);
      edit->setToolTip(tip);
      text->setToolTip(tip);
      edit->setFixedWidth(edit->fontMetrics().horizontalAdvance(QString::number(row.max) + "00") + 10);
      ui_->OptionNumbers->addWidget(text, number_row, 0);
      ui_->OptionNumbers->addWidget(edit, number_row++, 1);
      option_controls_.push_back({&row, nullptr, edit});
    }
  }
  ui_->OptionNumbers->setColumnStretch(2, 1);
  // The options' controls stand between the arrows and the buttons.
  QWidget* previous = ui_->UpDownDays;
  for (const OptionControl& c : option_controls_) {
    QWidget* next = c.box != nullptr ? static_cast<QWidget*>(c.box) : c.edit;
    setTabOrder(previous, next);
    previous = next;
  }
  setTabOrder(previous, ui_->Button4);
  setTabOrder(ui_->Button4, ui_->Button5);

  ConnectOkCancel(this, ui_->Button4, ui_->Button5);
  connect(ui_->UpDownDays, &UpDown::Click, this, &TFLocal::UpDownDaysClick);
  FixSizeToContent(this, QSize(354, 150));
}

TFLocal::~TFLocal() = default;

bool TFLocal::Execute(Project& project, const QString& caption, int help_context) {
  project_ = &project;
  ui_->EdDesc->setText(ToQ(project.Description));
  ui_->EdDaysUpdate->setText(QString::number(project.DaysUpdate));
  days_ = project.DaysUpdate;
  ui_->UpDownDays->SetRange(0, 100);
  ui_->UpDownDays->SetIncrement(1);
  ui_->UpDownDays->SetPosition(project.DaysUpdate);
  for (const OptionControl& c : option_controls_) {
    const std::string value = ProjectOptionValue(project.Options, c.info->name);
    if (c.box != nullptr) c.box->setChecked(value == "on");
    else c.edit->setText(ToQ(value));
  }
  SetHelpContext(this, help_context);
  setWindowTitle(caption);
  ui_->EdDesc->setFocus();
  if (exec() != QDialog::Accepted) return false;
  project.Description = FieldText(ui_->EdDesc->text(), kEntryTextCapacity);
  // A number that does not fit the signed 16-bit field is held to its limits.
  project.DaysUpdate = static_cast<int16_t>(ClampedFieldNumber(ui_->EdDaysUpdate->text().toStdString(), -32768, 32767));
  // Numbers outside an option's range are held to its limits; unknown
  // options of the file stay as they are.
  for (const OptionControl& c : option_controls_) {
    std::string value;
    if (c.box != nullptr) {
      value = c.box->isChecked() ? "on" : "off";
    } else {
      value = std::to_string(ClampedFieldNumber(c.edit->text().toStdString(), c.info->min, c.info->max));
    }
    SetProjectOption(project.Options, c.info->name, value, nullptr);
  }
  return true;
}

void TFLocal::UpDownDaysClick(bool up) {
  days_ += up ? 1 : -1;
  ui_->EdDaysUpdate->setText(QString::number(days_));
}

}  // namespace orv
