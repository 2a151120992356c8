#pragma once
// TFLocal: the project's description and "Days update" age.
#include <QDialog>

#include "model/project.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace orv {

class UpDown;

class TFLocal final : public QDialog {
  Q_OBJECT
 public:
  explicit TFLocal(QWidget* parent = nullptr);
  // True for OK, after the description and the days were stored in `project`.
  bool Execute(Project& project, const QString& caption, int help_context);
  void UpDownDaysClick(bool up);
  int DaysCount() const { return days_; }

  QWidget* Panel2;
  QLabel* Label1;
  QLineEdit* EdDesc;
  QLabel* Label2;
  QLineEdit* EdDaysUpdate;
  UpDown* UpDownDays;
  QWidget* Panel1;
  QPushButton* Button4;
  QPushButton* Button5;

 private:
  Project* project_ = nullptr;  // not owned
  int days_ = 0;                // the count the arrows step
};

}  // namespace orv
