/*
 * Shows the user's preferences in a modal dialog and writes them back when it is accepted. The
 * constructor does the one-time work: texts, widths and signal connections. Execute then copies
 * the preferences into the widgets, runs the dialog and copies the widgets back, so between those
 * two steps the widgets hold the only edited state. The accept override stands in between and
 * keeps the dialog open while the CA file name cannot be stored. The browse and detect handlers
 * change only their edit field, never the preferences.
 */
#include "app/option_dialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <algorithm>
#include <type_traits>

#include "app/form_parts.h"
#include "app/number_field.h"
#include "app/file_dialog.h"
#include "app/qt_text.h"
#include "base/configured_texts.h"
#include "base/texts.h"
#include "model/preferences_file.h"
#include "model/project_options.h"
#include "winkit/qt/help.h"

#include "ui_option_dialog.h"

namespace orv {

namespace {

uint16_t Unsigned16(const QLineEdit* edit) {
  // Clamping comes before the cast, which would otherwise wrap: "70000" gives 65535 rather than
  // 4464, "-5" gives 0, and an empty field gives 0.
  return static_cast<uint16_t>(ClampedFieldNumber(edit->text().toStdString(), 0, 65535));
}

// The lookup result is dereferenced unchecked, so name must be a row of the settings table.
const OptionInfo& Setting(std::string_view name) { return *FindOption(UserSettingTable(), name); }

// A setting's control shows the setting's label (a check box) and its help
// as the tip; its name is the one the table gives.
template <typename Widget>
void FromSettingTable(Widget* widget, std::string_view name) {
  const OptionInfo& row = Setting(name);
  // Ties the form to the table in debug builds: renaming a widget in the form without changing its
  // row's control name stops here.
  Q_ASSERT(widget->objectName() == ToQ(std::string(row.control)));
  // Only button types take the label as their own text; for a line edit, setText would fill in the
  // value, so the CA file's label is set separately in the constructor.
  if constexpr (std::is_base_of_v<QAbstractButton, Widget>) widget->setText(ToQ(std::string(row.label)));
  widget->setToolTip(ToQ(std::string(row.help)));
}

}  // namespace

TFOption::TFOption(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::TFOption>()) {
  ui_->setupUi(this);
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  // The per-user settings take their texts from the settings table.
  FromSettingTable(ui_->CBNotify, "notify");
  FromSettingTable(ui_->EdCaFile, "ca-file");
  ui_->LabelCaFile->setText(ToQ(std::string(Setting("ca-file").label)));
  FromSettingTable(ui_->CBInsecure, "insecure");
  // The number fields are as narrow as the design says, but never too narrow
  // for five digits in the platform's font.
  for (QLineEdit* number : {ui_->EdMinDisk, ui_->EdMaxRe, ui_->EdProxyPort}) {
    // The maximum is only ever raised: six zeros plus 10 pixels leaves room for 65535, the largest
    // value these fields keep, and a wider design width stays.
    number->setMaximumWidth(
        std::max(number->maximumWidth(), number->fontMetrics().horizontalAdvance(QStringLiteral("000000")) + 10));
  }
  // The browse buttons are as narrow as their text allows.
  for (QPushButton* browse : {ui_->BGetBrowser, ui_->BCaFile}) {
    browse->setFixedWidth(browse->fontMetrics().horizontalAdvance(browse->text()) + 20);
  }

  ConnectOkCancel(this, ui_->Button4, ui_->Button5);
  connect(ui_->CBProxy, &QGroupBox::clicked, this, &TFOption::CBProxyClick);
  connect(ui_->BDetect, &QPushButton::clicked, this, &TFOption::BDetectClick);
  connect(ui_->BGetBrowser, &QPushButton::clicked, this, &TFOption::BGetBrowserClick);
  connect(ui_->BCaFile, &QPushButton::clicked, this, &TFOption::BCaFileClick);
  FixSizeToContent(this, QSize(350, 275));
}

// Defined here, where Ui::TFOption is a complete type, because destroying the unique_ptr needs its
// full definition.
TFOption::~TFOption() = default;

bool TFOption::Execute(Preferences& prefs, int help_context) {
  prefs_ = &prefs;
  SetHelpContext(this, help_context);
  ui_->EdWebBrowser->setText(ToQ(prefs.WebBrowser));
  ui_->EdDDir->setText(ToQ(prefs.DownloadDir));
  ui_->EdUser->setText(ToQ(prefs.HttpUser));
  ui_->EdPass->setText(ToQ(prefs.HttpPassword));
  ui_->EdProxyAdd->setText(ToQ(prefs.ProxyAddress));
  ui_->EdMinDisk->setText(QString::number(prefs.MinDiskSpace));
  ui_->EdMaxRe->setText(QString::number(prefs.MaxRetries));
  ui_->EdProxyPort->setText(QString::number(prefs.ProxyPort));
  ui_->CBProxy->setChecked(prefs.UseProxy != 0);
  ui_->CBAbout->setChecked(prefs.ShowAbout != 0);
  ui_->EdCaFile->setText(ToQ(prefs.Settings.CaFile));
  ui_->CBInsecure->setChecked(prefs.Settings.AcceptInvalidCerts);
  ui_->CBNotify->setChecked(prefs.Settings.NotifyLongRuns);
  // setChecked does not emit clicked, so the proxy fields' enabled state has to be brought in line
  // by hand.
  CBProxyClick();
  // The page is reset on each run, since the same dialog object may have been left on another
  // page.
  ui_->PageControl1->setCurrentIndex(0);
  ui_->EdDDir->setFocus();
  // Nothing has been written to prefs yet, so a cancelled dialog leaves them as they were.
  if (exec() != QDialog::Accepted) return false;

  prefs.WebBrowser = FieldText(ui_->EdWebBrowser->text(), kPrefsTextCapacity);
  prefs.DownloadDir = FieldText(ui_->EdDDir->text(), kPrefsTextCapacity);
  // Numbers that do not fit their 16 bits are held to the field's limits.
  prefs.MinDiskSpace = Unsigned16(ui_->EdMinDisk);
  prefs.MaxRetries = Unsigned16(ui_->EdMaxRe);
  prefs.HttpUser = FieldText(ui_->EdUser->text(), kPrefsTextCapacity);
  prefs.HttpPassword = FieldText(ui_->EdPass->text(), kPrefsTextCapacity);
  // Any nonzero flag loads as checked and is stored as 1. The proxy address and port are stored
  // even when the proxy is off, so they survive switching it off and on.
  prefs.UseProxy = ui_->CBProxy->isChecked() ? 1 : 0;
  prefs.ProxyAddress = FieldText(ui_->EdProxyAdd->text(), kPrefsTextCapacity);
  prefs.ProxyPort = Unsigned16(ui_->EdProxyPort);
  prefs.ShowAbout = ui_->CBAbout->isChecked() ? 1 : 0;
  // accept() let only a storable CA file name through.
  SetUserSetting(prefs.Settings, "ca-file", ui_->EdCaFile->text().toStdString(), nullptr);
  prefs.Settings.AcceptInvalidCerts = ui_->CBInsecure->isChecked();
  prefs.Settings.NotifyLongRuns = ui_->CBNotify->isChecked();
  return true;
}

// Tries the name on a scratch UserSettings, so a refused name never touches the real preferences.
// Returning without calling QDialog::accept keeps exec() running with the user's input intact.
void TFOption::accept() {
  UserSettings checked;
  std::string error;
  if (!SetUserSetting(checked, "ca-file", ui_->EdCaFile->text().toStdString(), &error)) {
    // The page must be brought to the front first, or the focus would go to a field the user
    // cannot see.
    ui_->PageControl1->setCurrentWidget(ui_->TabSheet2);
    ui_->EdCaFile->setFocus();
    QMessageBox::information(this, windowTitle(),
                             QStringLiteral("The CA file name must be at most 199 characters, each a "
                                            "printable ASCII character."));
    return;
  }
  QDialog::accept();
}

void TFOption::CBProxyClick() {
  const bool on = ui_->CBProxy->isChecked();
  ui_->EdProxyAdd->setEnabled(on);
  ui_->EdProxyPort->setEnabled(on);
}

void TFOption::BDetectClick() {
  std::string found;
  // When no browser is found, the field keeps what the user had typed.
  if (!DetectBrowser(found) || found.empty()) return;
  ui_->EdWebBrowser->setText(ToQ(CutToField(found, kPathCapacity)));
}

void TFOption::BGetBrowserClick() {
  QFileDialog dialog(this, ToQ(ConfiguredText(TextId::kBrowseBrowserTitle)));
  dialog.setObjectName(QStringLiteral("BrowseDialog"));
  PrepareFileDialog(dialog);
  dialog.setOption(QFileDialog::ReadOnly, false);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setNameFilters({QStringLiteral("All files (*)")});
  const QString initial = ToQ(FieldText(ui_->EdWebBrowser->text(), kPathCapacity));
  if (!initial.isEmpty()) dialog.selectFile(initial);
  // Cancelling leaves the edit field unchanged.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  ui_->EdWebBrowser->setText(QFileInfo(dialog.selectedFiles().constFirst()).absoluteFilePath());
}

void TFOption::BCaFileClick() {
  QFileDialog dialog(this, QStringLiteral("Extra trusted CA certificates"));
  dialog.setObjectName(QStringLiteral("CaFileDialog"));
  PrepareFileDialog(dialog);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setNameFilters({QStringLiteral("PEM files (*.pem *.crt)"), QStringLiteral("All files (*)")});
  const QString initial = ui_->EdCaFile->text();
  if (!initial.isEmpty()) dialog.selectFile(initial);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  // The path is not checked here; an overlong or non-ASCII one is refused only when the options
  // dialog is accepted.
  ui_->EdCaFile->setText(QFileInfo(dialog.selectedFiles().constFirst()).absoluteFilePath());
}

}  // namespace orv
