// The GUI and the command-line program share their files: a project made in
// one opens in the other, and a run from the GUI gives the same local copy as
// "orvale-cli rebuild" against the fixture site.
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include "app/main_window.h"
#include "app/test_home.h"
#include "app/test_components.h"
#include "base/configured_texts.h"
#include "crawl/download_run.h"
#include "model/program_state.h"
#include "tests/e2e_support.h"
#include "winkit/qt/modal_answerer.h"

using namespace orv;
using orv::test::Component;

class GuiCliTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    QVERIFY(home_.isValid());
    UsePrivateHome(home_.path());
  }

  void RunGivesTheCopyOfTheCommandLine() {
    e2e::Site site;
    if (!site.Start()) {
      if (!site.skipped.empty()) QSKIP(site.skipped.c_str());
      QFAIL("the fixture site did not start");
    }
    const std::string start = site.Address(0, "/index.htm");
    QVERIFY(e2e::WriteProject(site.project_path, {{start, 3}}));
    const test::ChildResult cli = site.Cli({"rebuild", site.project_path});
    QVERIFY2(cli.exit_code == 0, cli.err.c_str());

    // The same project and preferences, copied by the GUI into another directory.
    Preferences prefs = site.prefs;
    prefs.DownloadDir = site.temp.path + "/gui-copy";
    prefs.ShowAbout = 0;
    const std::string prefs_path = site.temp.path + "/gui-prefs.cfg";
    QVERIFY(WritePreferencesFile(prefs, prefs_path));
    TFMain w(prefs_path);
    w.show();
    QTest::qWait(50);
    {
      test::ModalAnswerer a;
      a.ThenFile(QString::fromStdString(site.project_path));
      w.Open1Click();
      QVERIFY(a.Done());
    }
    QCOMPARE(Component<QTreeWidget>(&w, "ListView1")->topLevelItemCount(), 1);
    test::ModalAnswerer a;
    a.PassOver("DLG_ORVPROC");  // runs and closes by itself
    a.ThenMessage(QMessageBox::Ok);
    w.Download1Click();
    QVERIFY(a.Wait(60000));

    const std::string gui_dir = prefs.DownloadDir + "/site";
    const std::vector<std::string> gui_files = test::ListFiles(gui_dir);
    const std::vector<std::string> cli_files = test::ListFiles(site.LocalDir());
    QVERIFY(gui_files.size() > 10);
    QCOMPARE(gui_files, cli_files);
    for (const std::string& name : gui_files) {
      if (name == kMapFileName) continue;  // holds the times of the run
      std::string from_gui, from_cli;
      QVERIFY(test::ReadFile(gui_dir + "/" + name, from_gui));
      QVERIFY(test::ReadFile(site.Local(name), from_cli));
      QVERIFY2(from_gui == from_cli, name.c_str());
    }

    // Update Pages from its toolbar button runs too, over the same copy.
    test::ModalAnswerer update;
    update.PassOver("DLG_ORVPROC");
    update.ThenMessage(QMessageBox::Ok);
    Component<QToolButton>(&w, "BUpdate")->click();
    QVERIFY(update.Wait(60000));
    const std::string summary = ConfiguredText(TextId::kMsgSummary);
    QCOMPARE(update.Messages()[0].substr(0, summary.find('%')), summary.substr(0, summary.find('%')));
    QCOMPARE(test::ListFiles(gui_dir), gui_files);
  }

  void ProjectsMadeInTheGuiOpenInTheCommandLine() {
    e2e::Site site;  // only its temp dir, prefs and command line are used
    site.project_path = site.temp.path + "/made-in-gui.ORV";
    site.prefs_path = site.temp.path + "/prefs.cfg";
    SetPreferenceDefaults(site.prefs);
    site.prefs.ShowAbout = 0;
    QVERIFY(site.WritePrefs());
    {
      TFMain w(site.prefs_path);
      w.show();
      QTest::qWait(50);
      w.ScanTextForUrls("http://one.example/ http://two.example/docs/");
      w.State().CurrentProjectPath = site.project_path;
      QVERIFY(w.Save1Click());
    }
    const test::ChildResult list = site.Cli({"list", site.project_path});
    QVERIFY2(list.exit_code == 0, list.err.c_str());
    QVERIFY(list.out.find("http://one.example/") != std::string::npos);
    QVERIFY(list.out.find("http://two.example/docs/") != std::string::npos);
    QVERIFY(list.out.find("http://one.example/") < list.out.find("http://two.example/docs/"));
  }

 private:
  QTemporaryDir home_;
};

QTEST_MAIN(GuiCliTest)
#include "gui_cli_test.moc"
