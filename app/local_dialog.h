#pragma once
// TFLocal: the project's description, "Days update" age and options. Its
// layout is local_dialog.ui; the options' controls come from their table.
#include <QDialog>
#include <memory>
#include <vector>

#include "model/project.h"

class QCheckBox;
class QLineEdit;

namespace Ui {
class TFLocal;
}

namespace orv {

class TFLocal final : public QDialog {
  Q_OBJECT
 public:
  explicit TFLocal(QWidget* parent = nullptr);
  ~TFLocal() override;
  // True for OK, after the description, the days and the options were stored
  // in `project`.
  bool Execute(Project& project, const QString& caption, int help_context);
  void UpDownDaysClick(bool up);
  int DaysCount() const { return days_; }

 private:
  // One control per project option, named after the option table (CBHttps,
  // EdConnections, ...): a check box for a switch, an edit field for a number.
  struct OptionControl {
    const OptionInfo* info;
    QCheckBox* box;   // switches
    QLineEdit* edit;  // numbers
  };
  std::unique_ptr<Ui::TFLocal> ui_;
  std::vector<OptionControl> option_controls_;
  Project* project_ = nullptr;  // not owned
  int days_ = 0;                // the count the arrows step
};

}  // namespace orv
