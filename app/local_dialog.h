#pragma once
// TFLocal: the project's description, "Days update" age and options.
#include <QDialog>
#include <vector>

#include "model/project.h"

class QCheckBox;
class QGroupBox;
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
  // True for OK, after the description, the days and the options were stored
  // in `project`.
  bool Execute(Project& project, const QString& caption, int help_context);
  void UpDownDaysClick(bool up);
  int DaysCount() const { return days_; }

  QWidget* Panel2;
  QLabel* Label1;
  QLineEdit* EdDesc;
  QLabel* Label2;
  QLineEdit* EdDaysUpdate;
  UpDown* UpDownDays;
  // One control per project option, named after the option table (CBHttps,
  // EdConnections, ...): a check box for a switch, an edit field for a number.
  QGroupBox* GroupOptions;
  QWidget* Panel1;
  QPushButton* Button4;
  QPushButton* Button5;

 private:
  struct OptionControl {
    const OptionInfo* info;
    QCheckBox* box;   // switches
    QLineEdit* edit;  // numbers
  };
  std::vector<OptionControl> option_controls_;
  Project* project_ = nullptr;  // not owned
  int days_ = 0;                // the count the arrows step
};

}  // namespace orv
