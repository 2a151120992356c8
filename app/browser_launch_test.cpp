// The browser command: the template rules, the split into a program and its
// arguments, and real launches of a stand-in browser that records what it got.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include "model/browser_launch.h"
#include "app/browser_start.h"

using namespace orv;

namespace {

// A stand-in browser: writes its argument count and each argument on a line.
QString WriteRecorder(const QString& dir, const QString& name) {
  const QString path = dir + "/" + name;
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return QString();
  // The script writes record.tmp and then renames it to record.txt, so a reader that can open
  // record.txt finds it complete. Both names are resolved from the script's own folder, which
  // keeps each test's record in its own directory.
  f.write("#!/bin/sh\nout=\"$(dirname \"$0\")/record.tmp\"\n{ echo \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$out\"\n"
          "mv \"$out\" \"$(dirname \"$0\")/record.txt\"\n");
  // Closed before any launch: the buffered bytes have to reach the file, and Linux refuses to
  // execute a file that is still open for writing.
  f.close();
  f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return path;
}

// The recorder's lines, waited for at most five seconds.
QStringList WaitForRecord(const QString& dir) {
  QElapsedTimer clock;
  clock.start();
  const QString path = dir + "/record.txt";
  // A record.txt left by an earlier launch would be returned at once, so a test that launches
  // twice from one directory removes the file in between.
  while (clock.elapsed() < 5000) {
    QFile f(path);
    if (f.open(QIODevice::ReadOnly)) {
      QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
      // The script ends each line with a newline, so the split leaves an empty last element:
      // "1\nx\n" gives "1", "x" and "", and the last one is dropped.
      if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
      return lines;
    }
    QThread::msleep(20);
  }
  // After the timeout the list is empty, which cannot equal an expected record because that has at
  // least the count line.
  return {};
}

}  // namespace

class BrowserLaunchTest : public QObject {
  Q_OBJECT
 private slots:
  // Points the two XDG home variables at folders of the same names below home_.
  // LaunchesTheRegisteredBrowser writes its registration into exactly these folders, so the names
  // must stay in step.
  void initTestCase() {
    QVERIFY(home_.isValid());
    // No real desktop registration may take part.
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME"}) qputenv(name, (home_.path() + "/" + name).toUtf8());
    qputenv("XDG_CONFIG_DIRS", (home_.path() + "/none").toUtf8());
    qputenv("XDG_DATA_DIRS", (home_.path() + "/none").toUtf8());
    qputenv("HOME", home_.path().toUtf8());
  }

  void BuildsTheCommand_data() {
    QTest::addColumn<QString>("tmpl");
    QTest::addColumn<QString>("want");
    // The text before the placeholder is kept, including the opening quote, and everything behind
    // it is cut, including the closing quote.
    QTest::newRow("quoted %1 loses its closing quote") << "\"C:\\Prog\\b.exe\" \"%1\"" << "\"C:\\Prog\\b.exe\" \"T";
    QTest::newRow("text after the placeholder is dropped") << "b.exe %1 -new-window" << "b.exe T";
    // Here -h is itself the first placeholder, so the target replaces it and the quoted %1 behind
    // it is dropped.
    QTest::newRow("-h before a quoted %1 takes the target") << "b.exe -h \"%1\"" << "b.exe T";
    // Only the two characters of the pair go. The blanks on both sides of %s stay, hence two
    // blanks before T.
    QTest::newRow("another %x pair is removed") << "b.exe %s %1" << "b.exe  T";
    QTest::newRow("another -x pair is removed") << "b.exe -n %1" << "b.exe  T";
    QTest::newRow("no placeholder: target appended") << "b.exe" << "b.exe T";
    QTest::newRow("no placeholder, trailing blank") << "b.exe " << "b.exe T";
    QTest::newRow("lone % at the end ends it") << "b.exe %" << "b.exe T";
    QTest::newRow("lone - at the end ends it") << "b.exe -" << "b.exe T";
    QTest::newRow("only the first placeholder counts") << "%1 %1" << "T";
    QTest::newRow("-h counts as well") << "b -h x" << "b T";
  }
  void BuildsTheCommand() {
    QFETCH(QString, tmpl);
    QFETCH(QString, want);
    // Starts with old text so that the comparison also shows that the result replaces the string
    // instead of being appended to it.
    std::string out = "old";
    QVERIFY(BuildBrowserCommand(out, tmpl.toStdString(), "T"));
    QCOMPARE(QString::fromStdString(out), want);
  }

  void RefusesACommandThatDoesNotFit() {
    // The template has 251 letters, a blank and %1, 254 characters in all. Without the placeholder
    // 252 remain, so a target of 247 gives 499, the longest command accepted, while 248 gives 500
    // and is refused with the output emptied.
    const std::string tmpl = std::string(254 - 3, 'b') + " %1";
    std::string out = "old";
    QVERIFY(BuildBrowserCommand(out, tmpl, std::string(499 - 252, 't')));
    QCOMPARE(out.size(), std::size_t{499});
    QVERIFY(!BuildBrowserCommand(out, tmpl, std::string(500 - 252, 't')));
    QVERIFY(out.empty());
    QVERIFY(!PlanTemplateLaunch(tmpl, std::string(600, 't')).has_value());
  }

  void PlansATemplateLaunch_data() {
    QTest::addColumn<QString>("tmpl");
    QTest::addColumn<QStringList>("want");  // program, then the arguments
    // Holds a blank, a semicolon and both kinds of quote, which would split or end a word if the
    // target were parsed along with the template. PlansATemplateLaunch repeats the same literal,
    // so change both together.
    const QString t = QStringLiteral("/tmp/a b;c\"d'e.htm");
    QTest::newRow("xdg-open") << "xdg-open %1" << QStringList{"xdg-open", t};
    // Dashes inside a word survive in a plan, whereas the separate -n pair in BuildsTheCommand is
    // removed.
    QTest::newRow("dashes in the program path") << "/usr/bin/x-www-browser %1" << QStringList{"/usr/bin/x-www-browser", t};
    QTest::newRow("quoted program and target") << "\"/opt/my web/run\" --new-window \"%1\""
                                               << QStringList{"/opt/my web/run", "--new-window", t};
    // The target replaces the placeholder inside its word, so the option and the target stay one
    // argument despite the blank in the target.
    QTest::newRow("glued to an option") << "browser --url=%1" << QStringList{"browser", "--url=" + t};
    QTest::newRow("no placeholder") << "browser --private" << QStringList{"browser", "--private", t};
    QTest::newRow("placeholders removed") << "browser %s %1" << QStringList{"browser", t};
    QTest::newRow("-h word takes the target") << "browser -h \"%1\"" << QStringList{"browser", t};
    QTest::newRow("a word starting with -h is an option") << "browser -hide %1" << QStringList{"browser", "-hide", t};
  }
  void PlansATemplateLaunch() {
    QFETCH(QString, tmpl);
    QFETCH(QStringList, want);
    const QString t = QStringLiteral("/tmp/a b;c\"d'e.htm");
    const auto plan = PlanTemplateLaunch(tmpl.toStdString(), t.toStdString());
    QVERIFY(plan.has_value());
    // Program and arguments go into one list, in the layout of the want column, so that a single
    // comparison covers both.
    QStringList got{QString::fromStdString(plan->program)};
    for (const auto& a : plan->arguments) got << QString::fromStdString(a);
    QCOMPARE(got, want);
  }

  void PlansAProgramLaunch() {
    const std::string t = "http://h/a b";
    // Without a placeholder the target becomes the last argument, after -P and x, and its own
    // blank does not split it.
    auto plan = PlanProgramLaunch("\"/opt/a b/ff\" -P x", t);
    QVERIFY(plan.has_value());
    QCOMPARE(plan->program, std::string("/opt/a b/ff"));
    QCOMPARE(plan->arguments, (std::vector<std::string>{"-P", "x", t}));
    // A path with blanks typed without quotes is taken whole when it exists.
    const QString spaced = home_.path() + "/my browser";
    // The path only has to exist for this rule. The file stays empty because the test plans a
    // launch and starts nothing.
    QVERIFY(QFile(spaced).open(QIODevice::WriteOnly));
    plan = PlanProgramLaunch(spaced.toStdString(), t);
    QVERIFY(plan.has_value());
    QCOMPARE(plan->program, spaced.toStdString());
    QCOMPARE(plan->arguments, std::vector<std::string>{t});
    // A blank program or an empty template gives no plan at all, not a plan with an empty program.
    QVERIFY(!PlanProgramLaunch("   ", t).has_value());
    QVERIFY(!PlanTemplateLaunch("", t).has_value());
  }

  // The target reaches the browser as one argument, whatever it holds.
  void LaunchesThePreferredBrowser() {
    QTemporaryDir dir;
    const QString recorder = WriteRecorder(dir.path(), "browser");
    Preferences prefs;
    prefs.WebBrowser = recorder.toStdString();
    const std::string target = "/tmp/my pages/a \"b\" ;c/main.htm";
    QVERIFY(LaunchBrowser(prefs, target));
    // The leading "1" is the argument count: a target split at its blanks would raise it.
    QCOMPARE(WaitForRecord(dir.path()), (QStringList{"1", QString::fromStdString(target)}));
    // Typed with a placeholder of its own: the target goes there.
    QFile::remove(dir.path() + "/record.txt");
    // The program is quoted here because the preference now holds a whole command line. --ignored
    // follows the placeholder and is dropped, which leaves two arguments.
    prefs.WebBrowser = "\"" + recorder.toStdString() + "\" --new-tab \"%1\" --ignored";
    QVERIFY(LaunchBrowser(prefs, target));
    QCOMPARE(WaitForRecord(dir.path()), (QStringList{"2", "--new-tab", QString::fromStdString(target)}));
  }

  void LaunchesTheRegisteredBrowser() {
    QTemporaryDir dir;
    const QString recorder = WriteRecorder(dir.path(), "registered");
    QDir().mkpath(home_.path() + "/XDG_CONFIG_HOME");
    QDir().mkpath(home_.path() + "/XDG_DATA_HOME/applications");
    QFile list(home_.path() + "/XDG_CONFIG_HOME/mimeapps.list");
    QVERIFY(list.open(QIODevice::WriteOnly));
    // The registration has two steps: this list names orvtest.desktop as the handler for http, and
    // the Exec line of that entry supplies the command, with %u standing for the address.
    list.write("[Default Applications]\nx-scheme-handler/http=orvtest.desktop\n");
    list.close();
    QFile entry(home_.path() + "/XDG_DATA_HOME/applications/orvtest.desktop");
    QVERIFY(entry.open(QIODevice::WriteOnly));
    entry.write(("[Desktop Entry]\nType=Application\nName=T\nExec=" + recorder + " --new-window %u\n").toUtf8());
    entry.close();
    Preferences prefs;  // no browser of its own
    QVERIFY(LaunchBrowser(prefs, "http://127.0.0.1/x y"));
    QCOMPARE(WaitForRecord(dir.path()), (QStringList{"2", "--new-window", "http://127.0.0.1/x y"}));

    // A preferred browser that cannot be started falls back to the registration.
    QFile::remove(dir.path() + "/record.txt");
    prefs.WebBrowser = "/nonexistent/browser";
    QVERIFY(LaunchBrowser(prefs, "http://127.0.0.1/z"));
    QCOMPARE(WaitForRecord(dir.path()), (QStringList{"2", "--new-window", "http://127.0.0.1/z"}));
    // Test slots run in the order of their declaration, so a list left here would still offer a
    // registered browser to ReportsABrowserThatCannotStart.
    QFile::remove(list.fileName());
  }

  void ReportsABrowserThatCannotStart() {
    const QByteArray path = qgetenv("PATH");
    // The folder is never created, so a program given by bare name cannot be found. The saved PATH
    // is put back afterwards because the environment belongs to the whole process.
    qputenv("PATH", (home_.path() + "/empty-path").toUtf8());  // no xdg-open either
    Preferences prefs;
    prefs.WebBrowser = "/nonexistent/browser";
    QVERIFY(!LaunchBrowser(prefs, "http://127.0.0.1/"));
    qputenv("PATH", path);
  }

 private:
  // Lives as long as the test object, since the environment variables set in initTestCase point
  // into it during every test.
  QTemporaryDir home_;
};

QTEST_GUILESS_MAIN(BrowserLaunchTest)
#include "browser_launch_test.moc"
