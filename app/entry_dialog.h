#pragma once
// TFEntry: the entry editor. Edits a scratch entry; the caller turns it into
// a stored entry only when Execute returns true.
#include <QDialog>

#include "model/project.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace orv {

class UpDown;

class TFEntry final : public QDialog {
  Q_OBJECT
 public:
  explicit TFEntry(QWidget* parent = nullptr);
  // Fills the form from `scratch`, shows it modally and on OK copies the
  // form back into it. True for OK.
  bool Execute(ScratchEntry& scratch, const QString& caption, int help_context);
  void UpDownLevelsClick(bool up);

  QGroupBox* GroupBox1;
  QLabel* Label3;
  QLineEdit* EdURL;
  QLabel* Label4;
  QLineEdit* EdDec;
  QCheckBox* ChEnabled;
  QGroupBox* GroupBox2;
  QLabel* Label1;
  QLineEdit* EdMaxLevels;
  UpDown* UpDownLevels;
  QCheckBox* ChExternal;
  QCheckBox* ChSameDir;
  QGroupBox* GroupBox3;
  QCheckBox* CBImages;
  QCheckBox* CBAudio;
  QCheckBox* CBVideo;
  QCheckBox* CBJava;
  QCheckBox* CBActiveX;
  QCheckBox* CBPlug;
  QCheckBox* CBOther;
  QLabel* Label2;
  QLineEdit* EdInclude;
  QLabel* Label5;
  QLineEdit* EdExclude;
  QPushButton* Button4;
  QPushButton* Button5;

 private:
  ScratchEntry* scratch_ = nullptr;  // not owned
};

}  // namespace orv
