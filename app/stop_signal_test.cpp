// SIGTERM, SIGHUP and SIGINT quit the desktop program without waiting for a
// person: a run in progress ends as a confirmed Cancel with its map saved,
// open dialogs and message boxes close, and the program leaves promptly.
// Each case starts this test program again as a child that is the desktop
// program (main window, stop-signal watch, event loop), signals it and
// watches it go.
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "app/main_window.h"
#include "app/stop_signal_quit.h"
#include "app/test_home.h"
#include "tests/e2e_support.h"
#include "tests/support/scripted_server.h"
#include "winkit/qt/gauge_dialog.h"
#include "winkit/qt/help.h"

using namespace orv;

namespace {

constexpr int kWaitMs = 20000;
// Well inside StopSignalQuit::kGraceSeconds: the program went by itself.
constexpr int kQuitLimitMs = 6000;

void Say(const char* text) {
  std::printf("%s\n", text);
  std::fflush(stdout);
}

// The child: the desktop program on `prefs_path`, and what `mode` does once
// its window shows ("idle" with unsaved changes, "about" with the About box
// open, "run" with a run going, "asking" with the run's Cancel question open).
int RunChild(int argc, char** argv, const std::string& mode, const std::string& prefs_path) {
  QApplication app(argc, argv);
  InitOrvaleResources();
  TFMain window(prefs_path);
  StopSignalQuit stop(window);
  if (!stop.ok()) return 2;
  window.show();
  QTimer poll;
  bool asked = false;
  QTimer::singleShot(0, &window, [&] {
    if (mode == "idle") {
      window.State().ProjectModified = true;
      Say("ready");
    } else if (mode == "about") {
      Say("ready");
      window.About1Click();
    } else {
      if (mode == "asking") {
        // Once the run fetches its second resource, Cancel is pressed and
        // the question stays open.
        QObject::connect(&poll, &QTimer::timeout, [&] {
          GaugeDialog* dialog = static_cast<QtGaugeHost*>(window.Host())->CurrentDialog();
          if (dialog == nullptr) return;
          if (qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr) {
            if (!asked) Say("asking");
            asked = true;
            return;
          }
          if (!asked && dialog->StatusLine(kStatusLine1)->text().contains(QStringLiteral("big.gif"))) {
            QTimer::singleShot(0, dialog, [dialog] { dialog->PressCancel(); });
          }
        });
        poll.start(20);
      }
      Say("ready");
      window.Download1Click();
    }
  });
  const int code = app.exec();
  std::printf("exit %d\n", code);
  std::fflush(stdout);
  return code;
}

bool WaitForText(const std::string& path, const std::string& text, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string content;
    if (test::ReadFile(path, content) && content.find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

time_t ModificationTime(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

}  // namespace

class StopSignalTest : public QObject {
  Q_OBJECT
 public:
  explicit StopSignalTest(std::string self) : self_(std::move(self)) {}

 private slots:
  void initTestCase() {
    QVERIFY(home_.isValid());
    UsePrivateHome(home_.path());
  }

  void SignalQuitsPromptly_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("signal");
    QTest::newRow("idle, SIGTERM") << "idle" << SIGTERM;
    QTest::newRow("idle, SIGHUP") << "idle" << SIGHUP;
    QTest::newRow("About box open, SIGTERM") << "about" << SIGTERM;
    QTest::newRow("run, SIGTERM") << "run" << SIGTERM;
    QTest::newRow("run, SIGHUP") << "run" << SIGHUP;
    QTest::newRow("run's cancel question open, SIGTERM") << "asking" << SIGTERM;
  }

  void SignalQuitsPromptly() {
    QFETCH(QString, mode);
    QFETCH(int, signal);
    const bool run = mode == "run" || mode == "asking";
    // The start page comes at once; its image never does (the server holds
    // the connection), so the run is in the middle of a fetch when signalled.
    test::ServerScript page{test::HttpReply("HTTP/1.0 200 OK", {"Content-Type: text/html"},
                                            "<html><body><img src=\"big.gif\"></body></html>")};
    test::ServerScript stall;
    stall.hold_open = true;
    test::ScriptedServer server({page, stall});
    QVERIFY(server.ok());
    test::TempDir temp;
    const std::string project_path = temp.path + "/site.ORV";
    QVERIFY(e2e::WriteProject(project_path, {{server.Address("/index.htm"), 3}}, 0));
    Preferences prefs;
    SetPreferenceDefaults(prefs);
    prefs.DownloadDir = temp.path + "/copy";
    prefs.MinDiskSpace = 0;
    prefs.MaxRetries = 1;
    prefs.ShowAbout = mode == "about" ? 1 : 0;
    prefs.LastProject = project_path;
    const std::string prefs_path = temp.path + "/prefs.cfg";
    QVERIFY(WritePreferencesFile(prefs, prefs_path));
    const time_t before = std::time(nullptr);

    test::Child child = test::StartChild({self_, "--child", mode.toStdString(), prefs_path}, temp.path);
    QVERIFY(child.pid > 0);
    bool reached = WaitForText(child.out_path, "ready", kWaitMs);
    if (reached && run) {
      for (int i = 0; i < kWaitMs / 20 && server.Connections() < 2; ++i) QTest::qSleep(20);
      reached = server.Connections() >= 2;
    }
    if (reached && mode == "asking") reached = WaitForText(child.out_path, "asking", kWaitMs);
    if (reached) QTest::qSleep(300);  // the fetch (or the box) under way
    const auto signalled = std::chrono::steady_clock::now();
    ::kill(child.pid, signal);
    const int status = test::WaitChild(child, kWaitMs);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled);
    std::string out, err;
    test::ReadFile(child.out_path, out);
    test::ReadFile(child.err_path, err);
    QVERIFY2(reached, (out + err).c_str());
    QCOMPARE(status, 128 + signal);
    // It left its loop by itself, well before the grace time ran out.
    QVERIFY2(out.find("exit " + std::to_string(128 + signal)) != std::string::npos, (out + err).c_str());
    QVERIFY2(took.count() < kQuitLimitMs, std::to_string(took.count()).c_str());
    if (mode == "idle") QVERIFY2(err.find("were not saved") != std::string::npos, err.c_str());
    if (run) {
      // Cancelled after the start page: the map of what was copied is saved,
      // and the summary that nobody could read went to the error stream.
      const std::string local = prefs.DownloadDir + "/site";
      QVERIFY(test::FileExists(local + "/file.bin"));
      QVERIFY(ModificationTime(local + "/file.bin") >= before);
      QVERIFY2(err.find("Resources processed: 1") != std::string::npos, err.c_str());
      QVERIFY(!test::FileExists(local + "/big.gif"));
    }
  }

 private:
  std::string self_;
  QTemporaryDir home_;
};

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--child") == 0) {
    int child_argc = 1;
    return RunChild(child_argc, argv, argv[2], argv[3]);
  }
  QApplication app(argc, argv);
  StopSignalTest test(QCoreApplication::applicationFilePath().toStdString());
  return QTest::qExec(&test, argc, argv);
}

#include "stop_signal_test.moc"
