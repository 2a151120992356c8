#pragma once
// TFMain: the main window. Owns the program state (the open project, its
// file, the unsaved-changes flag and the preferences) and the progress host
// of its runs, and runs every menu, toolbar and keyboard command. Its layout
// is main_window.ui.
#include <QMainWindow>
#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "crawl/run_context.h"
#include "model/program_state.h"
#include "model/project_file.h"
#include "winkit/qt/gauge_dialog.h"

class QTreeWidgetItem;

namespace Ui {
class TFMain;
}

namespace orv {

struct Entry;
struct Project;

class TFMain final : public QMainWindow {
  Q_OBJECT
 public:
  // `prefs_path` empty: the per-user preferences file.
  explicit TFMain(const std::string& prefs_path = std::string(), QWidget* parent = nullptr);
  ~TFMain() override;

  // The program state this window owns.
  ProgramState& State() { return state_; }
  const ProgramState& State() const { return state_; }
  Project& CurrentProject() { return *state_.CurrentProject; }
  // Where this window's dialogs of a run and its messages show.
  GaugeHost* Host() { return &gauge_host_; }

  // Operations used by the entry commands and the clipboard scan.
  void FillEntryRow(const Entry& entry, QTreeWidgetItem* row);
  // Rebuilds the rows; the current entry's row is selected.
  void RefreshEntryList(const Project& project);
  // Selects the row of the project's current entry (clamped to the rows), so
  // Enter, F5 and Del act on it.
  void SelectCurrentRow(const Project& project);
  void ShowProjectDescription(const Project& project);
  void UpdateCaption();
  bool AskSaveChanges();
  void ShowToolbar(bool on);
  void ShowDescriptionPanel(bool on);
  void ShowStatusBar(bool on);
  // The selected row's index, or -1.
  int SelectedRow() const;
  // For Edit and Delete: the selected row, made the current entry; -1 (after
  // telling the user) when no row is selected.
  int SelectedEntryForCommand();

  // Commands (menu, toolbar and keyboard).
  void New1Click();
  void Open1Click();
  bool Save1Click();
  bool SaveAs1Click();
  void UpdatePages1Click();
  void Download1Click();
  void ViewPages1Click();
  void Exit1Click();
  void EditDescription1Click();
  void AddEntry1Click();
  void EditEntry1Click();
  void DeleteEntry1Click();
  void ScanURLfromclipboard1Click();
  void Preferences1Click();
  void ViewToolbar1Click();
  void ViewDescriptionPanel1Click();
  void ViewStatusbar1Click();
  void Index1Click();
  void HelponHelp1Click();
  void Programhomepage1Click();
  void Companyhomepage1Click();
  void About1Click();
  // The scan of a text, as the clipboard command runs it on the clipboard's copy.
  void ScanTextForUrls(const std::string& text);
  // A stop signal: a run in progress ends as a confirmed Cancel (its map is
  // saved), no question or message waits for anybody, and the program's
  // loop ends with 128 + the signal's number. Unsaved changes to the project
  // are not saved (they are named on the standard error stream).
  void QuitOnSignal(int signal_number);

  // The design heights of the toolbar, the status bar and the description
  // panel, saved at creation; the first activation still to come.
  int ToolbarHeight = 0;
  int StatusBarHeight = 0;
  int DescriptionPanelHeight = 0;
  bool FirstActivation = true;

 protected:
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The form's parts that its layout file cannot hold: the heights that
  // follow the font, the list's columns, the commands.
  void BuildForm();
  void FormCreate(const std::string& prefs_path);
  void FormActivate();
  // True when the window may close (every way of closing asks).
  bool FormCloseQuery();
  void FormDestroy();
  // Enter on a row edits its entry; true when the key was taken.
  bool ListView1KeyDown(int key);
  // Rebuild Pages or Update Pages on the open project; the summary at its end
  // with the run's report, and a desktop notification after a long run.
  void RunDownloadCommand(RunMode mode);
  // The summary message; "Open Report" opens the copy's report page when it
  // has one.
  void ShowRunSummary(const std::string& caption, const std::string& text);
  // Loads CurrentProjectPath; a file that cannot be read is reported and the
  // path cleared, so no later Save writes an empty project over it. Options
  // that could not be read are reported; the project stays loaded.
  void LoadChosenProject();
  // Inserts the row for the entry that was added at `index`.
  void InsertEntryRow(int index);
  void ShowEntryListFull();

  // Says that the preferred browser did not start (the launch falls back).
  std::function<void(const std::string&)> PreferredBrowserFailed();
  // Load and save show their status texts on the status bar.
  StatusSink StatusBarSink();

  std::unique_ptr<Ui::TFMain> ui_;
  ProgramState state_;
  QtGaugeHost gauge_host_;
  // Said once the window shows: per-user settings that could not be read.
  std::string settings_warning_;
  int quit_signal_ = 0;  // the stop signal the program is quitting for
  QString status_text_;  // what the status bar shows when no hint covers it
};

}  // namespace orv
