// The main window driven as a user would: start-up, the project file
// commands with their questions, the entry commands and editor, the options
// dialogs, the clipboard scan, the browser and help commands, a real download
// run through the progress dialog, and screenshots of every window.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QMimeData>
#include <QPushButton>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QToolButton>
#include <QTreeWidget>

#include "app/about_dialog.h"
#include "app/entry_dialog.h"
#include "app/local_dialog.h"
#include "app/main_window.h"
#include "app/option_dialog.h"
#include "app/run_summary.h"
#include "app/test_home.h"
#include "app/test_components.h"
#include "base/configured_texts.h"
#include "crawl/copy_dir.h"
#include "model/preferences_file.h"
#include "model/program_state.h"
#include "model/project_file.h"
#include "model/project_options.h"
#include "tests/support/scripted_server.h"
#include "winkit/qt/gauge_dialog.h"
#include "winkit/qt/help.h"
#include "winkit/qt/meter.h"
#include "winkit/qt/modal_answerer.h"
#include "winkit/qt/up_down.h"

using namespace orv;
using orv::test::ModalAnswerer;
using orv::test::Component;

namespace {

// The model keeps its texts as std::string; fromStdString reads them as UTF-8, so they can be
// compared with what a widget shows.
QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string Text(TextId id) { return ConfiguredText(id); }

// The main window's entry list.
QTreeWidget* List(const TFMain& w) { return Component<QTreeWidget>(&w, "ListView1"); }
// Start() hands back a unique_ptr, so this overload lets a test write List(w) for it as for a
// plain window.
QTreeWidget* List(const std::unique_ptr<TFMain>& w) { return List(*w); }

QStringList Rows(const TFMain& w) {
  QStringList rows;
  for (int i = 0; i < List(w)->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* r = List(w)->topLevelItem(i);
    rows << QStringList{r->text(0), r->text(1), r->text(2), r->text(3)}.join('|');
  }
  return rows;
}

// The rows the project's entries must show, in list order.
QStringList ProjectRows(const TFMain& w) {
  // Has to format exactly as Rows does, since tests compare the two lists as strings. A difference
  // means that a row was put at the wrong index, or that the model changed and the list was not
  // told.
  QStringList rows;
  const Project& p = *w.State().CurrentProject;
  for (int32_t i = 0; i < ListCount(p.Entries); ++i) {
    const Entry* e = ListGet(p.Entries, i);
    rows << QStringList{e->Enabled ? "Yes" : "No", QString::number(e->MaxLevels), Q(e->Url), Q(e->Description)}.join('|');
  }
  return rows;
}

// Reads the model, not the widget. A test that also wants the shown list checked compares Rows
// with ProjectRows.
QStringList Urls(const TFMain& w) {
  QStringList urls;
  const Project& p = *w.State().CurrentProject;
  for (int32_t i = 0; i < ListCount(p.Entries); ++i) urls << Q(ListGet(p.Entries, i)->Url);
  return urls;
}

// A file that cannot be opened gives an empty array, just as an empty file does, so callers
// compare with known contents or check first that the file exists.
QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Opening for writing cuts an existing file to nothing first. The byte count checked is what
// write() took; the data reaches the file when `f` is closed at the return.
bool WriteAll(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A project file with one entry per address.
bool WriteProject(const QString& path, const QStringList& urls) {
  // Entries are appended in the order of `urls`, so a window that opens the file shows urls[i] in
  // row i.
  auto project = NewProject();
  for (const QString& u : urls) ListAppend(project->Entries, NewEntryFromAddress(u.toStdString()));
  return WriteProjectFile(path.toStdString(), *project);
}

// Clears first so that at most one row ends up selected; -1 leaves none. A `row` of zero or more
// must exist, because topLevelItem gives null outside the list. It changes the selection only, not
// the tree's current item.
void SelectRow(TFMain& w, int row) {
  List(w)->clearSelection();
  if (row >= 0) List(w)->topLevelItem(row)->setSelected(true);
}

// Answers the entry editor: `fill` sets its controls, then OK or Cancel.
void ThenEntry(ModalAnswerer& a, std::function<void(TFEntry*)> fill, bool ok, QString* caption = nullptr) {
  // The handler runs later, when the editor shows, and ThenEntry has returned by then. So `fill`
  // and `ok` are captured by value, and the string behind `caption` must outlive the answer.
  a.Then([fill, ok, caption](QWidget* w) {
    auto* form = qobject_cast<TFEntry*>(w);
    if (form == nullptr) {
      // Closed before the failure is recorded, since QFAIL leaves this lambda at once and a modal
      // window left open would keep the command that opened it waiting.
      w->close();
      QFAIL("the entry editor was expected");
    }
    if (caption != nullptr) *caption = form->windowTitle();
    // An empty `fill` leaves the controls as the editor loaded them, which is enough for a test
    // that only wants the caption.
    if (fill) fill(form);
    (ok ? Component<QPushButton>(form, "Button4") : Component<QPushButton>(form, "Button5"))->click();
  });
}

// Prints each unexpected window before failing, because QVERIFY by itself would report only that
// the list was not empty. QVERIFY returns from this helper alone: the test is marked as failed,
// but the calling function runs on.
void ExpectNoSurprises(const ModalAnswerer& a) {
  for (const std::string& u : a.Unexpected()) qWarning("%s", u.c_str());
  QVERIFY(a.Unexpected().empty());
}

// The pictures go below ORVALE_BUILD_DIR, or below the current directory when that is unset.
// mkpath creates missing parents and also succeeds when the directory is already there.
QString ScreenshotDir() {
  const QByteArray build = qgetenv("ORVALE_BUILD_DIR");
  const QString dir = (build.isEmpty() ? QDir::currentPath() : QString::fromLocal8Bit(build)) + "/screenshots";
  QDir().mkpath(dir);
  return dir;
}

// Pending events are handled first so that layout and repainting are done before the grab. grab()
// renders the widget itself rather than copying the screen, so a window lying on top does not get
// into the picture.
void Shoot(QWidget* w, const QString& name) {
  QApplication::processEvents();
  const QPixmap shot = w->grab();
  QVERIFY2(shot.save(ScreenshotDir() + "/" + name + ".png"), qPrintable(name));
}

}  // namespace

// QtTest runs the private slots in the order they are declared, and feeds a slot X one row at a
// time from X_data when that exists. The tests share one temporary home and one preferences path,
// so files that one test leaves are still there for the next. That is why several of them remove
// or rewrite their files before they start.
class MainWindowTest : public QObject {
  Q_OBJECT
 private slots:
  // QtTest calls this once before the first test, and runs no test if a check here fails. The home
  // directory and PATH are set here, before the first window exists, so that every test starts
  // from the same surroundings.
  void initTestCase() {
    QVERIFY(home_.isValid());
    UsePrivateHome(home_.path());
    qputenv("PATH", QByteArray("/usr/bin:/bin"));
    prefs_path_ = home_.path() + "/orv.cfg";
    // Installed on the application, the filter sees the keys of every window, modal dialogs and
    // open menus included; HelpCommandsOpenTheirPages presses F1 in both. As a member of the test
    // object it outlives the windows, which are local to the tests.
    qApp->installEventFilter(&help_keys_);
  }

  // --- start-up -------------------------------------------------------------

  void StartsWithoutPreferencesFile() {
    // Start() is not used here: it writes preferences with ShowAbout off, and then neither the
    // missing file nor the About box could be tested.
    QFile::remove(prefs_path_);
    ModalAnswerer a;
    QString about_title;
    // Queued before the window is made, because the box comes up by itself once the window has
    // been shown, while Wait lets events run.
    a.Then([&](QWidget* w) {
      auto* about = qobject_cast<TAboutB1*>(w);
      QVERIFY(about != nullptr);
      about_title = about->windowTitle();
      QCOMPARE(Component<QLabel>(about, "Id1")->text(), Q(Text(TextId::kAboutText1)));
      Shoot(about, "about");
      Component<QPushButton>(about, "OKButton")->click();
    });
    {
      // The window lives in a block of its own so that it is destroyed before the check that the
      // preferences file exists.
      TFMain w(prefs_path_.toStdString());
      w.show();
      QVERIFY(a.Wait());
      QCOMPARE(about_title, Q(Text(TextId::kAboutCaption)));
      QCOMPARE(w.windowTitle(), QStringLiteral("Orvale (no file)"));
      QVERIFY(Component<QWidget>(&w, "BB")->isVisible());
      QVERIFY(Component<QStatusBar>(&w, "StatusBar1")->isVisible());
      QVERIFY(!Component<QLabel>(&w, "PDesc")->isVisible());
      // The ticks in the View menu must agree with the parts that really show: toolbar and status
      // bar on, description panel off.
      QVERIFY(Component<QAction>(&w, "ViewToolbar1")->isChecked() && Component<QAction>(&w, "ViewStatusbar1")->isChecked());
      QVERIFY(!Component<QAction>(&w, "ViewDescriptionPanel1")->isChecked());
      QCOMPARE(List(w)->topLevelItemCount(), 0);
      QCOMPARE(List(w)->headerItem()->text(2), QStringLiteral("Location"));
      QVERIFY(w.State().CurrentProjectPath.empty());
    }
    ExpectNoSurprises(a);
    QVERIFY(QFile::exists(prefs_path_));  // written at exit
  }

  // A last project that is missing is passed over without a word, while one that cannot be read is
  // reported once. Both leave the window without a path, titled "(no file)".
  void ReopensTheLastProject_data() {
    QTest::addColumn<int>("kind");  // 0 exists, 1 missing, 2 unreadable
    QTest::newRow("exists") << 0;
    QTest::newRow("missing") << 1;
    QTest::newRow("unreadable") << 2;
  }
  void ReopensTheLastProject() {
    QFETCH(int, kind);
    const QString path = home_.path() + "/last.ORV";
    // The three rows share this path, so without the removal the "missing" row would find the file
    // that the "exists" row wrote.
    QFile::remove(path);
    if (kind == 0) QVERIFY(WriteProject(path, {"http://a.example/", "http://b.example/x"}));
    if (kind == 2) QVERIFY(WriteAll(path, "not a project file"));
    // WritePrefs marks the preferences as written, which keeps the Start() below from replacing
    // them with defaults and losing LastProject.
    WritePrefs([&](Preferences& p) { p.LastProject = path.toStdString(); });
    ModalAnswerer a;
    if (kind == 2) a.ThenMessage(QMessageBox::Ok);
    auto w = Start();
    if (kind == 2) QVERIFY(a.Wait());
    ExpectNoSurprises(a);
    if (kind == 0) {
      QCOMPARE(w->windowTitle(), QStringLiteral("Orvale - last.ORV"));
      QCOMPARE(Rows(*w), (QStringList{"Yes|1|http://a.example/|", "Yes|1|http://b.example/x|"}));
      QCOMPARE(Q(w->State().CurrentProjectPath), path);
    } else {
      QCOMPARE(w->windowTitle(), QStringLiteral("Orvale (no file)"));
      QCOMPARE(List(w)->topLevelItemCount(), 0);
      QVERIFY(w->State().CurrentProjectPath.empty());
    }
    if (kind == 2) {
      // The message has to name the file, and the file must keep its bytes: neither the failed
      // load nor the start-up may write to it.
      QVERIFY(a.Messages()[0].find(path.toStdString()) != std::string::npos);
      QCOMPARE(ReadAll(path), QByteArray("not a project file"));
    }
    // Loading a project at start-up does not count as a change, so closing straight away would ask
    // nothing.
    QVERIFY(!w->State().ProjectModified);
  }

  // --- project file commands --------------------------------------------------

  // A save that fails says which file and why; a project kept behind a
  // link is saved into the link's target.
  void SaveSaysWhyItFailedAndWritesThroughALink() {
    auto w = Start();
    AddModelEntry(*w, "http://s.example/");
    // The path is set in the state directly, so Save1Click writes without asking for a name. The
    // directory "gone" does not exist, and the message expected below names that directory rather
    // than the project file.
    w->State().CurrentProjectPath = (home_.path() + "/gone/p.ORV").toStdString();
    w->State().ProjectModified = true;
    {
      ModalAnswerer a;
      a.ThenMessage(QMessageBox::Ok);
      QVERIFY(!w->Save1Click());
      ExpectNoSurprises(a);
      QCOMPARE(a.Messages().size(), std::size_t{1});
      QCOMPARE(a.Messages()[0], "Nothing was saved: " + (home_.path() + "/gone").toStdString() +
                                    ": No such file or directory.");
      // The flag stays set after a failed save, so the changes still count as unsaved and closing
      // goes on asking about them.
      QVERIFY(w->State().ProjectModified);
    }
    QVERIFY(QDir().mkpath(home_.path() + "/kept"));
    QVERIFY(WriteAll(home_.path() + "/kept/p.ORV", "old"));
    // QFile::link fails when the link's name is already taken, so an earlier file has to go first.
    QFile::remove(home_.path() + "/p.ORV");
    QVERIFY(QFile::link(home_.path() + "/kept/p.ORV", home_.path() + "/p.ORV"));
    w->State().CurrentProjectPath = (home_.path() + "/p.ORV").toStdString();
    QVERIFY(w->Save1Click());
    // Both this check and the read below are needed. A save that put a new file in place of the
    // link would fail here, and one that left the target alone would fail there, as the target
    // held only "old".
    QVERIFY(QFileInfo(home_.path() + "/p.ORV").isSymLink());
    auto saved = NewProject();
    QVERIFY(ReadProjectFile((home_.path() + "/kept/p.ORV").toStdString(), *saved));
    QCOMPARE(ListCount(saved->Entries), 1);
  }

  void SaveAsksForANameAndSaveAsAsksBeforeOverwriting() {
    auto w = Start();
    AddModelEntry(*w, "http://s.example/");
    const QString first = home_.path() + "/first.ORV";
    const QString other = home_.path() + "/other.ORV";
    QFile::remove(first);
    QVERIFY(WriteAll(other, "keep me"));
    {
      ModalAnswerer a;
      a.ThenFile(first);
      QVERIFY(w->Save1Click());  // no path yet: Save As
      ExpectNoSurprises(a);
      QCOMPARE(a.FileDialogs(), std::vector<std::string>{"SaveDialog"});
    }
    QCOMPARE(w->windowTitle(), QStringLiteral("Orvale - first.ORV"));
    QVERIFY(!w->State().ProjectModified);
    // A successful save also records the project as the last one, which the next start reopens.
    QCOMPARE(Q(w->State().Prefs.LastProject), first);
    // No and Cancel have the same effect at the overwrite question: SaveAs1Click returns false,
    // the other file keeps its bytes, and path and caption stay with first.ORV.
    for (auto answer : {QMessageBox::No, QMessageBox::Cancel}) {
      ModalAnswerer a;
      a.ThenFile(other);
      a.ThenMessage(answer);
      QVERIFY(!w->SaveAs1Click());
      ExpectNoSurprises(a);
      QCOMPARE(a.Messages(), std::vector<std::string>{"Overwrite file ?"});
      QCOMPARE(ReadAll(other), QByteArray("keep me"));
      QCOMPARE(Q(w->State().CurrentProjectPath), first);
      QCOMPARE(w->windowTitle(), QStringLiteral("Orvale - first.ORV"));
    }
    {
      ModalAnswerer a;
      a.ThenFile("");  // cancelled at the file dialog
      QVERIFY(!w->SaveAs1Click());
      ExpectNoSurprises(a);
    }
    {
      ModalAnswerer a;
      a.ThenFile(other);
      a.ThenMessage(QMessageBox::Yes);
      QVERIFY(w->SaveAs1Click());
      ExpectNoSurprises(a);
    }
    QCOMPARE(w->windowTitle(), QStringLiteral("Orvale - other.ORV"));
    auto loaded = NewProject();
    // Reading the file back shows that the project has really taken the place of the bytes "keep
    // me".
    QVERIFY(ReadProjectFile(other.toStdString(), *loaded));
    QCOMPARE(ListCount(loaded->Entries), 1);
  }

  // The file is chosen first and the question about unsaved changes follows. Yes saves the old
  // project and opens the new one, No opens it without saving, and Cancel leaves the old project
  // open and still modified.
  void OpenAsksToSaveAfterTheFileDialog_data() {
    QTest::addColumn<int>("answer");
    QTest::newRow("Yes") << int(QMessageBox::Yes);
    QTest::newRow("No") << int(QMessageBox::No);
    QTest::newRow("Cancel") << int(QMessageBox::Cancel);
  }
  void OpenAsksToSaveAfterTheFileDialog() {
    QFETCH(int, answer);
    const QString mine = home_.path() + "/mine.ORV";
    const QString theirs = home_.path() + "/theirs.ORV";
    QVERIFY(WriteProject(mine, {"http://mine.example/"}));
    QVERIFY(WriteProject(theirs, {"http://theirs.example/", "http://theirs.example/2"}));
    // Start() reopens mine.ORV, so the project already has a path and the answer Yes can save
    // without a second file dialog, which would count as a surprise here.
    WritePrefs([&](Preferences& p) { p.LastProject = mine.toStdString(); });
    auto w = Start();
    AddModelEntry(*w, "http://added.example/");
    w->RefreshEntryList(*w->State().CurrentProject);
    {
      ModalAnswerer a;
      a.ThenFile("");  // Cancel at the file dialog: no question at all
      w->Open1Click();
      ExpectNoSurprises(a);
      // One window was seen, the file dialog itself. With no file chosen there is nothing to open,
      // so unsaved changes are not asked about.
      QCOMPARE(a.Seen().size(), std::size_t{1});
    }
    ModalAnswerer a;
    a.ThenFile(theirs);
    a.ThenMessage(QMessageBox::StandardButton(answer));
    w->Open1Click();
    QVERIFY(a.Wait());
    ExpectNoSurprises(a);
    QCOMPARE(a.Messages(), std::vector<std::string>{Text(TextId::kMsgSaveChanges)});
    auto saved = NewProject();
    QVERIFY(ReadProjectFile(mine.toStdString(), *saved));
    // mine.ORV was written with one entry and a second was added in memory only. Yes therefore
    // leaves two entries in the file, while No and Cancel leave the one.
    QCOMPARE(ListCount(saved->Entries), answer == QMessageBox::Yes ? 2 : 1);
    if (answer == QMessageBox::Cancel) {
      QCOMPARE(Q(w->State().CurrentProjectPath), mine);
      QCOMPARE(Urls(*w), (QStringList{"http://mine.example/", "http://added.example/"}));
      QVERIFY(w->State().ProjectModified);
    } else {
      QCOMPARE(Q(w->State().CurrentProjectPath), theirs);
      QCOMPARE(w->windowTitle(), QStringLiteral("Orvale - theirs.ORV"));
      QVERIFY(!w->State().ProjectModified);
    }
    QCOMPARE(Rows(*w), ProjectRows(*w));
  }

  // A file that cannot be read is reported and leaves no path behind, so
  // the next Save cannot write an empty project over it.
  void FailedOpenClearsThePath() {
    const QString bad = home_.path() + "/bad.ORV";
    QVERIFY(WriteAll(bad, QByteArray("\x1aOrvaleProjFilX", 15)));
    auto w = Start();
    ModalAnswerer a;
    a.ThenFile(bad);
    a.ThenMessage(QMessageBox::Ok);
    w->Open1Click();
    QVERIFY(a.Wait());
    ExpectNoSurprises(a);
    QCOMPARE(a.Captions()[0], std::string("Orvale"));
    QVERIFY(w->State().CurrentProjectPath.empty());
    QCOMPARE(w->windowTitle(), QStringLiteral("Orvale (no file)"));
    ModalAnswerer again;
    again.ThenFile("");  // Save asks for a name instead of writing over bad.ORV
    QVERIFY(!w->Save1Click());
    ExpectNoSurprises(again);
    QCOMPARE(again.FileDialogs(), std::vector<std::string>{"SaveDialog"});
    QCOMPARE(ReadAll(bad), QByteArray("\x1aOrvaleProjFilX", 15));
  }

  // Options that cannot be read are said once; the project and the
  // preferences load all the same, with the options at their defaults.
  void DamagedOptionsAreReportedNotRefused() {
    const QString cut = home_.path() + "/cut.ORV";
    auto project = NewProject();
    ListAppend(project->Entries, NewEntryFromAddress("http://cut.example/"));
    // Set to the opposite of its default, so that finding Robots on after the load shows that the
    // damaged options were dropped and not half taken over.
    project->Options.Robots = false;
    QByteArray bytes = QByteArray::fromStdString(SerializeProject(*project));
    // Without its last byte the file has options that cannot be read, while the entries before
    // them stay whole; the test expects the one entry to load.
    QVERIFY(WriteAll(cut, bytes.left(bytes.size() - 1)));
    WritePrefs([&](Preferences& p) {
      p.LastProject = cut.toStdString();
      // The same method as with Robots: the value written is not the default, so a default found
      // after the load shows that the cut settings were not used.
      p.Settings.AcceptInvalidCerts = true;
    });
    QByteArray prefs = ReadAll(prefs_path_);
    QVERIFY(WriteAll(prefs_path_, prefs.left(prefs.size() - 2)));
    prefs_written_ = true;
    ModalAnswerer a;
    a.ThenMessage(QMessageBox::Ok);
    a.ThenMessage(QMessageBox::Ok);
    auto w = Start();
    QVERIFY(a.Wait());
    ExpectNoSurprises(a);
    QCOMPARE(a.Messages().size(), std::size_t{2});
    // The order is part of what is tested: the preferences are reported first and the project
    // second, each message beginning with the path of its file.
    QVERIFY(QString::fromStdString(a.Messages()[0]).startsWith(prefs_path_ + ": "));
    QVERIFY(QString::fromStdString(a.Messages()[1]).startsWith(cut + ": "));
    QCOMPARE(Urls(*w), QStringList{"http://cut.example/"});
    QVERIFY(w->State().CurrentProject->Options.Robots);
    QVERIFY(!w->State().Prefs.Settings.AcceptInvalidCerts);
    QCOMPARE(Q(w->State().CurrentProjectPath), cut);
  }

  // A Save As that cannot write keeps the project's old file and caption and
  // says why; Exit answered Yes then keeps the window open.
  void FailedSaveAsKeepsThePathAndSaysWhy() {
    // A path below a regular file cannot be created by any user, root included, so this case does
    // not depend on file permissions or on who runs the test.
    QVERIFY(WriteAll(home_.path() + "/plain", "a file, not a directory"));
    struct Case {
      const char* name;
      QString target;
      std::string reason;
    } cases[] = {
        {"under a file", home_.path() + "/plain/x.ORV", "Not a directory"},
        {"in /proc", "/proc/x.ORV", ""},
    };
    for (const Case& c : cases) {
      auto w = Start();
      AddModelEntry(*w, "http://s.example/");
      const QString first = home_.path() + "/kept.ORV";
      w->State().CurrentProjectPath = first.toStdString();
      w->UpdateCaption();
      {
        ModalAnswerer a;
        a.ThenFile(c.target);
        a.ThenMessage(QMessageBox::Ok);
        QVERIFY2(!w->SaveAs1Click(), c.name);
        ExpectNoSurprises(a);
        QCOMPARE(a.Messages().size(), std::size_t{1});
        // rfind with start position 0 can match only at the beginning, so this tests that the
        // message starts with the fixed words; the next line looks for the system's reason
        // anywhere in it.
        QVERIFY2(a.Messages()[0].rfind("Nothing was saved: ", 0) == 0, a.Messages()[0].c_str());
        QVERIFY2(a.Messages()[0].find(c.reason) != std::string::npos, a.Messages()[0].c_str());
      }
      QCOMPARE(Q(w->State().CurrentProjectPath), first);
      QCOMPARE(w->windowTitle(), QStringLiteral("Orvale - kept.ORV"));
      QVERIFY(w->State().ProjectModified);
      // A failed save must not leave an empty or half-written file under the chosen name.
      QVERIFY(!QFileInfo::exists(c.target));

      // No file yet: Exit, Yes, the Save As fails; the window stays.
      w->State().CurrentProjectPath.clear();
      w->UpdateCaption();
      {
        ModalAnswerer a;
        // The three answers follow the order of the windows: Yes to saving, then the file dialog
        // since there is no path, then the message that the save failed. That failure has to reach
        // the closing code, which then gives up.
        a.ThenMessage(QMessageBox::Yes);
        a.ThenFile(c.target);
        a.ThenMessage(QMessageBox::Ok);
        Component<QAction>(w, "Exit1")->trigger();
        ExpectNoSurprises(a);
        QCOMPARE(a.Messages().size(), std::size_t{2});
      }
      QVERIFY(w->isVisible());
      QCOMPARE(w->windowTitle(), QStringLiteral("Orvale (no file)"));
      w->State().ProjectModified = false;
    }
  }

  void NewAndCloseAskToSave() {
    auto w = Start();
    AddModelEntry(*w, "http://n.example/");
    w->RefreshEntryList(*w->State().CurrentProject);
    {
      ModalAnswerer a;
      // New asks before it drops anything, so Cancel here leaves the entry and its row in place.
      a.ThenMessage(QMessageBox::Cancel);
      w->New1Click();
      ExpectNoSurprises(a);
      QCOMPARE(List(w)->topLevelItemCount(), 1);
    }
    {
      // Yes without a file: the save dialog, cancelled, keeps the window open.
      ModalAnswerer a;
      a.ThenMessage(QMessageBox::Yes);
      a.ThenFile("");
      // QWidget::close() returns false when the window refuses its close event. Cancelling the
      // file dialog makes the save fail, and a failed save has to stop the closing just as Cancel
      // would.
      QVERIFY(!w->close());
      ExpectNoSurprises(a);
      QVERIFY(w->isVisible());
    }
    {
      ModalAnswerer a;
      a.ThenMessage(QMessageBox::No);
      w->New1Click();
      ExpectNoSurprises(a);
      QCOMPARE(List(w)->topLevelItemCount(), 0);
      QCOMPARE(w->windowTitle(), QStringLiteral("Orvale (no file)"));
    }
    Component<QAction>(w, "Exit1")->trigger();  // nothing to save: no question
    QVERIFY(!w->isVisible());
  }

  // --- entries ----------------------------------------------------------------

  void AddEditDeleteKeepRowsAndCurrentEntry() {
    auto w = Start();
    Project& p = *w->State().CurrentProject;
    // Adds one entry as a user would: selects row `select` (-1 for none), types the address into
    // the editor and presses OK. Comparing rows with entries after each add catches a row inserted
    // at another index than its entry.
    auto add = [&](const char* url, int select) {
      SelectRow(*w, select);
      ModalAnswerer a;
      ThenEntry(a, [url](TFEntry* f) { Component<QLineEdit>(f, "EdURL")->setText(url); }, true);
      w->AddEntry1Click();
      ExpectNoSurprises(a);
      QCOMPARE(Rows(*w), ProjectRows(*w));
    };
    add("http://a/", -1);
    QCOMPARE(p.CurrentEntry, uint16_t{0});
    add("http://b/", -1);  // nothing selected: after the first entry
    QCOMPARE(Urls(*w), (QStringList{"http://a/", "http://b/"}));
    // A new entry goes right behind the selected row. With row 0 selected, a, b becomes a, c, b;
    // the row stays selected, so the next add gives a, d, c, b.
    add("http://c/", 0);
    add("http://d/", 0);  // the same row still selected: goes before the last add
    QCOMPARE(Urls(*w), (QStringList{"http://a/", "http://d/", "http://c/", "http://b/"}));
    QVERIFY(w->State().ProjectModified);

    // Edit, then Cancel: nothing changes, the modified flag included.
    w->State().ProjectModified = false;
    SelectRow(*w, 2);
    {
      ModalAnswerer a;
      QString caption;
      // Changes a typed text and a stepped number, because the two travel differently: the arrows
      // write to the editor's scratch entry at once, a text is taken over at OK. Neither may reach
      // the project after Cancel.
      ThenEntry(a, [](TFEntry* f) { Component<QLineEdit>(f, "EdURL")->setText("http://changed/"); Component<UpDown>(f, "UpDownLevels")->Step(true); }, false, &caption);
      QTest::keyClick(List(w), Qt::Key_Return);  // Enter opens the editor
      ExpectNoSurprises(a);
      QCOMPARE(caption, QStringLiteral("Edit Entry"));
    }
    QCOMPARE(Urls(*w)[2], QStringLiteral("http://c/"));
    QCOMPARE(ListGet(p.Entries, 2)->MaxLevels, uint8_t{1});
    QVERIFY(!w->State().ProjectModified);

    // Edit with OK copies every control back; reserved fields stay.
    ListGet(p.Entries, 2)->Reserved2[5] = 9;
    // The handler below sets no control for these two fields, so they keep their values only if
    // the edit carries them over instead of starting from a fresh entry.
    ListGet(p.Entries, 2)->ReservedText1 = "kept";
    {
      ModalAnswerer a;
      ThenEntry(a, [](TFEntry* f) {
        QCOMPARE(Component<QLineEdit>(f, "EdURL")->text(), QStringLiteral("http://c/"));
        Component<QLineEdit>(f, "EdURL")->setText(QString(250, 'u'));
        Component<QLineEdit>(f, "EdDec")->setText("desc");
        Component<QCheckBox>(f, "ChEnabled")->setChecked(false);
        Component<QLineEdit>(f, "EdMaxLevels")->setText("12");
        Component<QCheckBox>(f, "ChExternal")->setChecked(true);
        Component<QCheckBox>(f, "ChSameDir")->setChecked(true);
        // All seven boxes are ticked and then CBVideo is cleared again. A box tied to the wrong
        // field would then show up as Video being set or as a wrong sum in the check below.
        for (const char* box : {"CBImages", "CBAudio", "CBVideo", "CBJava", "CBActiveX", "CBPlug", "CBOther"}) {
          Component<QCheckBox>(f, box)->setChecked(true);
        }
        Component<QCheckBox>(f, "CBVideo")->setChecked(false);
        Component<QLineEdit>(f, "EdInclude")->setText("inc");
        Component<QLineEdit>(f, "EdExclude")->setText("exc");
      }, true);
      w->EditEntry1Click();
      ExpectNoSurprises(a);
    }
    const Entry& e = *ListGet(p.Entries, 2);
    // The address field holds 199 bytes, so of the 250 characters typed the first 199 are kept.
    QCOMPARE(e.Url, std::string(199, 'u'));
    QCOMPARE(e.Description, std::string("desc"));
    QCOMPARE(e.Enabled, uint8_t{0});
    QCOMPARE(e.MaxLevels, uint8_t{12});
    // External and SameDir make two and the six kinds of files other than Video make six, so 8
    // means that every one of these flags is set.
    QCOMPARE(e.External + e.SameDir + e.Images + e.Audio + e.Java + e.ActiveX + e.Plugins + e.Other, 8);
    QCOMPARE(e.Video, uint8_t{0});
    QCOMPARE(e.IncludeLinks, std::string("inc"));
    QCOMPARE(e.ExcludeLinks, std::string("exc"));
    QCOMPARE(e.Reserved2[5], uint8_t{9});
    QCOMPARE(e.ReservedText1, std::string("kept"));
    // Editing made the selected row the current entry, so the index is 2 even though the adds
    // before it had left another entry current.
    QCOMPARE(p.CurrentEntry, uint16_t{2});
    QVERIFY(w->State().ProjectModified);
    QCOMPARE(Rows(*w), ProjectRows(*w));
    QCOMPARE(List(w)->topLevelItem(2)->text(0), QStringLiteral("No"));

    // A double-click on a row opens the editor for that row.
    {
      ModalAnswerer a;
      QString url;
      ThenEntry(a, [&url](TFEntry* f) { url = Component<QLineEdit>(f, "EdURL")->text(); }, false);
      QTreeWidgetItem* row = List(w)->topLevelItem(1);
      const QRect r = List(w)->visualItemRect(row);
      QTest::mouseClick(List(w)->viewport(), Qt::LeftButton, {}, r.center());
      QTest::mouseDClick(List(w)->viewport(), Qt::LeftButton, {}, r.center());
      QVERIFY(a.Wait());
      ExpectNoSurprises(a);
      QCOMPARE(url, QStringLiteral("http://d/"));
    }

    // Delete: the last row leaves CurrentEntry at the new last index.
    SelectRow(*w, 3);
    w->DeleteEntry1Click();
    QCOMPARE(Urls(*w).size(), 3);
    QCOMPARE(p.CurrentEntry, uint16_t{2});
    QCOMPARE(Rows(*w), ProjectRows(*w));
    SelectRow(*w, 0);
    w->DeleteEntry1Click();
    QCOMPARE(Urls(*w)[0], QStringLiteral("http://d/"));
    QCOMPARE(Rows(*w), ProjectRows(*w));
    while (!Urls(*w).isEmpty()) {
      SelectRow(*w, 0);
      w->DeleteEntry1Click();
    }
    // On an empty list CurrentEntry is 0 and not -1, as the field is unsigned. Code that uses it
    // as an index has to look at the number of entries first.
    QCOMPARE(p.CurrentEntry, uint16_t{0});
    QCOMPARE(List(w)->topLevelItemCount(), 0);
  }

  void EditAndDeleteWithoutSelectionTellTheUser() {
    auto w = Start();
    AddModelEntry(*w, "http://x/");
    w->RefreshEntryList(*w->State().CurrentProject);
    // RefreshEntryList has just selected the current entry's row, so the selection must be cleared
    // for the two commands to find none.
    SelectRow(*w, -1);
    ModalAnswerer a;
    a.ThenMessage(QMessageBox::Ok);
    a.ThenMessage(QMessageBox::Ok);
    w->EditEntry1Click();
    w->DeleteEntry1Click();
    ExpectNoSurprises(a);
    QCOMPARE(a.Messages(), (std::vector<std::string>{Text(TextId::kMsgNoEntrySelected), Text(TextId::kMsgNoEntrySelected)}));
    QCOMPARE(Urls(*w), QStringList{"http://x/"});
  }

  // After a load and after a delete the current entry's row is selected, so
  // Enter, F5 and Del work at once.
  void CurrentRowIsSelectedAfterLoadAndDelete() {
    const QString path = home_.path() + "/three.ORV";
    QVERIFY(WriteProject(path, {"http://a.example/", "http://b.example/", "http://c.example/"}));
    auto w = Start();
    {
      ModalAnswerer a;
      a.ThenFile(path);
      w->Open1Click();
      ExpectNoSurprises(a);
    }
    QCOMPARE(w->SelectedRow(), int(w->State().CurrentProject->CurrentEntry));
    // The tree's current item has to move along with the selection, because keyboard movement
    // starts from the current item.
    QCOMPARE(List(w)->currentItem(), List(w)->topLevelItem(w->SelectedRow()));
    SelectRow(*w, 2);
    w->DeleteEntry1Click();  // the last row: the new last one is current
    QCOMPARE(w->SelectedRow(), 1);
    SelectRow(*w, 0);
    // Row 0 showed a.example. Once it is gone, b.example moves up to row 0 and is selected there.
    w->DeleteEntry1Click();
    QCOMPARE(w->SelectedRow(), 0);
    QCOMPARE(Urls(*w), QStringList{"http://b.example/"});
    // Nothing is selected by hand this time: the command works on the row that the previous delete
    // left selected. Afterwards the list is empty, so SelectedRow gives -1.
    w->DeleteEntry1Click();
    QCOMPARE(w->SelectedRow(), -1);
    w->State().ProjectModified = false;
  }

  // A menu item's hint covers the status text only while it shows.
  void StatusTextComesBackAfterAHint() {
    auto w = Start();
    const QString idle = Component<QStatusBar>(w, "StatusBar1")->currentMessage();
    QCOMPARE(idle, QStringLiteral("For Help Press F1"));
    // Qt sends such an event with the hint when a menu item is highlighted, and one with an empty
    // text when the hint ends. Sending both by hand needs no mouse. The empty one must bring the
    // idle text back and not leave the bar blank.
    QStatusTipEvent hint(QStringLiteral("Open File"));
    QApplication::sendEvent(w.get(), &hint);
    QCOMPARE(Component<QStatusBar>(w, "StatusBar1")->currentMessage(), QStringLiteral("Open File"));
    QStatusTipEvent gone{QString()};
    QApplication::sendEvent(w.get(), &gone);
    QCOMPARE(Component<QStatusBar>(w, "StatusBar1")->currentMessage(), idle);
  }

  // The depth is stored in a uint8_t. Leading blanks are skipped and digits are read up to the
  // first other character, so " 7x" gives 7 and "abc" gives 0; 300 is held to 255 and -4 to 0.
  void StoresTheDepthAsTypedWithinTheField_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("stored");
    QTest::newRow("150") << "150" << 150;
    QTest::newRow("300 is held to the field's largest value") << "300" << 255;
    QTest::newRow("huge") << "99999999999999" << 255;
    QTest::newRow("negative") << "-4" << 0;
    QTest::newRow("letters") << "abc" << 0;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("blank, 7, letter") << " 7x" << 7;
  }
  void StoresTheDepthAsTypedWithinTheField() {
    QFETCH(QString, typed);
    QFETCH(int, stored);
    TFEntry form;
    ScratchEntry scratch;
    // Execute does not return until the dialog is closed, so the input is queued beforehand and
    // runs once the dialog's event loop starts. With `form` as the context, the call is dropped if
    // the form is destroyed first.
    QTimer::singleShot(0, &form, [&] {
      Component<QLineEdit>(&form, "EdMaxLevels")->setText(typed);
      Component<QPushButton>(&form, "Button4")->click();
    });
    QVERIFY(form.Execute(scratch, "Add Entry", 1201));
    QCOMPARE(int(scratch.MaxLevels), stored);
  }

  void UpDownStepsTheScratchEntry() {
    // The arrows stay within 1 to 99. They step the scratch entry's number and not the text in the
    // box: with 5 in the entry and "50" typed but not confirmed, a click up gives 6, and the box
    // shows 6 as well.
    struct Case {
      int start;
      bool up;
      const char* typed;  // typed before the click, or null
      int want;
    } cases[] = {{99, true, nullptr, 99}, {1, false, nullptr, 1}, {5, true, nullptr, 6}, {5, true, "50", 6}, {7, false, nullptr, 6}};
    for (const Case& c : cases) {
      TFEntry form;
      ScratchEntry scratch;
      scratch.MaxLevels = static_cast<uint8_t>(c.start);
      QString shown;
      QTimer::singleShot(0, &form, [&] {
        if (c.typed != nullptr) Component<QLineEdit>(&form, "EdMaxLevels")->setText(c.typed);
        QTest::mouseClick(c.up ? Component<UpDown>(&form, "UpDownLevels")->UpButton() : Component<UpDown>(&form, "UpDownLevels")->DownButton(), Qt::LeftButton);
        shown = Component<QLineEdit>(&form, "EdMaxLevels")->text();
        Component<QPushButton>(&form, "Button5")->click();
      });
      // Execute returns false for Cancel, yet the scratch entry has already been stepped. Callers
      // must therefore copy it into the project only after true.
      QVERIFY(!form.Execute(scratch, "Edit Entry", 1202));
      const QByteArray what = QByteArray::number(c.start) + (c.up ? " up" : " down");
      QVERIFY2(scratch.MaxLevels == c.want, what);
      // Says which text the box must show: a typed text may stay only when the step changed
      // nothing, otherwise the new number takes its place. The one case with typed text, "50" over
      // 5, expects "6".
      QVERIFY2(shown == (c.typed != nullptr && c.want == c.start ? QString(c.typed) : QString::number(c.want)), what);
    }
  }

  // The entry list never shows a row without its entry.
  void AddToAFullProjectTellsTheUser() {
    auto w = Start();
    Project& p = *w->State().CurrentProject;
    // Fills the list straight in the model up to its limit, which spares thousands of trips
    // through the editor; a single refresh then makes the rows.
    for (int i = 0; i < kListLimit; ++i) ListAppend(p.Entries, NewEntryFromAddress("http://f/" + std::to_string(i)));
    w->RefreshEntryList(p);
    w->State().ProjectModified = false;
    SelectRow(*w, 0);
    ModalAnswerer a;
    // The editor still opens on a full project, and the refusal comes after OK. The row must not
    // be inserted unless the entry was taken.
    ThenEntry(a, [](TFEntry* f) { Component<QLineEdit>(f, "EdURL")->setText("http://one-too-many/"); }, true);
    a.ThenMessage(QMessageBox::Ok);
    a.ThenMessage(QMessageBox::Ok);
    w->AddEntry1Click();
    w->ScanTextForUrls("http://also-too-many.example/");
    QVERIFY(a.Wait());
    ExpectNoSurprises(a);
    QCOMPARE(ListCount(p.Entries), kListLimit);
    QCOMPARE(List(w)->topLevelItemCount(), kListLimit);
    QCOMPARE(a.Messages()[0], a.Messages()[1]);
    QVERIFY(a.Messages()[0].find("16380") != std::string::npos);
    // A refused add changes nothing, so the project must not count as modified.
    QVERIFY(!w->State().ProjectModified);
  }

  // --- options dialogs ----------------------------------------------------------

  void OptionsCopyBackOnlyOnOk() {
    auto w = Start();
    const QByteArray file_before = ReadAll(prefs_path_);
    // A copy and not a reference, so it keeps the old values whatever the dialog does to the
    // state.
    const Preferences before = w->State().Prefs;
    {
      ModalAnswerer a;
      a.Then([](QWidget* m) {
        auto* f = qobject_cast<TFOption*>(m);
        QVERIFY(f != nullptr);
        Component<QLineEdit>(f, "EdDDir")->setText("/somewhere/else");
        Component<QLineEdit>(f, "EdProxyPort")->setText("8080");
        Component<QPushButton>(f, "Button5")->click();
      });
      w->Preferences1Click();
      ExpectNoSurprises(a);
    }
    QCOMPARE(w->State().Prefs.DownloadDir, before.DownloadDir);
    // OK writes the preferences to disk at once, as the end of this test shows, so Cancel is
    // checked against the file as well as against the state.
    QCOMPARE(ReadAll(prefs_path_), file_before);

    ModalAnswerer a;
    a.Then([](QWidget* m) {
      auto* f = qobject_cast<TFOption*>(m);
      QVERIFY(f != nullptr);
      QCOMPARE(Component<QTabWidget>(f, "PageControl1")->currentWidget(), Component<QWidget>(f, "TabSheet1"));
      QVERIFY(!Component<QGroupBox>(f, "CBProxy")->isChecked());
      // A checkable QGroupBox disables the widgets inside it while it is off, and Space on the box
      // switches it, as a keyboard user would.
      QVERIFY(!Component<QLineEdit>(f, "EdProxyAdd")->isEnabled() && !Component<QLineEdit>(f, "EdProxyPort")->isEnabled());
      QTest::keyClick(Component<QGroupBox>(f, "CBProxy"), Qt::Key_Space);
      QVERIFY(Component<QLineEdit>(f, "EdProxyAdd")->isEnabled() && Component<QLineEdit>(f, "EdProxyPort")->isEnabled());
      QCOMPARE(Component<QLineEdit>(f, "EdPass")->echoMode(), QLineEdit::Password);
      Component<QLineEdit>(f, "EdDDir")->setText(QString(250, 'd'));
      Component<QLineEdit>(f, "EdWebBrowser")->setText("/usr/bin/true");
      // The number boxes take free text: "abc" is stored as 0, "7 tries" as its leading 7, and the
      // port 70000 as 65535, the most a uint16_t holds.
      Component<QLineEdit>(f, "EdMinDisk")->setText("abc");
      Component<QLineEdit>(f, "EdMaxRe")->setText("7 tries");
      Component<QLineEdit>(f, "EdProxyAdd")->setText("proxy.example");
      Component<QLineEdit>(f, "EdProxyPort")->setText("70000");
      Component<QLineEdit>(f, "EdUser")->setText("me");
      Component<QLineEdit>(f, "EdPass")->setText("secret pass");
      Component<QCheckBox>(f, "CBAbout")->setChecked(false);
      Shoot(f, "options-general");
      Component<QTabWidget>(f, "PageControl1")->setCurrentWidget(Component<QWidget>(f, "TabSheet2"));
      Shoot(f, "options-advanced");
      QTest::keyClick(Component<QGroupBox>(f, "CBProxy"), Qt::Key_Space);  // off again: greyed, texts kept
      QVERIFY(!Component<QLineEdit>(f, "EdProxyAdd")->isEnabled());
      Component<QPushButton>(f, "Button4")->click();
    });
    w->Preferences1Click();
    ExpectNoSurprises(a);
    const Preferences& now = w->State().Prefs;
    QCOMPARE(now.DownloadDir, std::string(199, 'd'));
    QCOMPARE(now.WebBrowser, std::string("/usr/bin/true"));
    QCOMPARE(now.MinDiskSpace, uint16_t{0});
    QCOMPARE(now.MaxRetries, uint16_t{7});
    QCOMPARE(now.ProxyAddress, std::string("proxy.example"));
    QCOMPARE(now.ProxyPort, uint16_t{65535});  // held to the field, not wrapped to 4464
    // The proxy was switched off before OK, yet its address and port are stored all the same, so
    // switching it on later does not mean typing them again.
    QCOMPARE(now.UseProxy, uint8_t{0});
    QCOMPARE(now.HttpUser, std::string("me"));
    QCOMPARE(now.HttpPassword, std::string("secret pass"));
    QCOMPARE(now.ShowAbout, uint8_t{0});
    // The file already holds the new values, without the plain password.
    Preferences on_disk;
    // The defaults are filled in before reading, so a value that the file lacked would show up as
    // its default and could not pass for the one typed.
    SetPreferenceDefaults(on_disk);
    QVERIFY(ReadPreferencesFile(on_disk, prefs_path_.toStdString()));
    QCOMPARE(on_disk.ProxyPort, uint16_t{65535});
    QCOMPARE(on_disk.DownloadDir, now.DownloadDir);
    // Searches the raw bytes of the file, so the password would be found wherever in the file it
    // stood in plain text.
    QVERIFY(!ReadAll(prefs_path_).contains("secret pass"));
  }

  void OptionsBrowserButtons() {
    auto w = Start();
    QDir().mkpath(home_.path() + "/config");
    QDir().mkpath(home_.path() + "/data/applications");
    // Sets up a desktop with a default browser of its own: mimeapps.list names orvdetect.desktop
    // for http addresses, and the Exec line of that file names the program. Detection must follow
    // both steps and drop the "%u" argument.
    QVERIFY(WriteAll(home_.path() + "/config/mimeapps.list", "[Default Applications]\nx-scheme-handler/http=orvdetect.desktop\n"));
    QVERIFY(WriteAll(home_.path() + "/data/applications/orvdetect.desktop",
                     "[Desktop Entry]\nType=Application\nName=D\nExec=/opt/detected/browser %u\n"));
    const QString chosen = home_.path() + "/chosen-browser";
    QVERIFY(WriteAll(chosen, "#!/bin/sh\n"));
    ModalAnswerer a;
    QString detected;
    a.Then([&](QWidget* m) {
      auto* f = qobject_cast<TFOption*>(m);
      QVERIFY(f != nullptr);
      // Text is put into the box first, so the check on `detected` shows that detection replaces
      // what was typed.
      Component<QLineEdit>(f, "EdWebBrowser")->setText("typed");
      f->BDetectClick();
      detected = Component<QLineEdit>(f, "EdWebBrowser")->text();
      // The browse dialog answers from inside this handler's command.
      QTimer::singleShot(0, f, [f] { f->BGetBrowserClick(); Component<QPushButton>(f, "Button4")->click(); });
    });
    a.ThenFile(chosen);
    w->Preferences1Click();
    QVERIFY(a.Wait());
    ExpectNoSurprises(a);
    QCOMPARE(detected, QStringLiteral("/opt/detected/browser"));
    QCOMPARE(Q(w->State().Prefs.WebBrowser), chosen);
    // The home directory is shared, so the made-up default browser is taken away again before
    // later tests start a browser.
    QFile::remove(home_.path() + "/config/mimeapps.list");
  }

  void OptionsEditThePerUserSettings() {
    auto w = Start();
    ModalAnswerer a;
    a.Then([](QWidget* m) {
      auto* f = qobject_cast<TFOption*>(m);
      QVERIFY(f != nullptr);
      auto* ca = f->findChild<QLineEdit*>("EdCaFile");
      auto* insecure = f->findChild<QCheckBox*>("CBInsecure");
      QVERIFY(ca != nullptr && insecure != nullptr);
      QVERIFY(ca->text().isEmpty() && !insecure->isChecked());
      QVERIFY(!insecure->toolTip().isEmpty());
      // A name the file cannot hold keeps the dialog open on the Advanced
      // page; the message is answered from inside the queued command.
      ca->setText(QString::fromUtf8("/etc/caf\xc3\xa9.pem"));
      // The first OK is refused: a message is shown and the dialog stays open, as the path holds a
      // character outside ASCII. The second OK, with a plain path and the box ticked, closes it
      // and stores both.
      QTimer::singleShot(0, f, [f, ca, insecure] {
        Component<QPushButton>(f, "Button4")->click();
        QVERIFY(f->isVisible());
        // The dialog opens on TabSheet1. A refused value brings its own page to the front, so that
        // the user sees the box to correct.
        QCOMPARE(Component<QTabWidget>(f, "PageControl1")->currentWidget(), Component<QWidget>(f, "TabSheet2"));
        ca->setText("/etc/extra-ca.pem");
        QTest::mouseClick(insecure, Qt::LeftButton);
        Component<QPushButton>(f, "Button4")->click();
      });
    });
    a.ThenMessage(QMessageBox::Ok);
    w->Preferences1Click();
    QVERIFY(a.Wait());
    ExpectNoSurprises(a);
    QCOMPARE(a.Messages().size(), std::size_t{1});
    QCOMPARE(w->State().Prefs.Settings.CaFile, std::string("/etc/extra-ca.pem"));
    QVERIFY(w->State().Prefs.Settings.AcceptInvalidCerts);
    Preferences on_disk;
    SetPreferenceDefaults(on_disk);
    QVERIFY(ReadPreferencesFile(on_disk, prefs_path_.toStdString()));
    QCOMPARE(on_disk.Settings, w->State().Prefs.Settings);
  }

  void LocalOptionsEditTheProjectOptions_data() {
    QTest::addColumn<bool>("ok");
    QTest::newRow("OK") << true;
    QTest::newRow("Cancel") << false;
  }
  void LocalOptionsEditTheProjectOptions() {
    QFETCH(bool, ok);
    auto project = NewProject();
    project->Options.KeepAlive = false;
    // An option that has no row in the table is kept in `Unknown`. The dialog has no control for
    // it and must pass it through unchanged, after OK as well as after Cancel.
    project->Options.Unknown = {{"x-later", "7"}};
    TFLocal form;
    QTimer::singleShot(0, &form, [&] {
      // Every option has its control, named from the table, with its help as tip.
      for (const OptionInfo& row : ProjectOptionTable()) {
        // The name of each control comes from the option table, so a new row in the table fails
        // here until the dialog has a control of that name with a tip.
        QWidget* c = form.findChild<QWidget*>(Q(std::string(row.control)));
        QVERIFY2(c != nullptr && !c->toolTip().isEmpty(), row.control.data());
      }
      QVERIFY(form.findChild<QCheckBox*>("CBHttps")->isChecked());
      QVERIFY(!form.findChild<QCheckBox*>("CBKeepAlive")->isChecked());
      QCOMPARE(form.findChild<QLineEdit*>("EdConnections")->text(), QStringLiteral("6"));
      // click() switches a box over: Robots starts on by default and goes off, while KeepAlive was
      // turned off above and goes on.
      form.findChild<QCheckBox*>("CBRobots")->click();
      form.findChild<QCheckBox*>("CBKeepAlive")->click();
      form.findChild<QLineEdit*>("EdConnections")->setText("99");  // held to 32
      form.findChild<QLineEdit*>("EdDelay")->setText("250");
      (ok ? Component<QPushButton>(&form, "Button4") : Component<QPushButton>(&form, "Button5"))->click();
    });
    QCOMPARE(form.Execute(*project, "Local Options", 1206), ok);
    // Starts from the defaults and repeats the two values set above, which is what Cancel must
    // leave. The four changes made in the dialog are added for OK only.
    ProjectOptions want;
    want.KeepAlive = false;
    want.Unknown = {{"x-later", "7"}};
    if (ok) {
      want.Robots = false;
      want.KeepAlive = true;
      want.Connections = 32;
      want.DelayMs = 250;
    }
    for (const OptionInfo& row : ProjectOptionTable()) {
      // Compared as "name=value" texts, so a failure prints the option concerned and not just two
      // differing values.
      QCOMPARE(Q(std::string(row.name) + "=" + ProjectOptionValue(project->Options, row.name)),
               Q(std::string(row.name) + "=" + ProjectOptionValue(want, row.name)));
    }
    QVERIFY(project->Options.Unknown == want.Unknown);
  }

  void LocalOptionsCopyBackOnlyOnOk_data() {
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("ups");
    QTest::addColumn<QString>("typed");  // replaces the arrows' text when set
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("stored");
    QTest::newRow("three up, Cancel") << 10 << 3 << "" << false << "13" << 10;
    QTest::newRow("three up, OK") << 10 << 3 << "" << true << "13" << 13;
    // The arrows stay between 0 and 100, but a typed number may go beyond them up to 32767, the
    // largest int16_t. So 250 is stored as it is, while 99999 stays in the box as typed and is
    // stored as 32767.
    QTest::newRow("up at 100") << 100 << 1 << "" << true << "100" << 100;
    QTest::newRow("down at 0") << 0 << -1 << "" << true << "0" << 0;
    QTest::newRow("typed beyond the arrows") << 10 << 0 << "250" << true << "250" << 250;
    QTest::newRow("typed beyond the field") << 10 << 0 << "99999" << true << "99999" << 32767;
  }
  void LocalOptionsCopyBackOnlyOnOk() {
    QFETCH(int, start);
    QFETCH(int, ups);
    QFETCH(QString, typed);
    QFETCH(bool, ok);
    QFETCH(QString, shown);
    QFETCH(int, stored);
    auto w = Start();
    w->State().CurrentProject->DaysUpdate = static_cast<int16_t>(start);
    ModalAnswerer a;
    QString seen;
    a.Then([&](QWidget* m) {
      auto* f = qobject_cast<TFLocal*>(m);
      QVERIFY(f != nullptr);
      QCOMPARE(f->windowTitle(), QStringLiteral("Local Options"));
      // The sign of `ups` picks the arrow and its size the number of clicks: 3 is three clicks up,
      // from 10 to 13, and -1 is one click down.
      for (int i = 0; i < std::abs(ups); ++i) {
        QTest::mouseClick(ups > 0 ? Component<UpDown>(f, "UpDownDays")->UpButton() : Component<UpDown>(f, "UpDownDays")->DownButton(), Qt::LeftButton);
      }
      if (!typed.isEmpty()) Component<QLineEdit>(f, "EdDaysUpdate")->setText(typed);
      Component<QLineEdit>(f, "EdDesc")->setText("Project words");
      seen = Component<QLineEdit>(f, "EdDaysUpdate")->text();
      // Only one of the data rows takes the picture, so the others do not write over it with other
      // values.
      if (start == 10 && ups == 3 && ok) Shoot(f, "local-options");
      (ok ? Component<QPushButton>(f, "Button4") : Component<QPushButton>(f, "Button5"))->click();
    });
    // A click on the description panel runs the same command.
    w->ShowDescriptionPanel(true);
    QTest::mouseClick(Component<QLabel>(w, "PDesc"), Qt::LeftButton);
    QVERIFY(a.Wait());
    ExpectNoSurprises(a);
    QCOMPARE(seen, shown);
    QCOMPARE(int(w->State().CurrentProject->DaysUpdate), stored);
    // The description changes in every row, so OK is a real change even in the rows where the
    // number of days stays at 100 or 0.
    QCOMPARE(w->State().ProjectModified, ok);
    QCOMPARE(Component<QLabel>(w, "PDesc")->text().contains("Project words"), ok);
  }

  // A text cut to its field keeps whole characters only.
  void CutsTextsAtACharacterBoundary() {
    // The description holds 199 bytes and an "é" takes two of them. After 197 letters one "é"
    // still fits and gives 199; after 198 it would need byte 200, so it is dropped whole and 198
    // remain; after 199 there is no room left.
    const struct {
      int ascii;
      std::size_t want;
    } cases[] = {{197, 199}, {198, 198}, {199, 199}};
    for (const auto& c : cases) {
      auto project = NewProject();
      TFLocal form;
      QTimer::singleShot(0, &form, [&] {
        Component<QLineEdit>(&form, "EdDesc")->setText(QString(c.ascii, 'x') + QString::fromUtf8("\xc3\xa9\xc3\xa9"));
        Component<QPushButton>(&form, "Button4")->click();
      });
      QVERIFY(form.Execute(*project, "Local Options", 1206));
      QVERIFY2(project->Description.size() == c.want, qPrintable(QString::number(c.ascii)));
      // Half a character would be decoded to a replacement sign and encoded to other bytes, so
      // equal bytes after the round trip show that the cut fell between characters.
      QVERIFY(QString::fromUtf8(project->Description.c_str()).toUtf8() == QByteArray(project->Description.c_str()));
    }
  }

  void TogglesGiveBackTheSavedHeights() {
    auto w = Start();
    const int toolbar = Component<QWidget>(w, "BB")->height();
    const int status = Component<QStatusBar>(w, "StatusBar1")->height();
    // Each round switches all three parts over. The bars are hidden and then shown again, so a
    // height lost while hidden would show up; the panel, off at the start, is shown and then
    // hidden again.
    for (int round = 0; round < 2; ++round) {
      Component<QAction>(w, "ViewToolbar1")->trigger();
      Component<QAction>(w, "ViewStatusbar1")->trigger();
      Component<QAction>(w, "ViewDescriptionPanel1")->trigger();
    }
    QApplication::processEvents();
    QCOMPARE(Component<QWidget>(w, "BB")->height(), toolbar);
    QCOMPARE(Component<QStatusBar>(w, "StatusBar1")->height(), status);
    QVERIFY(!Component<QLabel>(w, "PDesc")->isVisible());
    Component<QAction>(w, "ViewDescriptionPanel1")->trigger();
    QApplication::processEvents();
    QCOMPARE(Component<QLabel>(w, "PDesc")->height(), w->DescriptionPanelHeight);
    // A new project has no description, so the panel shows its format text with the wording for
    // "none" in place of "%s".
    QCOMPARE(Component<QLabel>(w, "PDesc")->text(), Q(Text(TextId::kDescriptionFormat)).replace("%s", Q(Text(TextId::kDescriptionNone))));
  }

  void CommandsCarryTheirKeys() {
    auto w = Start();
    // Menu and pop-up items that do the same work carry the same key, such as F6 on
    // EditDescription1 and LocalOptions1, so a key changed on one of them has to be changed on the
    // other too.
    const struct {
      QAction* action;
      QKeySequence key;
    } table[] = {
        {Component<QAction>(w, "Open1"), Qt::Key_F3}, {Component<QAction>(w, "Save1"), Qt::Key_F2}, {Component<QAction>(w, "UpdatePages1"), Qt::Key_F4},
        {Component<QAction>(w, "Download1"), QKeySequence(Qt::SHIFT | Qt::Key_F4)}, {Component<QAction>(w, "ViewPages1"), Qt::Key_F9},
        {Component<QAction>(w, "Exit1"), QKeySequence(Qt::ALT | Qt::Key_F4)}, {Component<QAction>(w, "EditDescription1"), Qt::Key_F6},
        {Component<QAction>(w, "AddEntry1"), Qt::Key_Insert}, {Component<QAction>(w, "EditEntry1"), Qt::Key_F5}, {Component<QAction>(w, "DeleteEntry1"), Qt::Key_Delete},
        {Component<QAction>(w, "Preferences1"), QKeySequence(Qt::CTRL | Qt::Key_O)}, {Component<QAction>(w, "Index1"), Qt::Key_F1},
        {Component<QAction>(w, "About1"), QKeySequence(Qt::CTRL | Qt::Key_A)}, {Component<QAction>(w, "LocalOptions1"), Qt::Key_F6},
        {Component<QAction>(w, "AddEntry2"), Qt::Key_Insert}, {Component<QAction>(w, "EditEntry2"), Qt::Key_F5}, {Component<QAction>(w, "DeleteEntry2"), Qt::Key_Delete},
    };
    for (const auto& row : table) QVERIFY2(row.action->shortcut() == row.key, qPrintable(row.action->objectName()));
    // A real key press reaches its command: Ins opens the entry editor.
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    List(w)->setFocus();
    ModalAnswerer a;
    QString caption;
    ThenEntry(a, nullptr, false, &caption);
    // Both AddEntry1 and AddEntry2 carry Insert. Qt calls a key ambiguous, and triggers neither
    // action, when two active shortcuts of one window claim it. Comparing the keys as above cannot
    // show that; a real press does.
    QTest::keyClick(List(w), Qt::Key_Insert);
    QVERIFY(a.Wait());
    QCOMPARE(caption, QStringLiteral("Add Entry"));
  }

  // --- clipboard scan -------------------------------------------------------------

  void ScansTextForAddresses_data() {
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<int>("current");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("want");  // every address afterwards, in list order
    QTest::addColumn<bool>("nothing_new");
    const QStringList none;
    QTest::newRow("full stop and line end") << none << 0 << "see http://a.example/x.\nnext" << QStringList{"http://a.example/x"} << false;
    // An ending "/" makes no difference when addresses are compared, so the second one counts as a
    // repeat and the form found first is kept.
    QTest::newRow("twice, with and without /") << none << 0 << "http://b.example/ and http://b.example"
                                               << QStringList{"http://b.example/"} << false;
    // Upper and lower case are not told apart when looking for repeats, and that goes for the path
    // as well as the host: /P is taken to be the /p already listed.
    QTest::newRow("differs only in case") << QStringList{"http://C.example/p"} << 0 << "http://c.example/P"
                                          << QStringList{"http://C.example/p"} << true;
    QTest::newRow("capital scheme") << none << 0 << "HTTP://d.example/ Http://d.example/" << none << true;
    QTest::newRow("angle brackets and quotes") << none << 0 << "<http://e.example/a> \"http://f.example/\""
                                               << QStringList{"http://e.example/a", "http://f.example/"} << false;
    QTest::newRow("two, one blank apart") << none << 0 << "http://g.example/1 http://g.example/2"
                                          << QStringList{"http://g.example/1", "http://g.example/2"} << false;
    QTest::newRow("text ends with the address") << none << 0 << "x http://h.example/end" << QStringList{"http://h.example/end"} << false;
    // Closing marks are stripped one after another from the end, here "!", "," and ")", until a
    // character that may end an address is reached.
    QTest::newRow("punctuation after it") << none << 0 << "(http://i.example/a),!" << QStringList{"http://i.example/a"} << false;
    QTest::newRow("a final slash stays") << none << 0 << "http://j.example/dir/." << QStringList{"http://j.example/dir/"} << false;
    // The first text has nothing after the slashes, and in the second the quote ends the address
    // at once. Both are left without a host and are passed over.
    QTest::newRow("no host") << none << 0 << "http:// http://\"" << none << true;
    // This address has 617 characters. The scan drops it whole, whereas the entry editor cuts a
    // typed address to 199; a shortened link would lead to another page.
    QTest::newRow("too long for an entry") << none << 0 << "http://k.example/" + QString(600, 'k') << none << true;
    QTest::newRow("after the current entry") << QStringList{"http://1/", "http://2/", "http://3/"} << 1
                                             << "http://n1.example/ http://n2.example/"
                                             << QStringList{"http://1/", "http://2/", "http://n1.example/", "http://n2.example/", "http://3/"} << false;
  }
  void ScansTextForAddresses() {
    QFETCH(QStringList, existing);
    QFETCH(int, current);
    QFETCH(QString, text);
    QFETCH(QStringList, want);
    QFETCH(bool, nothing_new);
    auto w = Start();
    for (const QString& u : existing) AddModelEntry(*w, u.toStdString());
    // The scan inserts behind the current entry, and AddModelEntry changes which one that is, so
    // the index is set after the entries are in. The list is refreshed after that, so that the
    // selected row agrees with it.
    w->State().CurrentProject->CurrentEntry = static_cast<uint16_t>(current);
    w->State().ProjectModified = false;
    w->RefreshEntryList(*w->State().CurrentProject);
    ModalAnswerer a;
    if (nothing_new) a.ThenMessage(QMessageBox::Ok);
    w->ScanTextForUrls(text.toStdString());
    ExpectNoSurprises(a);
    QCOMPARE(Urls(*w), want);
    QCOMPARE(Rows(*w), ProjectRows(*w));
    // The project counts as modified exactly when the scan added something.
    QCOMPARE(w->State().ProjectModified, !nothing_new);
    if (nothing_new) QCOMPARE(a.Messages(), std::vector<std::string>{Text(TextId::kMsgNoNewAddress)});
    // Each address added becomes the current entry and the next goes behind it: n1 lands at index
    // 2, n2 at 3, and 3 is what remains. If the current entry stayed at 1, the two would end up in
    // reverse order.
    if (current == 1) QCOMPARE(w->State().CurrentProject->CurrentEntry, uint16_t{3});
  }

  // With the project's https option "https://" in any case starts an address
  // too; without it such text holds no address.
  void ScansHttpsAddressesWithTheOption() {
    struct Case {
      bool https;
      const char* text;
      QStringList want;
    };
    const Case cases[] = {
        {true, "see https://s.example/a. or HTTPS://T.example/, then http://u.example/",
         {"https://s.example/a", "HTTPS://T.example/", "http://u.example/"}},
        {false, "see https://s.example/a.", {}},
    };
    for (const Case& c : cases) {
      auto w = Start();
      w->State().CurrentProject->Options.Https = c.https;
      ModalAnswerer a;
      if (c.want.isEmpty()) a.ThenMessage(QMessageBox::Ok);
      w->ScanTextForUrls(c.text);
      ExpectNoSurprises(a);
      QCOMPARE(Urls(*w), c.want);
    }
  }

  void ScansTheClipboard() {
    auto w = Start();
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(QString::fromUtf8("Links: http://clip.example/caf\xc3\xa9 and http://clip.example/two."));
    Component<QAction>(w, "ScanURLfromClipboard2")->trigger();
    // The "é" ends the first address, leaving "caf", as bytes outside ASCII are not taken into an
    // address. The full stop behind "two" is dropped.
    QCOMPARE(Urls(*w), (QStringList{"http://clip.example/caf", "http://clip.example/two"}));
    // The clipboard takes ownership of the object in setMimeData, so it is not deleted here.
    auto* picture = new QMimeData;
    picture->setImageData(QImage(4, 4, QImage::Format_RGB32));
    clipboard->setMimeData(picture);
    ModalAnswerer a;
    a.ThenMessage(QMessageBox::Ok);
    // The scan can be started from two separate actions and this test uses one for each half.
    // Their names differ in the case of the "c" in "clipboard" as well as in the digit.
    Component<QAction>(w, "ScanURLfromclipboard1")->trigger();
    ExpectNoSurprises(a);
    QCOMPARE(a.Messages(), std::vector<std::string>{Text(TextId::kMsgClipboardNoText)});
    QCOMPARE(Urls(*w).size(), 2);
  }

  // --- browser and help -----------------------------------------------------------

  void ViewPagesStartsTheBrowserOnTheStartPage() {
    QTemporaryDir dir;
    // A script takes the browser's place and writes down how many arguments it got and what they
    // were. It writes to record.tmp and then renames it, so the waiting test never finds a
    // half-written record.txt.
    const QString recorder = dir.path() + "/browser";
    QVERIFY(WriteAll(recorder, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$(dirname \"$0\")/record.tmp\"\n"
                               "mv \"$(dirname \"$0\")/record.tmp\" \"$(dirname \"$0\")/record.txt\"\n"));
    QFile(recorder).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // This name and "site one" below hold a blank on purpose: a path split at its blanks would
    // reach the browser as several arguments, and the recorded count would not be 1.
    const QString downloads = dir.path() + "/my copies";
    WritePrefs([&](Preferences& p) {
      p.WebBrowser = recorder.toStdString();
      p.DownloadDir = downloads.toStdString();
    });
    auto w = Start();
    w->State().CurrentProjectPath = (dir.path() + "/site one.ORV").toStdString();
    Component<QToolButton>(w, "SpeedButton1")->click();
    QElapsedTimer clock;
    // The browser is a process of its own and the click does not wait for it, so the record is
    // looked for every 20 ms for up to five seconds.
    clock.start();
    while (!QFile::exists(dir.path() + "/record.txt") && clock.elapsed() < 5000) QTest::qWait(20);
    // The project file "site one.ORV" gives the copy's folder "site one" below the download
    // directory, and main.htm in it is the start page.
    QCOMPARE(QString::fromUtf8(ReadAll(dir.path() + "/record.txt")), "1\n" + downloads + "/site one/main.htm\n");

    // A preferred browser that cannot be started is named before the
    // desktop's is tried; when that fails too, the home page commands say so.
    w->State().Prefs.WebBrowser = "/nonexistent/browser";
    // With PATH naming a directory that has no programs, the desktop's launcher cannot be found
    // either, so both ways of opening the page fail.
    qputenv("PATH", (dir.path() + "/empty").toUtf8());
    ModalAnswerer a;
    // Two commands with two messages each: first that the preferred browser did not start, then
    // that the page could not be opened.
    for (int i = 0; i < 4; ++i) a.ThenMessage(QMessageBox::Ok);
    w->Programhomepage1Click();
    w->Companyhomepage1Click();
    // Put back before any of the checks below, because a failing QCOMPARE leaves the function at
    // once and later tests would be left without a usable PATH.
    qputenv("PATH", QByteArray("/usr/bin:/bin"));
    ExpectNoSurprises(a);
    const std::string preferred =
        "The preferred web browser\n/nonexistent/browser\ncould not be started. The desktop's web browser is used instead.";
    QCOMPARE(a.Messages(), (std::vector<std::string>{preferred, Text(TextId::kMsgProgramPageFailed), preferred,
                                                     Text(TextId::kMsgCompanyPageFailed)}));
    QCOMPARE(a.Captions()[1], Text(TextId::kHomePageCaption));
  }

  void HelpCommandsOpenTheirPages() {
    auto w = Start();
    Component<QAction>(w, "Index1")->trigger();
    QVERIFY(CurrentHelpBrowser() != nullptr);
    QCOMPARE(CurrentHelpBrowser()->source().toString(), QStringLiteral("qrc:/help/index.html"));
    Shoot(CurrentHelpBrowser()->window(), "help-index");
    // It opens beside the main window, not at the screen's corner.
    QWidget* help = CurrentHelpBrowser()->window();
    QCOMPARE(help->pos(), BesideOwner(w->frameGeometry(), help->frameGeometry().size(), w->screen()));
    // The comparison above would hold even if the placing function itself returned the corner of
    // the screen, so that result is ruled out separately.
    QVERIFY(help->pos() != QPoint(0, 0));
    Component<QAction>(w, "HelponHelp1")->trigger();
    QCOMPARE(CurrentHelpBrowser()->source().toString(), QStringLiteral("qrc:/help/helponhelp.html"));
    // F1 in the entry editor: the topic of Add Entry.
    ModalAnswerer a;
    QString source;
    a.Then([&](QWidget* m) {
      QTest::keyClick(Component<QLineEdit>(m, "EdURL"), Qt::Key_F1);
      // Read while the editor is still open, since the help window has to come up even though a
      // modal dialog is running.
      source = CurrentHelpBrowser() != nullptr ? CurrentHelpBrowser()->source().toString() : QString();
      Component<QPushButton>(m, "Button5")->click();
    });
    w->AddEntry1Click();
    ExpectNoSurprises(a);
    QCOMPARE(source, QStringLiteral("qrc:/help/topic1201.html"));
    // F1 while a menu is open: the topic of the main window's commands.
    w->activateWindow();
    // popup() returns at once, where exec() would wait until the menu closes, so the test can go
    // on and press keys. An open menu receives the keys itself, which is why F1 is sent to the
    // menu and not to the window.
    Component<QMenu>(w, "File1")->popup(w->mapToGlobal(QPoint(10, 10)));
    QVERIFY(QTest::qWaitForWindowExposed(Component<QMenu>(w, "File1")));
    QTest::keyClick(Component<QMenu>(w, "File1"), Qt::Key_F1);
    QCOMPARE(CurrentHelpBrowser()->source().toString(), QStringLiteral("qrc:/help/topic10.html"));
    Component<QMenu>(w, "File1")->close();
    // Escape closes the help window.
    QPointer<QWidget> window = CurrentHelpBrowser()->window();
    QTest::keyClick(CurrentHelpBrowser(), Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(window.isNull() || !window->isVisible(), 2000);
  }

  // Each pop-up item runs its main-menu twin.
  void PopupItemsRunTheirCommands() {
    auto w = Start();
    AddModelEntry(*w, "http://p/");
    w->RefreshEntryList(*w->State().CurrentProject);
    const struct {
      QAction* item;
      const char* form;
    } table[] = {{Component<QAction>(w, "LocalOptions1"), "TFLocal"}, {Component<QAction>(w, "AddEntry2"), "TFEntry"}, {Component<QAction>(w, "EditEntry2"), "TFEntry"}};
    for (const auto& row : table) {
      // Selected anew in each round, because the edit command works on the selected row and would
      // otherwise only show a message.
      SelectRow(*w, 0);
      ModalAnswerer a;
      QString seen;
      a.Then([&](QWidget* m) {
        seen = m->objectName();
        // Cancels through the common base class, so one handler serves both kinds of form without
        // knowing their buttons.
        static_cast<QDialog*>(m)->reject();
      });
      row.item->trigger();
      ExpectNoSurprises(a);
      QCOMPARE(seen, QString::fromLatin1(row.form));
    }
    SelectRow(*w, 0);
    // Deleting opens no dialog, so this item is tested apart from the table, by what it does to
    // the entries and rows.
    Component<QAction>(w, "DeleteEntry2")->trigger();
    QCOMPARE(ListCount(w->State().CurrentProject->Entries), 0);
    QCOMPARE(List(w)->topLevelItemCount(), 0);
  }

  // --- a real run -----------------------------------------------------------------

  void DownloadRunCancelAnsweredNoThenYes() {
    using orv::test::HttpReply;
    using orv::test::ScriptedServer;
    using orv::test::ServerScript;
    // The start page trickles in, so the run is still busy when Cancel comes
    // (slowly enough that the socket waits, and so pumps, between bytes).
    const std::string body = "<html><body>" + std::string(200, 'x') + "</body></html>";
    ServerScript slow{HttpReply("HTTP/1.0 200 OK", {"Content-Type: text/html"}, body)};
    // The page has 226 bytes, so at 40 ms for each byte it takes about nine seconds. The two
    // cancels come after some 300 ms and another 200 ms, well before the page is complete.
    slow.byte_delay_ms = 40;
    ScriptedServer server({slow});
    QVERIFY(server.ok());
    QTemporaryDir dir;
    WritePrefs([&](Preferences& p) { p.DownloadDir = (dir.path() + "/dl").toStdString(); });
    auto w = Start();
    AddModelEntry(*w, server.Address("/start.htm"));
    w->RefreshEntryList(*w->State().CurrentProject);
    w->State().CurrentProjectPath = (dir.path() + "/run.ORV").toStdString();

    ModalAnswerer a;
    GaugeDialog* dialog = nullptr;
    bool owner_disabled = false;
    a.Then([&](QWidget* m) {
      dialog = qobject_cast<GaugeDialog*>(m);
      QVERIFY2(dialog != nullptr, qPrintable(m->objectName() + " " + m->windowTitle() + " " +
                                             (qobject_cast<QMessageBox*>(m) ? qobject_cast<QMessageBox*>(m)->text() : QString())));
      // Noted from inside the run: the main window must be disabled while the progress dialog is
      // up, so that no second command can start, and enabled again afterwards.
      owner_disabled = !w->isEnabled();
      QTimer::singleShot(300, dialog, [&] {
        Shoot(dialog, "progress");
        QTest::mouseClick(dialog->CancelButton(), Qt::LeftButton);
      });
    });
    a.Then([&](QWidget* m) {
      auto* box = qobject_cast<QMessageBox*>(m);
      QVERIFY(box != nullptr);
      QCOMPARE(box->text(), Q(Text(TextId::kMsgCancelQuestion)));
      QVERIFY(dialog->isVisible());
      // No lets the run go on with its dialog still open. The second try uses Escape, which has to
      // count as Cancel and bring the same question again.
      box->button(QMessageBox::No)->click();
      // Still running: cancel again, and this time mean it.
      QTimer::singleShot(200, dialog, [&] { QTest::keyClick(dialog, Qt::Key_Escape); });
    });
    a.ThenMessage(QMessageBox::Yes);
    a.ThenMessage(QMessageBox::Ok);  // the summary
    w->Download1Click();
    QVERIFY(a.Wait(30000));
    ExpectNoSurprises(a);
    QVERIFY(owner_disabled);
    QVERIFY(w->isEnabled());
    // The question came up twice but is listed once: the first time it was answered by a handler
    // of its own, and the list holds the boxes answered through ThenMessage. The second entry is
    // the summary.
    QCOMPARE(a.Messages().size(), std::size_t{2});
    QCOMPARE(a.Messages()[0], Text(TextId::kMsgCancelQuestion));
    const std::string summary = Text(TextId::kMsgSummary);
    // The summary holds a count in place of its "%d", so only the fixed words before the first '%'
    // are compared.
    QCOMPARE(a.Messages()[1].substr(0, summary.find('%')), summary.substr(0, summary.find('%')));
    // A cancelled run still writes its index page, so what was copied before the stop can be
    // reached, but a page that was cut off is not kept under its own name.
    QVERIFY(QFile::exists(dir.path() + "/dl/run/main.htm"));
    QVERIFY(!QFile::exists(dir.path() + "/dl/run/start.htm"));  // cut off: not stored
  }

  // A run may complete an entry's address; the rows keep what they showed
  // until the list is rebuilt, and the project counts as unchanged.
  void RunLeavesRowsAndModifiedFlagAlone() {
    using orv::test::HttpReply;
    using orv::test::ScriptedServer;
    using orv::test::ServerScript;
    ScriptedServer server({ServerScript{HttpReply("HTTP/1.0 200 OK", {"Content-Type: text/html"}, "<p>hi</p>")}});
    QVERIFY(server.ok());
    QTemporaryDir dir;
    WritePrefs([&](Preferences& p) { p.DownloadDir = (dir.path() + "/dl").toStdString(); });
    auto w = Start();
    const std::string bare = "127.0.0.1:" + std::to_string(server.port()) + "/a.htm";
    AddModelEntry(*w, bare);
    w->RefreshEntryList(*w->State().CurrentProject);
    w->State().CurrentProjectPath = (dir.path() + "/bare.ORV").toStdString();
    // AddModelEntry set the flag, so it is cleared here; otherwise the check after the run could
    // not tell whether the run had set it.
    w->State().ProjectModified = false;
    ModalAnswerer a;
    a.PassOver("DLG_ORVPROC");  // the progress dialog runs by itself
    a.ThenMessage(QMessageBox::Ok);
    Component<QAction>(w, "UpdatePages1")->trigger();
    QVERIFY(a.Wait(30000));
    ExpectNoSurprises(a);
    QCOMPARE(Urls(*w), QStringList{"http://" + Q(bare)});
    QCOMPARE(List(w)->topLevelItem(0)->text(2), Q(bare));
    QVERIFY(!w->State().ProjectModified);
    QCOMPARE(Q(w->State().CurrentProjectPath), dir.path() + "/bare.ORV");
  }

  // The summary gains the run's report while the project keeps one (its
  // offline-links option), and "Open Report" opens the copy's report page in
  // the browser; without the option the summary is the count alone.
  void RunSummaryCarriesTheReport() {
    using orv::test::HttpReply;
    using orv::test::ScriptedServer;
    using orv::test::ServerScript;
    QTemporaryDir dir;
    const QString recorder = dir.path() + "/browser";
    QVERIFY(WriteAll(recorder, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/record.tmp\"\n"
                               "mv \"$(dirname \"$0\")/record.tmp\" \"$(dirname \"$0\")/record.txt\"\n"));
    QFile(recorder).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    for (const bool offline_links : {true, false}) {
      qInfo("offline-links %s", offline_links ? "on" : "off");
      ScriptedServer server({ServerScript{HttpReply("HTTP/1.0 200 OK", {"Content-Type: text/html"}, "<p>hi</p>")}});
      QVERIFY(server.ok());
      // Each pass gets its own download directory, so the report written with the option on is not
      // lying around in the pass with it off.
      const QString downloads = dir.path() + (offline_links ? "/dl-on" : "/dl-off");
      WritePrefs([&](Preferences& p) {
        p.DownloadDir = downloads.toStdString();
        p.WebBrowser = recorder.toStdString();
      });
      auto w = Start();
      AddModelEntry(*w, server.Address("/a.htm"));
      w->State().CurrentProject->Options.OfflineLinks = offline_links;
      w->State().CurrentProjectPath = (dir.path() + "/sum.ORV").toStdString();
      if (!offline_links) {
        // A report page an earlier run left is not offered.
        QVERIFY(QDir().mkpath(downloads + "/sum"));
        QVERIFY(WriteAll(downloads + "/sum/report.htm", "<p>old</p>"));
      }
      // Removes the record of an earlier pass, so that the wait below can end only on what this
      // run's browser wrote.
      QFile::remove(dir.path() + "/record.txt");
      ModalAnswerer a;
      a.PassOver("DLG_ORVPROC");
      bool had_button = false;
      QString text;
      a.Then([&](QWidget* m) {
        auto* box = qobject_cast<QMessageBox*>(m);
        if (box == nullptr) {
          // Closes a window of another kind so that the run can come to its end; `text` then stays
          // empty and the checks below fail instead of the test hanging.
          m->close();
          return;
        }
        text = box->text();
        // The button is looked up by its object name and not by its label, so a change of wording
        // does not break the test. It exists only when there is a report to open.
        auto* open = box->findChild<QPushButton*>(QStringLiteral("OpenReport"));
        had_button = open != nullptr;
        (open != nullptr ? open : box->button(QMessageBox::Ok))->click();
      });
      w->Download1Click();
      QVERIFY(a.Wait(30000));
      ExpectNoSurprises(a);
      const QString summary = Q(Text(TextId::kMsgSummary)).replace("%d", "1");
      if (offline_links) {
        // One page was fetched for the first time, so the report counts one stored, none unchanged
        // and none failed. Only the beginning is compared, which leaves room for more text after
        // it.
        QVERIFY2(text.startsWith(summary + "\n\nstored: 1\nunchanged: 0\nfailed: 0"), qPrintable(text));
        QVERIFY(had_button);
        QElapsedTimer clock;
        clock.start();
        while (!QFile::exists(dir.path() + "/record.txt") && clock.elapsed() < 5000) QTest::qWait(20);
        QCOMPARE(QString::fromUtf8(ReadAll(dir.path() + "/record.txt")), downloads + "/sum/report.htm\n");
      } else {
        QCOMPARE(text, summary);
        QVERIFY(!had_button);
      }
      w->State().ProjectModified = false;
    }
    // Only a regular file counts as the copy's report page.
    const QString copy = dir.path() + "/kinds";
    QVERIFY(QDir().mkpath(copy));
    QCOMPARE(Q(ReportPagePath(copy.toStdString())), QString());
    // The link points at a regular file and is still refused, so the check looks at the link
    // itself and does not follow it.
    QVERIFY(QFile::link(dir.path() + "/browser", copy + "/report.htm"));
    QCOMPARE(Q(ReportPagePath(copy.toStdString())), QString());
    QVERIFY(QFile::remove(copy + "/report.htm"));
    QVERIFY(WriteAll(copy + "/report.htm", "<p>r</p>"));
    QCOMPARE(Q(ReportPagePath(copy.toStdString())), copy + "/report.htm");
  }

  // A run refused because another holds the copy, and a run that cannot
  // store: each says so in the run's message box.
  void RunsThatCannotStoreSaySoInAMessage() {
    using orv::test::HttpReply;
    using orv::test::ScriptedServer;
    using orv::test::ServerScript;
    ScriptedServer server({ServerScript{HttpReply("HTTP/1.0 200 OK", {"Content-Type: text/html"}, "<p>hi</p>")}});
    QVERIFY(server.ok());
    QTemporaryDir dir;
    WritePrefs([&](Preferences& p) { p.DownloadDir = (dir.path() + "/dl").toStdString(); });
    auto w = Start();
    AddModelEntry(*w, server.Address("/a.htm"));
    w->RefreshEntryList(*w->State().CurrentProject);
    w->State().CurrentProjectPath = (dir.path() + "/held.ORV").toStdString();
    const std::string local = (dir.path() + "/dl/held").toStdString();
    // The directory has to exist before it can be locked, because the lock is a file inside it.
    QVERIFY(QDir().mkpath(Q(local)));
    {
      // `other` holds the lock for as long as this block lasts. The second half of the test needs
      // the copy free again, so the lock must not move to the outer scope.
      FileLock other;
      FileFailure failure;
      QVERIFY(LockCopyDir(local, &other, &failure) == LockStatus::kLocked);
      ModalAnswerer a;
      // A single message is expected: a refused run shows no progress dialog and no summary.
      a.ThenMessage(QMessageBox::Ok);
      w->Download1Click();
      QVERIFY(a.Wait(10000));
      ExpectNoSurprises(a);
      QCOMPARE(a.Messages().size(), std::size_t{1});
      QVERIFY(a.Messages()[0].find("Another run is copying into '" + local + "'") != std::string::npos);
      // Hidden files are listed as well, to show that the refused run left nothing behind but the
      // lock file that was already there.
      QCOMPARE(QDir(Q(local)).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{".orvale.lock"});
    }
    // The index page cannot replace a directory under its name.
    QVERIFY(QDir().mkpath(Q(local + "/main.htm")));
    ModalAnswerer a;
    a.PassOver("DLG_ORVPROC");
    a.ThenMessage(QMessageBox::Ok);
    a.ThenMessage(QMessageBox::Ok);  // the summary
    w->Download1Click();
    QVERIFY(a.Wait(30000));
    ExpectNoSurprises(a);
    // The failure to store comes first, with the full path and the system's reason. The run then
    // still ends with its summary.
    QCOMPARE(a.Messages().size(), std::size_t{2});
    QVERIFY(a.Messages()[0].find(local + "/main.htm: Is a directory") != std::string::npos);
  }

 private:
  // Writes quiet preferences: no About box, no last project and no preferred browser, so a window
  // starts without a question. `change` runs last and can override any of these. The flag makes
  // the next Start() use this file as it is.
  void WritePrefs(const std::function<void(Preferences&)>& change = nullptr) {
    Preferences p;
    SetPreferenceDefaults(p);
    p.ShowAbout = 0;
    p.LastProject.clear();
    p.WebBrowser.clear();
    if (change) change(p);
    QVERIFY(WritePreferencesFile(p, prefs_path_.toStdString()));
    prefs_written_ = true;
  }

  // A shown main window with the first activation handled. Writes default
  // preferences first unless the test wrote its own.
  std::unique_ptr<TFMain> Start() {
    if (!prefs_written_) WritePrefs();
    // The mark serves for one start only. The next Start() without a WritePrefs before it writes
    // the defaults again, so settings that one window saved do not reach the next.
    prefs_written_ = false;
    auto w = std::make_unique<TFMain>(prefs_path_.toStdString());
    w->show();
    // The first activation happens in the event loop after show(), and messages about unreadable
    // files come up during it, so answers to them must be queued before Start() is called. After
    // five seconds the window is returned even if it was not activated.
    QElapsedTimer clock;
    clock.start();
    while (w->FirstActivation && clock.elapsed() < 5000) QApplication::processEvents(QEventLoop::AllEvents, 20);
    return w;
  }

  void AddModelEntry(TFMain& w, const std::string& url) {
    Project& p = *w.State().CurrentProject;
    // Makes the last entry current so that the new one goes to the end: with three entries the
    // index is 2 and the new entry gets 3. On an empty list max keeps the index at 0 instead of
    // -1. The rows are not touched, so a test that needs them calls RefreshEntryList.
    p.CurrentEntry = static_cast<uint16_t>(std::max(0, ListCount(p.Entries) - 1));
    AddEntryAfterCurrent(p, NewEntryFromAddress(url));
    w.State().ProjectModified = true;
  }

  // The directory and all that the tests left in it are removed when the test object is destroyed.
  QTemporaryDir home_;
  QString prefs_path_;
  // True from a WritePrefs until the Start() that uses its file; it tells Start() not to write the
  // defaults over it.
  bool prefs_written_ = false;
  HelpKeyFilter help_keys_;
};

// The class with Q_OBJECT is defined in this source file, so the code that moc generates for it
// has to be included below; the build would otherwise lack the class's meta-object, through which
// QtTest finds the slots.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
