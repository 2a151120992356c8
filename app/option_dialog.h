#pragma once
// TFOption: the preferences dialog. Copies the record into its controls and
// back only when closed with OK. Its layout is option_dialog.ui.
#include <QDialog>
#include <memory>

#include "model/preferences.h"

namespace Ui {
class TFOption;
}

namespace orv {

class TFOption final : public QDialog {
  Q_OBJECT
 public:
  explicit TFOption(QWidget* parent = nullptr);
  ~TFOption() override;
  // True for OK, after the controls were copied back into `prefs`.
  bool Execute(Preferences& prefs, int help_context);
  // OK keeps the dialog open, with a message, while a setting cannot be stored.
  void accept() override;

  void CBProxyClick();
  void BDetectClick();
  void BGetBrowserClick();
  void BCaFileClick();

 private:
  std::unique_ptr<Ui::TFOption> ui_;
  Preferences* prefs_ = nullptr;  // not owned
};

}  // namespace orv
