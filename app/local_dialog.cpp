#include "app/local_dialog.h"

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

TFLocal::TFLocal(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("TFLocal"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setMinimumSize(354, 150);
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
  fields->addStretch(1);

  Panel1 = Named(new QWidget(this), "Panel1");
  AddOkCancel(this, Panel1, Panel1, Button4, Button5);
  Panel1->setMinimumHeight(41);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Panel2, 1);
  layout->addWidget(Panel1);
  setTabOrder(EdDesc, EdDaysUpdate);
  setTabOrder(EdDaysUpdate, UpDownDays);
  setTabOrder(UpDownDays, Button4);
  setTabOrder(Button4, Button5);
  connect(UpDownDays, &UpDown::Click, this, &TFLocal::UpDownDaysClick);
}

bool TFLocal::Execute(Project& project, const QString& caption, int help_context) {
  project_ = &project;
  EdDesc->setText(ToQ(project.Description));
  EdDaysUpdate->setText(QString::number(project.DaysUpdate));
  days_ = project.DaysUpdate;
  UpDownDays->SetRange(0, 100);
  UpDownDays->SetIncrement(1);
  UpDownDays->SetPosition(project.DaysUpdate);
  SetHelpContext(this, help_context);
  setWindowTitle(caption);
  EdDesc->setFocus();
  if (exec() != QDialog::Accepted) return false;
  project.Description = FieldText(EdDesc->text(), kEntryTextCapacity);
  // A number that does not fit the signed 16-bit field is held to its limits.
  project.DaysUpdate = static_cast<int16_t>(ClampedFieldNumber(EdDaysUpdate->text().toStdString(), -32768, 32767));
  return true;
}

void TFLocal::UpDownDaysClick(bool up) {
  days_ += up ? 1 : -1;
  EdDaysUpdate->setText(QString::number(days_));
}

}  // namespace orv
