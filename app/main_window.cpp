/*
 * Ties the menus, the toolbar and the entry list to commands that work on the one program state,
 * and keeps the list, the description panel and the caption in step with it. A row of the list has
 * the same index as its entry in the project, and the commands go from the selected row to the
 * entry by that index. Commands that replace the project ask about unsaved changes first; those
 * that alter it set ProjectModified. Loading and saving use the file named by CurrentProjectPath,
 * so the order in which a command sets that path matters.
 */
#include "app/main_window.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QMimeData>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>

#include "app/about_dialog.h"
#include "app/browser_start.h"
#include "app/clipboard_scan.h"
#include "app/desktop_notice.h"
#include "app/entry_dialog.h"
#include "app/local_dialog.h"
#include "app/option_dialog.h"
#include "app/file_dialog.h"
#include "app/qt_text.h"
#include "app/run_summary.h"
#include "base/configured_texts.h"
#include "base/paths.h"
#include "base/texts.h"
#include "crawl/crawl_state.h"
#include "crawl/download_run.h"
#include "model/preferences_file.h"
#include "model/program_state.h"
#include "model/project_file.h"
#include "winkit/qt/help.h"

#include "ui_main_window.h"

namespace orv {

namespace {

// Each goes to a form's Execute as its help context. Adding and editing use the same form and
// differ in this number and the caption.
constexpr int kAddEntryHelpContext = 1201;
constexpr int kEditEntryHelpContext = 1202;
constexpr int kLocalOptionsHelpContext = 1206;
constexpr int kPreferencesHelpContext = 1300;
constexpr std::size_t kCaptionCapacity = 100;
constexpr std::size_t kDescriptionPanelCapacity = 256;
// A run at least this long ends with a desktop notification.
constexpr qint64 kLongRunMs = 30000;

const std::string& Title() { return ConfiguredText(TextId::kProductTitle); }

// What the user chose when a file is about to be overwritten.
enum class OverwriteAnswer { kWrite, kKeep, kCancel };

// kWrite when the path may be written (no file there, or Yes), kCancel for
// Cancel, kKeep for No.
OverwriteAnswer ConfirmOverwrite(GaugeHost* host, const std::string& path, const std::string& question,
                                 const std::string& caption) {
  // Without a file there is nothing to lose, so no question is asked.
  if (!QFileInfo::exists(ToQ(path))) return OverwriteAnswer::kWrite;
  switch (AskQuestion(host, caption, question, MessageButtons::kYesNoCancel)) {
    case MessageAnswer::kYes: return OverwriteAnswer::kWrite;
    case MessageAnswer::kCancel: return OverwriteAnswer::kCancel;
    default: return OverwriteAnswer::kKeep;
  }
}

// A save that failed says which file and why, so the user knows the work
// is not on disk.
void ReportNotSaved(GaugeHost* host, const FileFailure& failure) {
  // The configured text is itself the format and gets one string, so a changed text must keep a
  // single place for it.
  MessageBoxF(host, ConfiguredText(TextId::kProductTitle), ConfiguredText(TextId::kMsgNotSaved).c_str(),
              FailureText(failure).c_str());
}

}  // namespace

// The resources come first because setupUi runs in BuildForm, and the call here also serves a
// window made without main, as in the tests. FormCreate comes last because it notes the heights
// that BuildForm sets.
TFMain::TFMain(const std::string& prefs_path, QWidget* parent)
    : QMainWindow(parent), ui_(std::make_unique<Ui::TFMain>()) {
  InitOrvaleResources();
  BuildForm();
  FormCreate(prefs_path);
}

// Defined here because destroying `ui_` needs the complete Ui::TFMain, which the header has no
// need to know.
TFMain::~TFMain() { FormDestroy(); }

void TFMain::FormDestroy() {
  CloseHelp();
  // The preferences are written whatever changed.
  WritePreferencesFile(State().Prefs, State().PrefsFilePath);
  FreeProject(State().CurrentProject);
  State().CurrentProject = NewProject();  // the state always has a project
}

// The sink holds `this`, so it must not be kept longer than the window. It notes the text before
// showing it, so that a menu hint which replaces it later can be undone.
StatusSink TFMain::StatusBarSink() {
  return [this](const std::string& text) {
    status_text_ = ToQ(text);
    ui_->StatusBar1->showMessage(status_text_);
    // Loading and saving do not return to the event loop between messages, so without a direct
    // repaint the texts would not be seen.
    ui_->StatusBar1->repaint();
  };
}

void TFMain::BuildForm() {
  ui_->setupUi(this);
  for (QMenu* m : {ui_->File1, ui_->Edit1, ui_->Options1, ui_->Help1, ui_->PopupMenu1}) {
    SetHelpContext(m, kMainMenuHelpContext);
  }
  // The description panel and the status bar are as high as the design says,
  // or higher when the platform's font needs it.
  ui_->PDesc->setFixedHeight(std::max(28, ui_->PDesc->fontMetrics().height() + 10));
  // The panel and the list report to eventFilter: a click on the panel opens the local options,
  // Return in the list edits the entry.
  ui_->PDesc->installEventFilter(this);
  // In the order of FillEntryRow's columns: enabled, levels, address, description.
  const int widths[] = {65, 50, 200, 500};
  for (int i = 0; i < 4; ++i) ui_->ListView1->setColumnWidth(i, widths[i]);
  ui_->ListView1->installEventFilter(this);
  // A font 12 pixels high needs 18 and gets the design's 19; one of 20 pixels gets 26.
  ui_->StatusBar1->setFixedHeight(std::max(19, ui_->StatusBar1->fontMetrics().height() + 6));
  status_text_ = QStringLiteral("For Help Press F1");
  ui_->StatusBar1->showMessage(status_text_);
  // A menu item's hint replaces the text while it shows; when the hint goes,
  // the status text comes back.
  connect(ui_->StatusBar1, &QStatusBar::messageChanged, this, [this](const QString& message) {
    // showMessage fires this signal again, but with a text that is not empty, so the handler does
    // not go round a second time.
    if (message.isEmpty() && !status_text_.isEmpty()) ui_->StatusBar1->showMessage(status_text_);
  });

  // Commands.
  connect(ui_->New1, &QAction::triggered, this, &TFMain::New1Click);
  connect(ui_->Open1, &QAction::triggered, this, &TFMain::Open1Click);
  // The menu has no use for the result; AskSaveChanges is the caller that needs to know whether
  // the save worked.
  connect(ui_->Save1, &QAction::triggered, this, [this] { Save1Click(); });
  connect(ui_->SaveAs1, &QAction::triggered, this, [this] { SaveAs1Click(); });
  connect(ui_->UpdatePages1, &QAction::triggered, this, &TFMain::UpdatePages1Click);
  connect(ui_->Download1, &QAction::triggered, this, &TFMain::Download1Click);
  connect(ui_->ViewPages1, &QAction::triggered, this, &TFMain::ViewPages1Click);
  connect(ui_->Exit1, &QAction::triggered, this, &TFMain::Exit1Click);
  connect(ui_->EditDescription1, &QAction::triggered, this, &TFMain::EditDescription1Click);
  connect(ui_->AddEntry1, &QAction::triggered, this, &TFMain::AddEntry1Click);
  connect(ui_->EditEntry1, &QAction::triggered, this, &TFMain::EditEntry1Click);
  connect(ui_->DeleteEntry1, &QAction::triggered, this, &TFMain::DeleteEntry1Click);
  connect(ui_->ScanURLfromclipboard1, &QAction::triggered, this, &TFMain::ScanURLfromclipboard1Click);
  connect(ui_->Preferences1, &QAction::triggered, this, &TFMain::Preferences1Click);
  connect(ui_->ViewToolbar1, &QAction::triggered, this, &TFMain::ViewToolbar1Click);
  connect(ui_->ViewDescriptionPanel1, &QAction::triggered, this, &TFMain::ViewDescriptionPanel1Click);
  connect(ui_->ViewStatusbar1, &QAction::triggered, this, &TFMain::ViewStatusbar1Click);
  connect(ui_->Index1, &QAction::triggered, this, &TFMain::Index1Click);
  connect(ui_->HelponHelp1, &QAction::triggered, this, &TFMain::HelponHelp1Click);
  connect(ui_->Programhomepage1, &QAction::triggered, this, &TFMain::Programhomepage1Click);
  connect(ui_->Companyhomepage1, &QAction::triggered, this, &TFMain::Companyhomepage1Click);
  connect(ui_->About1, &QAction::triggered, this, &TFMain::About1Click);
  connect(ui_->LocalOptions1, &QAction::triggered, this, &TFMain::EditDescription1Click);
  connect(ui_->AddEntry2, &QAction::triggered, this, &TFMain::AddEntry1Click);
  connect(ui_->EditEntry2, &QAction::triggered, this, &TFMain::EditEntry1Click);
  connect(ui_->DeleteEntry2, &QAction::triggered, this, &TFMain::DeleteEntry1Click);
  connect(ui_->ScanURLfromClipboard2, &QAction::triggered, this, &TFMain::ScanURLfromclipboard1Click);
  connect(ui_->BNew, &QToolButton::clicked, this, &TFMain::New1Click);
  connect(ui_->BOpen, &QToolButton::clicked, this, &TFMain::Open1Click);
  connect(ui_->BSave, &QToolButton::clicked, this, [this] { Save1Click(); });
  connect(ui_->BUpdate, &QToolButton::clicked, this, &TFMain::UpdatePages1Click);
  connect(ui_->SpeedButton1, &QToolButton::clicked, this, &TFMain::ViewPages1Click);
  // The item clicked is not passed on: EditEntry1Click goes by the selection, which the click has
  // already moved to that row.
  connect(ui_->ListView1, &QTreeWidget::itemDoubleClicked, this, [this] { EditEntry1Click(); });
  // A scrolling view reports the position in its viewport's coordinates, so the viewport does the
  // mapping; the view itself would put the menu off by its header and frame.
  connect(ui_->ListView1, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { ui_->PopupMenu1->popup(ui_->ListView1->viewport()->mapToGlobal(at)); });
}

void TFMain::FormCreate(const std::string& prefs_path) {
  // A warning about the settings is kept for FormActivate, which shows it once the window is up.
  PrepareProgramState(State(), prefs_path, &settings_warning_);
  gauge_host_.SetOwner(this);
  // The heights must be noted while the parts still have them: hiding a part fixes its height at
  // 0, and showing it again takes the height from here.
  ToolbarHeight = ui_->BB->height();
  StatusBarHeight = ui_->StatusBar1->height();
  DescriptionPanelHeight = ui_->PDesc->height();
  ShowToolbar(true);
  ShowDescriptionPanel(false);
  ShowStatusBar(true);
  ui_->ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);  // full-row selection
  UpdateCaption();
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    // With an area whose centre is at 959 and a window 640 wide, the left edge goes to 639.
    move(area.center() - QPoint(width() / 2, height() / 2));
  }
}

bool TFMain::event(QEvent* e) {
  if (e->type() == QEvent::WindowActivate && FirstActivation) {
    // The zero timer lets the activation finish first; FormActivate may open message boxes, which
    // run a loop of their own.
    QTimer::singleShot(0, this, &TFMain::FormActivate);
  }
  return QMainWindow::event(e);
}

void TFMain::showEvent(QShowEvent* e) {
  QMainWindow::showEvent(e);
  // Not every platform activates a window it shows; the first show counts too.
  if (FirstActivation) QTimer::singleShot(0, this, &TFMain::FormActivate);
}

void TFMain::FormActivate() {
  // The show and the activation may each have set a timer; the later one ends here.
  if (!FirstActivation) return;
  // Cleared before the first box opens, because the second timer can fire inside that box's loop.
  FirstActivation = false;
  if (!settings_warning_.empty()) {
    MessageBoxF(Host(), Title(), "%s: %s", State().PrefsFilePath.c_str(), settings_warning_.c_str());
    settings_warning_.clear();
  }
  if (State().Prefs.ShowAbout != 0) About1Click();
  const std::string& last = State().Prefs.LastProject;
  // A last project whose file is gone is passed over without a message.
  if (!last.empty() && QFileInfo::exists(ToQ(last))) {
    State().CurrentProjectPath = last;
    LoadChosenProject();
    // Needed after a failed load too, since LoadChosenProject then clears the path.
    UpdateCaption();
    RefreshEntryList(CurrentProject());
  }
}

bool TFMain::FormCloseQuery() { return AskSaveChanges(); }

// Cancel in the question, or a save that did not succeed, keeps the window open.
void TFMain::closeEvent(QCloseEvent* e) {
  if (FormCloseQuery()) {
    e->accept();
  } else {
    e->ignore();
  }
}

// True means that the key is used up and the list does not see it.
bool TFMain::ListView1KeyDown(int key) {
  if (key != Qt::Key_Return && key != Qt::Key_Enter) return false;
  EditEntry1Click();
  return true;
}

bool TFMain::eventFilter(QObject* watched, QEvent* e) {
  if (watched == ui_->ListView1 && e->type() == QEvent::KeyPress && ListView1KeyDown(static_cast<QKeyEvent*>(e)->key())) {
    return true;
  }
  // Any mouse button will do, as the event's button is not looked at.
  if (watched == ui_->PDesc && (e->type() == QEvent::MouseButtonRelease || e->type() == QEvent::MouseButtonDblClick)) {
    EditDescription1Click();
    return true;
  }
  return QMainWindow::eventFilter(watched, e);
}

void TFMain::FillEntryRow(const Entry& entry, QTreeWidgetItem* row) {
  row->setText(0, entry.Enabled != 0 ? QStringLiteral("Yes") : QStringLiteral("No"));
  row->setText(1, QString::number(entry.MaxLevels));
  row->setText(2, ToQ(entry.Url));
  row->setText(3, ToQ(entry.Description));
}

// Builds the list anew in the project's order, which makes row and entry indexes equal.
// InsertEntryRow and DeleteEntry1Click then keep them so one row at a time.
void TFMain::RefreshEntryList(const Project& project) {
  ui_->ListView1->clear();
  for (int32_t i = 0; i < ListCount(project.Entries); ++i) {
    // The tree given to the constructor puts the row at its end and owns it; clear() deletes it.
    auto* row = new QTreeWidgetItem(ui_->ListView1);
    FillEntryRow(*ListGet(project.Entries, i), row);
  }
  SelectCurrentRow(project);
  ShowProjectDescription(project);
}

void TFMain::SelectCurrentRow(const Project& project) {
  const int count = ui_->ListView1->topLevelItemCount();
  if (count == 0) return;
  // CurrentEntry may point past the end, for instance after the last row is deleted: a 2 with two
  // rows left selects row 1.
  QTreeWidgetItem* row = ui_->ListView1->topLevelItem(std::min<int>(project.CurrentEntry, count - 1));
  ui_->ListView1->setCurrentItem(row);
  row->setSelected(true);
}

void TFMain::ShowProjectDescription(const Project& project) {
  const std::string& text =
      project.Description.empty() ? ConfiguredText(TextId::kDescriptionNone) : project.Description;
  // The description goes in as an argument of the configured format, so a percent sign in it is
  // shown as it is.
  const std::string caption =
      FormatLimited(kDescriptionPanelCapacity, ConfiguredText(TextId::kDescriptionFormat).c_str(), text.c_str());
  ui_->PDesc->setText(ToQ(caption));
}

// Has to be called after each change of CurrentProjectPath, as nothing else follows the path.
void TFMain::UpdateCaption() {
  const std::string& path = State().CurrentProjectPath;
  std::string caption = path.empty() ? Title() + " (no file)" : Title() + " - " + FileNameOnly(path);
  setWindowTitle(ToQ(FieldText(ToQ(caption), kCaptionCapacity)));
}

// True means the caller may go on and drop the project. Yes gives the result of the save, so a
// failed save, or a Save As that was cancelled, stops the caller just as Cancel does.
bool TFMain::AskSaveChanges() {
  if (!State().ProjectModified) return true;
  switch (AskQuestion(Host(), Title(), ConfiguredText(TextId::kMsgSaveChanges), MessageButtons::kYesNoCancel)) {
    case MessageAnswer::kYes: return Save1Click();
    case MessageAnswer::kNo: return true;
    default: return false;
  }
}

void TFMain::ShowToolbar(bool on) {
  // setChecked does not fire `triggered`, so the command does not run again from here.
  ui_->ViewToolbar1->setChecked(on);
  ui_->BB->setFixedHeight(on ? ToolbarHeight : 0);
  ui_->BB->setVisible(on);
}

void TFMain::ShowDescriptionPanel(bool on) {
  ui_->ViewDescriptionPanel1->setChecked(on);
  ui_->PDesc->setFixedHeight(on ? DescriptionPanelHeight : 0);
  ui_->PDesc->setVisible(on);
}

void TFMain::ShowStatusBar(bool on) {
  ui_->ViewStatusbar1->setChecked(on);
  ui_->StatusBar1->setFixedHeight(on ? StatusBarHeight : 0);
  ui_->StatusBar1->setVisible(on);
}

// The index of the first selected row, or -1 when none is selected.
int TFMain::SelectedRow() const {
  const QList<QTreeWidgetItem*> selected = ui_->ListView1->selectedItems();
  if (selected.isEmpty()) return -1;
  return ui_->ListView1->indexOfTopLevelItem(selected.constFirst());
}

// For commands that need an entry: it tells the user when none is selected, and the caller must
// stop at -1. Otherwise it also makes the row the project's current entry.
int TFMain::SelectedEntryForCommand() {
  const int selected = SelectedRow();
  if (selected < 0) {
    MessageBoxF(Host(), Title(), "%s", ConfiguredText(TextId::kMsgNoEntrySelected).c_str());
    return -1;
  }
  CurrentProject().CurrentEntry = static_cast<uint16_t>(selected);
  return selected;
}

// Loads the file that the caller has put into CurrentProjectPath. A load can succeed and still
// bring a warning. After a failure the path is empty, so a later Save asks for a name instead of
// writing over the file that would not open. Caller refreshes caption and list in either case.
void TFMain::LoadChosenProject() {
  std::string warning;
  if (LoadProject(State(), &warning, StatusBarSink())) {
    if (!warning.empty()) MessageBoxF(Host(), Title(), "%s: %s", State().CurrentProjectPath.c_str(), warning.c_str());
    return;
  }
  // A copy, because the path is cleared before the message that names it.
  const std::string path = State().CurrentProjectPath;
  if (path.empty()) return;
  State().CurrentProjectPath.clear();
  MessageBoxF(Host(), Title(), ConfiguredText(TextId::kMsgOpenFailed).c_str(), path.c_str());
}

void TFMain::New1Click() {
  if (!AskSaveChanges()) return;
  // The question comes before this line, since a Yes there saves to the path that is cleared here.
  State().CurrentProjectPath.clear();
  LoadProject(State(), nullptr, StatusBarSink());
  UpdateCaption();
  RefreshEntryList(CurrentProject());
}

void TFMain::Open1Click() {
  QFileDialog dialog(this, QStringLiteral("Open"));
  dialog.setObjectName(QStringLiteral("OpenDialog"));
  PrepareFileDialog(dialog);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setDefaultSuffix(QStringLiteral("ORV"));
  dialog.setNameFilter(QStringLiteral("Orvale (*.ORV *.orv)"));
  if (!State().CurrentProjectPath.empty()) dialog.selectFile(ToQ(State().CurrentProjectPath));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const std::string chosen = FieldText(dialog.selectedFiles().constFirst(), kPathCapacity);
  // Asked after the file is chosen, so leaving the file dialog costs no question, and before the
  // path changes: Save1Click writes to CurrentProjectPath, and with the new path there it would
  // put the old project over the chosen file.
  if (!AskSaveChanges()) return;
  State().CurrentProjectPath = chosen;
  LoadChosenProject();
  UpdateCaption();
  RefreshEntryList(CurrentProject());
}

// True when the project is on disk. Without a path it becomes Save As, which reports its own
// failure, so a failure is told once.
bool TFMain::Save1Click() {
  bool saved = false;
  if (!State().CurrentProjectPath.empty()) {
    FileFailure failure;
    saved = SaveProject(State(), StatusBarSink(), &failure);
    if (!saved) ReportNotSaved(Host(), failure);
  } else {
    saved = SaveAs1Click();
  }
  UpdateCaption();
  return saved;
}

bool TFMain::SaveAs1Click() {
  QFileDialog dialog(this, QStringLiteral("Save File As"));
  dialog.setObjectName(QStringLiteral("SaveDialog"));
  PrepareFileDialog(dialog);
  dialog.setOption(QFileDialog::DontConfirmOverwrite);  // asked below, with Cancel
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  // The dialog adds the suffix to a name typed without one, so "sites" comes back as "sites.ORV"
  // and the overwrite question is about the file that will be written.
  dialog.setDefaultSuffix(QStringLiteral("ORV"));
  dialog.setNameFilter(QStringLiteral("Orvale files (*.ORV *.orv)"));
  if (!State().CurrentProjectPath.empty()) dialog.selectFile(ToQ(State().CurrentProjectPath));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  const std::string chosen = FieldText(dialog.selectedFiles().constFirst(), kPathCapacity);
  // No and Cancel both end the command here, with nothing written and the path unchanged.
  if (ConfirmOverwrite(Host(), chosen, "Overwrite file ?", Title()) != OverwriteAnswer::kWrite) return false;
  // The project keeps its old file (and caption) unless the new one took it.
  const std::string previous = State().CurrentProjectPath;
  // SaveProject takes its target from the state, so the new path has to be in place before the
  // call and be put back if the save fails.
  State().CurrentProjectPath = chosen;
  FileFailure failure;
  const bool saved = SaveProject(State(), StatusBarSink(), &failure);
  if (!saved) {
    State().CurrentProjectPath = previous;
    ReportNotSaved(Host(), failure);
  }
  UpdateCaption();
  return saved;
}

// Runs the crawl with its messages held back, then shows them in order. Both commands come here
// and differ in the mode alone.
void TFMain::RunDownloadCommand(RunMode mode) {
  QElapsedTimer clock;
  clock.start();
  // The messages after the progress dialog come once the run has returned:
  // the last one, the summary, with the run's report.
  HeldMessagesHost held(gauge_host_);
  const RunOutcome outcome = RunDownload(CurrentProject(), State().Prefs, State().CurrentProjectPath, mode, &held);
  const std::vector<HeldMessage>& messages = held.Held();
  // With three messages, 0 and 1 get plain boxes and 2 is left for the summary. Written as i + 1
  // because size() - 1 would wrap round for an empty list.
  for (std::size_t i = 0; i + 1 < messages.size(); ++i) {
    // The text is an argument and not the format, so percent signs in an address stay as they are.
    MessageBoxF(Host(), messages[i].caption, "%s", messages[i].text.c_str());
  }
  if (!messages.empty()) {
    const HeldMessage& last = messages.back();
    // A run that did not start has nothing to report, so its last message is shown alone.
    if (outcome.started) {
      ShowRunSummary(last.caption, last.text + "\n\n" + RunReportText(outcome, CurrentProject().Options));
    } else {
      MessageBoxF(Host(), last.caption, "%s", last.text.c_str());
    }
  }
  // A run that did not start gives no notice, however much time has passed.
  if (outcome.started && clock.elapsed() >= kLongRunMs && State().Prefs.Settings.NotifyLongRuns) {
    NotifyDesktop(windowTitle(), ToQ(messages.empty() ? std::string() : messages.back().text));
  }
}

void TFMain::ShowRunSummary(const std::string& caption, const std::string& text) {
  std::string shown = text;
  while (!shown.empty() && shown.back() == '\n') shown.pop_back();
  // The report page belongs to the offline-links option; one left by an
  // earlier run is not offered while the option is off.
  const std::string report =
      CurrentProject().Options.OfflineLinks ? ReportPagePath(CurrentProject().LocalDir) : std::string();
  // When the program is stopping, or there is no report to open, the host shows the message and
  // the box with the extra button is not built.
  if (gauge_host_.Stopping() || report.empty()) {
    MessageBoxF(Host(), caption, "%s", shown.c_str());
    return;
  }
  QMessageBox box(this);
  box.setObjectName(QStringLiteral("RunSummary"));
  box.setWindowTitle(ToQ(caption));
  box.setIcon(QMessageBox::Information);
  // By default the box guesses the format, and a text that looks like markup would be shown as
  // rich text.
  box.setTextFormat(Qt::PlainText);
  box.setText(ToQ(CutToField(shown, kMessageCapacity)));
  box.setStandardButtons(QMessageBox::Ok);
  // The action role closes the box like OK does; clickedButton tells afterwards which of the two
  // it was.
  QPushButton* open = box.addButton(QStringLiteral("Open &Report"), QMessageBox::ActionRole);
  open->setObjectName(QStringLiteral("OpenReport"));
  box.setDefaultButton(QMessageBox::Ok);
  box.exec();
  if (box.clickedButton() == open) LaunchBrowser(State().Prefs, report, PreferredBrowserFailed());
}

void TFMain::UpdatePages1Click() { RunDownloadCommand(RunMode::kUpdate); }
void TFMain::Download1Click() { RunDownloadCommand(RunMode::kRebuild); }

void TFMain::ViewPages1Click() {
  Project& project = CurrentProject();
  // LocalDir is read after this call has worked on the project; a path that is too long ends the
  // command before a browser is started.
  if (GetLocalBaseDir(project, State().Prefs, State().CurrentProjectPath).status == LocalDirStatus::kTooLong) return;
  LaunchBrowser(State().Prefs, JoinPath(project.LocalDir, kIndexPageName), PreferredBrowserFailed());
}

// Makes the callback that LaunchBrowser gets for a preferred browser that fails, with that
// browser's name. It holds `this`, so it is for use while the window lives.
std::function<void(const std::string&)> TFMain::PreferredBrowserFailed() {
  return [this](const std::string& browser) {
    MessageBoxF(Host(), Title(), ConfiguredText(TextId::kMsgPreferredBrowserFailed).c_str(), browser.c_str());
  };
}

// close() goes through closeEvent, so the question about unsaved changes is asked here too.
void TFMain::Exit1Click() { close(); }

void TFMain::EditDescription1Click() {
  TFLocal form(this);
  if (form.Execute(CurrentProject(), QStringLiteral("Local Options"), kLocalOptionsHelpContext)) {
    ShowProjectDescription(CurrentProject());
    // OK counts as a change even when the fields were left as they were.
    State().ProjectModified = true;
  }
}

// The entry must be in the project already, at the index the row is to have.
void TFMain::InsertEntryRow(int index) {
  const Entry* entry = ListGet(CurrentProject().Entries, index);
  if (entry == nullptr) return;
  // Made without a parent: given the tree, the row would go to the end at once instead of to
  // `index`.
  auto* row = new QTreeWidgetItem;
  ui_->ListView1->insertTopLevelItem(index, row);
  FillEntryRow(*entry, row);
}

void TFMain::ShowEntryListFull() {
  MessageBoxF(Host(), Title(), ConfiguredText(TextId::kMsgEntryListFull).c_str(), static_cast<int>(kListLimit));
}

void TFMain::AddEntry1Click() {
  Project& project = CurrentProject();
  const int selected = SelectedRow();
  // With no row selected the new entry is placed by entry 0.
  project.CurrentEntry = static_cast<uint16_t>(selected >= 0 ? selected : 0);
  TFEntry form(this);
  // The form works on a scratch entry, so Cancel leaves the project as it was.
  std::unique_ptr<ScratchEntry> scratch = NewScratchEntry();
  if (!form.Execute(*scratch, QStringLiteral("Add Entry"), kAddEntryHelpContext)) return;
  const int32_t index = AddEntryAfterCurrent(project, CloneEntry(*scratch));
  if (index < 0) {
    ShowEntryListFull();  // the list refused it: no row without its entry
    return;
  }
  State().ProjectModified = true;
  InsertEntryRow(index);
}

void TFMain::EditEntry1Click() {
  const int selected = SelectedEntryForCommand();
  if (selected < 0) return;
  Project& project = CurrentProject();
  const Entry* entry = ListGet(project.Entries, selected);
  if (entry == nullptr) return;
  std::unique_ptr<ScratchEntry> scratch = NewScratchEntry();
  CopyEntryInto(*scratch, *entry);
  TFEntry form(this);
  if (!form.Execute(*scratch, QStringLiteral("Edit Entry"), kEditEntryHelpContext)) return;
  // `entry` is not used after the replacement, which may end its life; the row is filled from a
  // new lookup.
  if (!ReplaceEntry(project, selected, CloneEntry(*scratch))) return;
  State().ProjectModified = true;
  FillEntryRow(*ListGet(project.Entries, selected), ui_->ListView1->topLevelItem(selected));
}

void TFMain::DeleteEntry1Click() {
  const int selected = SelectedEntryForCommand();
  if (selected < 0) return;
  // The entry goes first, and the row follows only if that worked, so list and project stay the
  // same length.
  if (!DeleteEntry(CurrentProject(), selected)) return;
  State().ProjectModified = true;
  // takeTopLevelItem hands the row over to the caller, who has to delete it.
  delete ui_->ListView1->takeTopLevelItem(selected);
  ui_->ListView1->clearSelection();
  SelectCurrentRow(CurrentProject());
}

void TFMain::ScanURLfromclipboard1Click() {
  const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
  if (clip == nullptr || !clip->hasText()) {
    MessageBoxF(Host(), Title(), "%s", ConfiguredText(TextId::kMsgClipboardNoText).c_str());
    return;
  }
  // The scan works on a copy: the clipboard's text in its 8-bit form.
  const QByteArray copy = clip->text().toUtf8();
  ScanTextForUrls(std::string(copy.constData(), static_cast<std::size_t>(copy.size())));
}

void TFMain::ScanTextForUrls(const std::string& text) {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // The text ends at its first terminator, as a copied text block does.
  const std::string_view scanned(text.c_str());
  // The orv:: is needed: the bare name would find this member function. Each new entry gets its
  // row as soon as it is added, while its index is right.
  const ScanResult result =
      orv::ScanTextForUrls(CurrentProject(), scanned, [this](int32_t index) { InsertEntryRow(index); });
  if (result.added > 0) State().ProjectModified = true;
  // The normal cursor comes back before a message box opens.
  QApplication::restoreOverrideCursor();
  // Entries added before the list was full stay, and the project is already marked as modified.
  if (result.list_full) {
    ShowEntryListFull();
  } else if (result.added == 0) {
    MessageBoxF(Host(), Title(), "%s", ConfiguredText(TextId::kMsgNoNewAddress).c_str());
  }
}

// Leaves without asking, since nobody may be there to answer; unsaved changes are named on stderr.
// The exit code is what main returns: signal 15 gives 143. closeEvent is not part of this way out,
// but the destructor still writes the preferences.
void TFMain::QuitOnSignal(int signal_number) {
  // A second signal changes nothing, and the first one's number stands.
  if (quit_signal_ != 0) return;  // on the way out already
  quit_signal_ = signal_number;
  if (State().ProjectModified) {
    const std::string& path = State().CurrentProjectPath;
    std::fprintf(stderr, "%s: quitting on signal %d; the changes to %s were not saved\n", Title().c_str(),
                 signal_number, path.empty() ? "the new project" : path.c_str());
    std::fflush(stderr);
  }
  gauge_host_.StopWithoutAsking();
  // Every loop ends, the dialogs' and the boxes' too; the run's work goes on
  // to its end (cancelled, the map saved) before its dialog's loop returns.
  QCoreApplication::exit(128 + signal_number);
}

void TFMain::Preferences1Click() {
  TFOption form(this);
  if (form.Execute(State().Prefs, kPreferencesHelpContext)) {
    FileFailure failure;
    // The preferences are written at once and again when the window is destroyed. A failure that
    // carries no error number is not reported.
    if (!WritePreferencesFile(State().Prefs, State().PrefsFilePath, &failure) && failure.error != 0) {
      ReportNotSaved(Host(), failure);
    }
  }
}

// The check mark has already flipped when a menu item fires, so the toggles
// go by the component's own state (hidden or not, whether the window shows).
void TFMain::ViewToolbar1Click() { ShowToolbar(ui_->BB->isHidden()); }
void TFMain::ViewDescriptionPanel1Click() { ShowDescriptionPanel(ui_->PDesc->isHidden()); }
void TFMain::ViewStatusbar1Click() { ShowStatusBar(ui_->StatusBar1->isHidden()); }

void TFMain::Index1Click() { ShowHelp(kHelpIndex); }
void TFMain::HelponHelp1Click() { ShowHelp(kHelpOnHelp); }

void TFMain::Programhomepage1Click() {
  // The callback tells of the preferred browser's failure; this message is for when LaunchBrowser
  // as a whole gives false.
  if (!LaunchBrowser(State().Prefs, ConfiguredText(TextId::kHomePageAddress), PreferredBrowserFailed())) {
    MessageBoxF(Host(), ConfiguredText(TextId::kHomePageCaption), "%s",
                ConfiguredText(TextId::kMsgProgramPageFailed).c_str());
  }
}

void TFMain::Companyhomepage1Click() {
  if (!LaunchBrowser(State().Prefs, ConfiguredText(TextId::kCompanyHomePageAddress), PreferredBrowserFailed())) {
    MessageBoxF(Host(), ConfiguredText(TextId::kHomePageCaption), "%s",
                ConfiguredText(TextId::kMsgCompanyPageFailed).c_str());
  }
}

void TFMain::About1Click() {
  TAboutB1 about(this);
  about.exec();
}

}  // namespace orv
