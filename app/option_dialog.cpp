#include "app/option_dialog.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/form_parts.h"
#include "app/number_field.h"
#include "app/file_dialog.h"
#include "app/qt_text.h"
#include "base/configured_texts.h"
#include "base/texts.h"
#include "model/preferences_file.h"
#include "model/project_options.h"
#include "winkit/qt/help.h"

namespace orv {

namespace {

uint16_t Unsigned16(const QLineEdit* edit) {
  return static_cast<uint16_t>(ClampedFieldNumber(edit->text().toStdString(), 0, 65535));
}

const OptionInfo& Setting(std::string_view name) { return *FindOption(UserSettingTable(), name); }

template <typename Widget>
Widget* SettingControl(Widget* widget, std::string_view name) {
  const OptionInfo& row = Setting(name);
  widget->setObjectName(ToQ(std::string(row.control)));
  widget->setToolTip(ToQ(std::string(row.help)));
  return widget;
}

}  // namespace

TFOption::TFOption(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("TFOption"));
  setWindowTitle(QStringLiteral("Options"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

  PageControl1 = Named(new QTabWidget(this), "PageControl1");
  TabSheet1 = Named(new QWidget, "TabSheet1");
  TabSheet2 = Named(new QWidget, "TabSheet2");
  PageControl1->addTab(TabSheet1, QStringLiteral("General Options"));
  PageControl1->addTab(TabSheet2, QStringLiteral("Advanced"));

  // General Options
  auto* dir_label = new QLabel(QStringLiteral("Base Download Directory"), TabSheet1);
  EdDDir = Named(new QLineEdit(TabSheet1), "EdDDir");
  dir_label->setBuddy(EdDDir);
  GroupWebBrowser = Named(new QGroupBox(QStringLiteral("Web Browser"), TabSheet1), "GroupWebBrowser");
  EdWebBrowser = Named(new QLineEdit(GroupWebBrowser), "EdWebBrowser");
  BGetBrowser = Named(new QPushButton(QStringLiteral(">>"), GroupWebBrowser), "BGetBrowser");
  BDetect = Named(new QPushButton(QStringLiteral("&Autodetect"), GroupWebBrowser), "BDetect");
  BGetBrowser->setFixedWidth(BGetBrowser->fontMetrics().horizontalAdvance(QStringLiteral(">>")) + 20);
  auto* web = new QHBoxLayout(GroupWebBrowser);
  web->addWidget(EdWebBrowser, 1);
  web->addWidget(BGetBrowser);
  web->addWidget(BDetect);
  CBAbout = Named(new QCheckBox(QStringLiteral("Show About box at startup"), TabSheet1), "CBAbout");
  CBNotify = SettingControl(new QCheckBox(ToQ(std::string(Setting("notify").label)), TabSheet1), "notify");
  auto* disk_label = new QLabel(QStringLiteral("Minimum Disk Space (MB):"), TabSheet1);
  EdMinDisk = Named(new QLineEdit(TabSheet1), "EdMinDisk");
  disk_label->setBuddy(EdMinDisk);
  EdMinDisk->setMaximumWidth(70);
  GroupConnection = Named(new QGroupBox(QStringLiteral("Connection"), TabSheet1), "GroupConnection");
  auto* retries_label = new QLabel(QStringLiteral("Max Retries:"), GroupConnection);
  EdMaxRe = Named(new QLineEdit(GroupConnection), "EdMaxRe");
  EdMaxRe->setMaximumWidth(60);
  retries_label->setBuddy(EdMaxRe);
  auto* conn = new QHBoxLayout(GroupConnection);
  conn->addWidget(retries_label);
  conn->addWidget(EdMaxRe);
  auto* disk = new QVBoxLayout;
  disk->addStretch(1);
  disk->addWidget(disk_label);
  disk->addWidget(EdMinDisk);
  auto* bottom = new QHBoxLayout;
  bottom->addLayout(disk);
  bottom->addStretch(1);
  bottom->addWidget(GroupConnection);
  auto* page1 = new QVBoxLayout(TabSheet1);
  page1->addWidget(dir_label);
  page1->addWidget(EdDDir);
  page1->addWidget(GroupWebBrowser);
  page1->addWidget(CBAbout);
  page1->addWidget(CBNotify);
  page1->addStretch(1);
  page1->addLayout(bottom);

  // Advanced: the proxy check box is the proxy group's title.
  CBProxy = Named(new QGroupBox(QStringLiteral("Use HTTP proxy server"), TabSheet2), "CBProxy");
  CBProxy->setCheckable(true);
  EdProxyAdd = Named(new QLineEdit(CBProxy), "EdProxyAdd");
  EdProxyPort = Named(new QLineEdit(CBProxy), "EdProxyPort");
  EdProxyPort->setMaximumWidth(70);
  auto* proxy = new QGridLayout(CBProxy);
  proxy->addWidget(new QLabel(QStringLiteral("Proxy Address"), CBProxy), 0, 0);
  proxy->addWidget(new QLabel(QStringLiteral("Proxy Port"), CBProxy), 0, 1);
  proxy->addWidget(EdProxyAdd, 1, 0);
  proxy->addWidget(EdProxyPort, 1, 1);
  proxy->setColumnStretch(0, 1);
  GroupAuth = Named(new QGroupBox(QStringLiteral("HTTP Authentification"), TabSheet2), "GroupAuth");
  EdUser = Named(new QLineEdit(GroupAuth), "EdUser");
  EdPass = Named(new QLineEdit(GroupAuth), "EdPass");
  EdPass->setEchoMode(QLineEdit::Password);
  auto* auth = new QFormLayout(GroupAuth);
  auth->addRow(QStringLiteral("Username:"), EdUser);
  auth->addRow(QStringLiteral("Password:"), EdPass);
  GroupCerts = Named(new QGroupBox(QStringLiteral("Certificates"), TabSheet2), "GroupCerts");
  auto* ca_label = new QLabel(ToQ(std::string(Setting("ca-file").label)), GroupCerts);
  EdCaFile = SettingControl(new QLineEdit(GroupCerts), "ca-file");
  ca_label->setBuddy(EdCaFile);
  BCaFile = Named(new QPushButton(QStringLiteral(">>"), GroupCerts), "BCaFile");
  BCaFile->setFixedWidth(BCaFile->fontMetrics().horizontalAdvance(QStringLiteral(">>")) + 20);
  CBInsecure = SettingControl(new QCheckBox(ToQ(std::string(Setting("insecure").label)), GroupCerts), "insecure");
  auto* certs = new QGridLayout(GroupCerts);
  certs->addWidget(ca_label, 0, 0, 1, 2);
  certs->addWidget(EdCaFile, 1, 0);
  certs->addWidget(BCaFile, 1, 1);
  certs->addWidget(CBInsecure, 2, 0, 1, 2);
  certs->setColumnStretch(0, 1);
  auto* page2 = new QVBoxLayout(TabSheet2);
  page2->addWidget(CBProxy);
  page2->addWidget(GroupAuth);
  page2->addWidget(GroupCerts);
  page2->addStretch(1);

  Panel1 = Named(new QWidget(this), "Panel1");
  AddOkCancel(this, Panel1, Panel1, Button4, Button5);
  Panel1->setMinimumHeight(45);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(PageControl1, 1);
  layout->addWidget(Panel1);

  setTabOrder(EdDDir, CBAbout);
  setTabOrder(CBAbout, CBNotify);
  setTabOrder(CBNotify, EdMaxRe);
  setTabOrder(EdMaxRe, EdMinDisk);
  setTabOrder(EdMinDisk, EdWebBrowser);
  setTabOrder(EdWebBrowser, BGetBrowser);
  setTabOrder(BGetBrowser, BDetect);
  setTabOrder(CBProxy, EdProxyAdd);
  setTabOrder(EdProxyAdd, EdProxyPort);
  setTabOrder(EdProxyPort, EdUser);
  setTabOrder(EdUser, EdPass);
  setTabOrder(EdPass, EdCaFile);
  setTabOrder(EdCaFile, BCaFile);
  setTabOrder(BCaFile, CBInsecure);

  connect(CBProxy, &QGroupBox::clicked, this, &TFOption::CBProxyClick);
  connect(BDetect, &QPushButton::clicked, this, &TFOption::BDetectClick);
  connect(BGetBrowser, &QPushButton::clicked, this, &TFOption::BGetBrowserClick);
  connect(BCaFile, &QPushButton::clicked, this, &TFOption::BCaFileClick);
  FixSizeToContent(this, QSize(350, 275));
}

bool TFOption::Execute(Preferences& prefs, int help_context) {
  prefs_ = &prefs;
  SetHelpContext(this, help_context);
  EdWebBrowser->setText(ToQ(prefs.WebBrowser));
  EdDDir->setText(ToQ(prefs.DownloadDir));
  EdUser->setText(ToQ(prefs.HttpUser));
  EdPass->setText(ToQ(prefs.HttpPassword));
  EdProxyAdd->setText(ToQ(prefs.ProxyAddress));
  EdMinDisk->setText(QString::number(prefs.MinDiskSpace));
  EdMaxRe->setText(QString::number(prefs.MaxRetries));
  EdProxyPort->setText(QString::number(prefs.ProxyPort));
  CBProxy->setChecked(prefs.UseProxy != 0);
  CBAbout->setChecked(prefs.ShowAbout != 0);
  EdCaFile->setText(ToQ(prefs.Settings.CaFile));
  CBInsecure->setChecked(prefs.Settings.AcceptInvalidCerts);
  CBNotify->setChecked(prefs.Settings.NotifyLongRuns);
  CBProxyClick();
  PageControl1->setCurrentIndex(0);
  EdDDir->setFocus();
  if (exec() != QDialog::Accepted) return false;

  prefs.WebBrowser = FieldText(EdWebBrowser->text(), kPrefsTextCapacity);
  prefs.DownloadDir = FieldText(EdDDir->text(), kPrefsTextCapacity);
  // Numbers that do not fit their 16 bits are held to the field's limits.
  prefs.MinDiskSpace = Unsigned16(EdMinDisk);
  prefs.MaxRetries = Unsigned16(EdMaxRe);
  prefs.HttpUser = FieldText(EdUser->text(), kPrefsTextCapacity);
  prefs.HttpPassword = FieldText(EdPass->text(), kPrefsTextCapacity);
  prefs.UseProxy = CBProxy->isChecked() ? 1 : 0;
  prefs.ProxyAddress = FieldText(EdProxyAdd->text(), kPrefsTextCapacity);
  prefs.ProxyPort = Unsigned16(EdProxyPort);
  prefs.ShowAbout = CBAbout->isChecked() ? 1 : 0;
  // accept() let only a storable CA file name through.
  SetUserSetting(prefs.Settings, "ca-file", EdCaFile->text().toStdString(), nullptr);
  prefs.Settings.AcceptInvalidCerts = CBInsecure->isChecked();
  prefs.Settings.NotifyLongRuns = CBNotify->isChecked();
  return true;
}

void TFOption::accept() {
  UserSettings checked;
  std::string error;
  if (!SetUserSetting(checked, "ca-file", EdCaFile->text().toStdString(), &error)) {
    PageControl1->setCurrentWidget(TabSheet2);
    EdCaFile->setFocus();
    QMessageBox::information(this, windowTitle(),
                             QStringLiteral("The CA file name must be at most 199 characters, each a "
                                            "printable ASCII character."));
    return;
  }
  QDialog::accept();
}

void TFOption::CBProxyClick() {
  const bool on = CBProxy->isChecked();
  EdProxyAdd->setEnabled(on);
  EdProxyPort->setEnabled(on);
}

void TFOption::BDetectClick() {
  std::string found;
  if (!DetectBrowser(found) || found.empty()) return;
  EdWebBrowser->setText(ToQ(CutToField(found, kPathCapacity)));
}

void TFOption::BGetBrowserClick() {
  QFileDialog dialog(this, ToQ(ConfiguredText(TextId::kBrowseBrowserTitle)));
  dialog.setObjectName(QStringLiteral("BrowseDialog"));
  PrepareFileDialog(dialog);
  dialog.setOption(QFileDialog::ReadOnly, false);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setNameFilters({QStringLiteral("All files (*)")});
  const QString initial = ToQ(FieldText(EdWebBrowser->text(), kPathCapacity));
  if (!initial.isEmpty()) dialog.selectFile(initial);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  EdWebBrowser->setText(QFileInfo(dialog.selectedFiles().constFirst()).absoluteFilePath());
}

void TFOption::BCaFileClick() {
  QFileDialog dialog(this, QStringLiteral("Extra trusted CA certificates"));
  dialog.setObjectName(QStringLiteral("CaFileDialog"));
  PrepareFileDialog(dialog);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setNameFilters({QStringLiteral("PEM files (*.pem *.crt)"), QStringLiteral("All files (*)")});
  const QString initial = EdCaFile->text();
  if (!initial.isEmpty()) dialog.selectFile(initial);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  EdCaFile->setText(QFileInfo(dialog.selectedFiles().constFirst()).absoluteFilePath());
}

}  // namespace orv
