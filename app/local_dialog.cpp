#include "app/local_dialog.h"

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
#include "model/project_options.h"
#include "winkit/qt/help.h"
#include "winkit/qt/up_down.h"

namespace orv {

TFLocal::TFLocal(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("TFLocal"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  Panel2 = Named(new QWidget(this), "Panel2");
  Label1 = Named(new QLabel(QStringLiteral("Project Description:"), Panel2), "Label1");
  EdDesc = Named(new QLineEdit(Panel2), "EdDesc");
  Label2 = Named(new QLabel(QStringLiteral("Days update:"), Panel2), "Label2");
  EdDaysUpdate = Named(new QLineEdit(Panel2), "EdDaysUpdate");
  EdDaysUpdate->setFixedWidth(std::max(33, EdDaysUpdate->fontMetrics().horizontalAdvance(QStringLiteral("00000")) + 10));
  UpDownDays = Named(new UpDown(Panel2), "UpDownDays");
  UpDownDays->setFixedHeight(EdDaysUpdate->sizeHint().height());
  Label1->setBuddy(EdDesc);
  Label2->setBuddy(EdDaysUpdate);
  auto* days = new QHBoxLayout;
  days->setSpacing(0);
  days->addWidget(Label2);
  days->addSpacing(6);
  days->addWidget(EdDaysUpdate);
  days->addWidget(UpDownDays);
  days->addStretch(1);
  auto* fields = new QVBoxLayout(Panel2);
  fields->addWidget(Label1);
  fields->addWidget(EdDesc);
  fields->addSpacing(6);
  fields->addLayout(days);
  fields->addSpacing(6);

  // The project's options, from the one table of them; each control shows
  // the option's help text as its tip.
  GroupOptions = Named(new QGroupBox(QStringLiteral("Project options"), Panel2), "GroupOptions");
  auto* options = new QVBoxLayout(GroupOptions);
  auto* numbers = new QGridLayout;
  int number_row = 0;
  for (const OptionInfo& row : ProjectOptionTable()) {
    const QString tip = ToQ(std::string(row.help));
    const QString label = ToQ(std::string(row.label));
    const std::string control(row.control);
    const char* name = control.c_str();
    if (row.kind == OptionKind::kSwitch) {
      auto* box = Named(new QCheckBox(label, GroupOptions), name);
      box->setToolTip(tip);
      options->addWidget(box);
      option_controls_.push_back({&row, box, nullptr});
    } else {
      auto* edit = Named(new QLineEdit(GroupOptions), name);
      auto* text = new QLabel(label, GroupOptions);
      text->setBuddy(edit);
      edit->setToolTip(tip);
      text->setToolTip(tip);
      edit->setFixedWidth(edit->fontMetrics().horizontalAdvance(QString::number(row.max) + "00") + 10);
      numbers->addWidget(text, number_row, 0);
      numbers->addWidget(edit, number_row++, 1);
      option_controls_.push_back({&row, nullptr, edit});
    }
  }
  numbers->setColumnStretch(2, 1);
  options->addLayout(numbers);
  fields->addWidget(GroupOptions, 1);

  Panel1 = Named(new QWidget(this), "Panel1");
  AddOkCancel(this, Panel1, Panel1, Button4, Button5);
  Panel1->setMinimumHeight(41);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Panel2, 1);
  layout->addWidget(Panel1);
  setTabOrder(EdDesc, EdDaysUpdate);
  setTabOrder(EdDaysUpdate, UpDownDays);
  QWidget* previous = UpDownDays;
  for (const OptionControl& c : option_controls_) {
    QWidget* next = c.box != nullptr ? static_cast<QWidget*>(c.box) : c.edit;
    setTabOrder(previous, next);
    previous = next;
  }
  setTabOrder(previous, Button4);
  setTabOrder(Button4, Button5);
  connect(UpDownDays, &UpDown::Click, this, &TFLocal::UpDownDaysClick);
  FixSizeToContent(this, QSize(354, 150));
}

bool TFLocal::Execute(Project& project, const QString& caption, int help_context) {
  project_ = &project;
  EdDesc->setText(ToQ(project.Description));
  EdDaysUpdate->setText(QString::number(project.DaysUpdate));
  days_ = project.DaysUpdate;
  UpDownDays->SetRange(0, 100);
  UpDownDays->SetIncrement(1);
  UpDownDays->SetPosition(project.DaysUpdate);
  for (const OptionControl& c : option_controls_) {
    const std::string value = ProjectOptionValue(project.Options, c.info->name);
    if (c.box != nullptr) c.box->setChecked(value == "on");
    else c.edit->setText(ToQ(value));
  }
  SetHelpContext(this, help_context);
  setWindowTitle(caption);
  EdDesc->setFocus();
  if (exec() != QDialog::Accepted) return false;
  project.Description = FieldText(EdDesc->text(), kEntryTextCapacity);
  // A number that does not fit the signed 16-bit field is held to its limits.
  project.DaysUpdate = static_cast<int16_t>(ClampedFieldNumber(EdDaysUpdate->text().toStdString(), -32768, 32767));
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
  EdDaysUpdate->setText(QString::number(days_));
}

}  // namespace orv
