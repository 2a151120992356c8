#pragma once
// TFOption: the preferences dialog. Copies the record into its controls and
// back only when closed with OK.
#include <QDialog>

#include "model/preferences.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QWidget;

namespace orv {

class TFOption final : public QDialog {
  Q_OBJECT
 public:
  explicit TFOption(QWidget* parent = nullptr);
  // True for OK, after the controls were copied back into `prefs`.
  bool Execute(Preferences& prefs, int help_context);
  // OK keeps the dialog open, with a message, while a setting cannot be stored.
  void accept() override;

  void CBProxyClick();
  void BDetectClick();
  void BGetBrowserClick();
  void BCaFileClick();

  QTabWidget* PageControl1;
  QWidget* TabSheet1;
  QWidget* TabSheet2;
  QLineEdit* EdDDir;
  QGroupBox* GroupWebBrowser;
  QLineEdit* EdWebBrowser;
  QPushButton* BGetBrowser;
  QPushButton* BDetect;
  QCheckBox* CBAbout;
  QLineEdit* EdMinDisk;
  QGroupBox* GroupConnection;
  QLineEdit* EdMaxRe;
  // The proxy group: its title is the check box "Use HTTP proxy server".
  QGroupBox* CBProxy;
  QLineEdit* EdProxyAdd;
  QLineEdit* EdProxyPort;
  QGroupBox* GroupAuth;
  QLineEdit* EdUser;
  QLineEdit* EdPass;
  // The per-user settings, named after the settings table.
  QGroupBox* GroupCerts;
  QLineEdit* EdCaFile;
  QPushButton* BCaFile;
  QCheckBox* CBInsecure;
  QCheckBox* CBNotify;
  QWidget* Panel1;
  QPushButton* Button4;
  QPushButton* Button5;

 private:
  Preferences* prefs_ = nullptr;  // not owned
};

}  // namespace orv
