// The progress dialog and its meter: the meter's figures and paint, the work
// run after the dialog shows, Cancel / Enter / Escape going to the run's
// cancel procedure, the owner disabled during the run, F1 help contexts.
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>

#include "winkit/gauge.h"
#include "winkit/qt/gauge_dialog.h"
#include "winkit/qt/help.h"
#include "winkit/qt/meter.h"
#include "winkit/qt/modal_answerer.h"

using namespace orv;

namespace {

// What the work procedure of a test run sees and does.
struct Job {
  QtGaugeHost* host = nullptr;
  GaugeRun* run = nullptr;
  QWidget* owner = nullptr;
  // This starts true and the next flag false, the opposite of what the tests want, so a work
  // procedure that was not run cannot pass unnoticed.
  bool owner_enabled_during_run = true;
  bool dialog_visible_at_start = false;
  int cancel_calls = 0;
  bool cancel_answer = true;
  std::function<void(GaugeDialog*)> press;  // what the "user" does once
};

// Runs inside the dialog's event loop, started by GaugeDialog::StartWork. After the simulated
// press it keeps pumping until the run is stopped. The limit of 5 s turns a cancel that has no
// effect into a failed check, since the run then returns true, instead of a hang.
void Work(void* user) {
  auto* job = static_cast<Job*>(user);
  GaugeDialog* dialog = job->host->CurrentDialog();
  job->dialog_visible_at_start = dialog != nullptr && dialog->isVisible();
  if (job->owner != nullptr) job->owner_enabled_during_run = job->owner->isEnabled();
  SetStatusLine(job->host, kStatusLine1, "Procesing: %s", "http://h/");
  SetMeter(job->host, 1, 4);
  if (job->press) job->press(dialog);
  QElapsedTimer clock;
  clock.start();
  while (IsRunning(job->run) && clock.elapsed() < 5000) {
    // The Qt host dispatches all pending events in one call and returns false, so the result tells
    // nothing here.
    PumpMessages(job->host);
    QTest::qWait(5);
  }
}

bool Cancel(void* user) {
  auto* job = static_cast<Job*>(user);
  ++job->cancel_calls;
  return job->cancel_answer;
}

}  // namespace

// Qt Test calls the private slots as tests in the order they are declared, and a slot ending in
// _data supplies the rows of the test it is named after. The tests share host_, so what one leaves
// set there is seen by those after it.
class GaugeDialogTest : public QObject {
  Q_OBJECT
 private slots:
  // The fill is cut to the meter's 200 pixels but the percentage is not: 15 of 10 gives 150
  // percent and a full bar. For 2000000000 of 2100000000 the share is 95.2 percent, so 95 and 190
  // pixels are wanted, though position * 100 would leave 32 bits. A range of 0 or below must not
  // lead to a division by it.
  void ComputesTheMeter_data() {
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("range");
    QTest::addColumn<int>("percent");
    QTest::addColumn<int>("fill");  // of a 200 pixel meter
    QTest::newRow("0 of 1") << 0 << 1 << 0 << 0;
    QTest::newRow("5 of 5") << 5 << 5 << 100 << 200;
    QTest::newRow("42 of 100") << 42 << 100 << 42 << 84;
    QTest::newRow("above the range") << 15 << 10 << 150 << 200;
    QTest::newRow("range 0 counts as 1") << 0 << 0 << 0 << 0;
    QTest::newRow("negative range") << 5 << -3 << 0 << 0;
    QTest::newRow("largest position") << INT32_MAX << INT32_MAX << 100 << 200;
    QTest::newRow("large position, no overflow") << 2000000000 << 2100000000 << 95 << 190;
    QTest::newRow("new meter") << 100 << 50 << 200 << 200;
  }
  void ComputesTheMeter() {
    QFETCH(int, position);
    QFETCH(int, range);
    QFETCH(int, percent);
    QFETCH(int, fill);
    const MeterFigures f = ComputeMeter(position, range, 200);
    QCOMPARE(f.percent, percent);
    QCOMPARE(f.fill_width, fill);
  }

  void PaintsBlueFillAndCentredText() {
    MeterWidget meter;
    meter.resize(200, 20);
    meter.SetValues(25, 100);
    // grab renders the widget into a pixmap without showing it. At 25 of 100 the fill covers 50 of
    // the 200 pixels, so x = 2 lies inside it and x = 197 outside.
    const QImage image = meter.grab().toImage();
    QCOMPARE(image.pixelColor(2, 2), QColor(0, 0, 255));       // filled part
    QCOMPARE(image.pixelColor(197, 2), QColor(255, 255, 255));  // the rest
    // The percentage sits over the middle, blue on white there.
    bool blue_text = false;
    // White has full blue as well, so the low red is what tells a text pixel from the background.
    // The limits are loose because the edges of letters may be blended.
    for (int x = 80; x < 120; ++x) {
      for (int y = 0; y < 20; ++y) blue_text |= image.pixelColor(x, y).blue() > 200 && image.pixelColor(x, y).red() < 100;
    }
    QVERIFY(blue_text);
  }

  void RunsTheWorkOnceShownAndFinishes() {
    QWidget owner;
    owner.show();
    host_.SetOwner(&owner);
    Job job;
    job.host = &host_;
    job.owner = &owner;
    GaugeRun run;
    run.title = "Copying";
    // The checks sit inside the work because the dialog exists just for the length of the run. A
    // failed QVERIFY or QCOMPARE here returns from the lambda, not from the test, but is still
    // recorded as a failure.
    run.work = [](void* user) {
      auto* j = static_cast<Job*>(user);
      GaugeDialog* d = j->host->CurrentDialog();
      j->dialog_visible_at_start = d != nullptr && d->isVisible();
      j->owner_enabled_during_run = j->owner->isEnabled();
      SetStatusLine(j->host, kStatusLine3, "Resources Procesed: %5d", 7);
      SetMeter(j->host, 3, 4);
      QCOMPARE(d->windowTitle(), QStringLiteral("Copying"));
      QCOMPARE(d->StatusLine(kStatusLine3)->text(), QStringLiteral("Resources Procesed:     7"));
      QCOMPARE(d->Meter()->Position(), 3);
      // hasFocus needs an active window, which a test platform may not grant; focusWidget names
      // the control that would get the focus once the dialog is active.
      QVERIFY(d->CancelButton()->hasFocus() || d->focusWidget() == d->CancelButton());
    };
    run.user = &job;
    QVERIFY(RunModalDialog(&host_, run));
    QVERIFY(job.dialog_visible_at_start);
    QVERIFY(!job.owner_enabled_during_run);
    // RunModal enables the owner again because it was enabled before the run.
    QVERIFY(owner.isEnabled());
    QVERIFY(host_.CurrentDialog() == nullptr);
    // The owner is local to this test, so the shared host lets go of it before the next run.
    host_.SetOwner(nullptr);
  }

  // Cancel, Enter and Escape ask the cancel procedure; the dialog stays until
  // the work returns, and a refused cancel lets the run go on.
  void CancelKeysGoToTheCancelProcedure_data() {
    QTest::addColumn<int>("how");  // 0 button, 1 Enter, 2 Escape, 3 close box
    QTest::newRow("Cancel button") << 0;
    QTest::newRow("Enter") << 1;
    QTest::newRow("Escape") << 2;
    QTest::newRow("close box") << 3;
  }
  // The button and the close box arrive through reject, Enter and Escape through keyPressEvent,
  // and all end in PressCancel. The count of 1 shows that a press asks once and is not handled
  // twice on the way.
  void CancelKeysGoToTheCancelProcedure() {
    QFETCH(int, how);
    Job job;
    job.host = &host_;
    // Work calls this within RunModalDialog, while the dialog is alive; how is captured by value.
    job.press = [how](GaugeDialog* d) {
      switch (how) {
        case 0: QTest::mouseClick(d->CancelButton(), Qt::LeftButton); break;
        case 1: QTest::keyClick(d, Qt::Key_Return); break;
        case 2: QTest::keyClick(d, Qt::Key_Escape); break;
        default: d->close(); break;
      }
    };
    job.cancel_answer = true;
    GaugeRun run;
    run.work = Work;
    run.cancel = Cancel;
    run.user = &job;
    job.run = &run;
    QVERIFY(!RunModalDialog(&host_, run));
    QCOMPARE(job.cancel_calls, 1);

    // Refused: the run goes on to its end.
    Job refused;
    refused.host = &host_;
    refused.cancel_answer = false;
    GaugeRun run2;
    run2.cancel = Cancel;
    run2.user = &refused;
    refused.run = &run2;
    // The key event is delivered before keyClick returns, so the cancel procedure has already
    // refused when the checks run. The work then returns by itself with running still true, which
    // makes the result true.
    run2.work = [](void* user) {
      auto* j = static_cast<Job*>(user);
      QTest::keyClick(j->host->CurrentDialog(), Qt::Key_Escape);
      PumpMessages(j->host);
      QVERIFY(IsRunning(j->run));
      QVERIFY(j->host->CurrentDialog()->isVisible());
    };
    QVERIFY(RunModalDialog(&host_, run2));
    QCOMPARE(refused.cancel_calls, 1);
  }

  // Timers keep firing while the work pumps: a test or a repaint can act.
  void TimersFireDuringTheWork() {
    // The work is a plain function pointer, so its lambda cannot capture; statics let it and the
    // timer callbacks share these values. They are set again below because statics outlive a call.
    static bool fired = false;
    static int ticks = 0;
    fired = false;
    ticks = 0;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [] { ++ticks; });
    ticker.start();
    GaugeRun run;
    run.user = &host_;
    run.work = [](void* user) {
      // Started from within the work, so it can fire just when PumpMessages dispatches timers. The
      // loop gives up after 2 s and leaves the verdict to the checks after the run.
      QTimer::singleShot(10, [] { fired = true; });
      QElapsedTimer clock;
      clock.start();
      while ((!fired || ticks < 3) && clock.elapsed() < 2000) PumpMessages(static_cast<QtGaugeHost*>(user));
    };
    QVERIFY(RunModalDialog(&host_, run));
    QVERIFY(fired);
    QVERIFY(ticks >= 3);
  }

  void F1OpensTheDialogsHelpTopic() {
    HelpKeyFilter filter;
    qApp->installEventFilter(&filter);
    QCOMPARE(HelpPageUrl(kHelpIndex).toString(), QStringLiteral("qrc:/help/index.html"));
    QCOMPARE(HelpPageUrl(kHelpOnHelp).toString(), QStringLiteral("qrc:/help/helponhelp.html"));
    // These contexts have a topic page of their own; an unknown one such as 4711 falls back to the
    // index.
    for (int context : {10, 1201, 1202, 1206, 1300, 1401}) {
      QCOMPARE(HelpPageUrl(context).toString(), QStringLiteral("qrc:/help/topic%1.html").arg(context));
    }
    QCOMPARE(HelpPageUrl(4711).toString(), QStringLiteral("qrc:/help/index.html"));

    QDialog dialog;
    // The context is set on the dialog while F1 goes to the edit inside it, so the topic has to be
    // found through the parent.
    SetHelpContext(&dialog, 1300);
    auto* edit = new QLineEdit(&dialog);
    // Queued before exec, so it runs once the dialog's own event loop is turning, and ends that
    // loop with accept.
    QTimer::singleShot(0, &dialog, [&] {
      QTest::keyClick(edit, Qt::Key_F1);
      QTextBrowser* browser = CurrentHelpBrowser();
      QVERIFY(browser != nullptr);
      QCOMPARE(browser->source().toString(), QStringLiteral("qrc:/help/topic1300.html"));
      QVERIFY(browser->toPlainText().contains(QStringLiteral("Base Download Directory")));
      dialog.accept();
    });
    dialog.exec();
    qApp->removeEventFilter(&filter);
  }

  // The first line holds "Procesing: " and a shortened address of 35
  // characters whole in the platform's font; the dialog has the program's icon.
  void FirstLineHoldsAShortenedAddress() {
    GaugeRun run;
    run.work = [](void* user) {
      auto* host = static_cast<QtGaugeHost*>(user);
      const std::string address = "http://www.wide-example-domain.com/Members/Downloads/WWW_Manuals/Overview.html";
      // The address is cut to 16 + 3 + 16 = 35 characters, the length the dialog's constructor
      // allows for with 35 wide letters.
      SetStatusLine(host, kStatusLine1, "Procesing: %s", ShortenText(address, 35).c_str());
      GaugeDialog* d = host->CurrentDialog();
      QLabel* line = d->StatusLine(kStatusLine1);
      QApplication::processEvents();
      // A label's size hint covers its whole text, so a line at least that wide shows it
      // unclipped.
      QVERIFY2(line->width() >= line->sizeHint().width(), qPrintable(line->text()));
      QVERIFY(line->geometry().right() < d->width());
      QVERIFY(!d->windowIcon().isNull());
      QVERIFY(d->grab().save(ScreenshotDir() + "/progress-dialog.png"));
    };
    run.user = &host_;
    QVERIFY(RunModalDialog(&host_, run));
  }

  // A program that must quit: the run ends as a confirmed Cancel without a
  // box, and later messages show no box either.
  void StopWithoutAskingAnswersForTheUser() {
    test::ModalAnswerer a;
    a.PassOver("DLG_ORVPROC");
    GaugeRun run;
    Job job;
    job.host = &host_;
    job.run = &run;
    run.work = [](void* user) {
      auto* j = static_cast<Job*>(user);
      // The chain runs within this call: the host marks itself stopping and presses Cancel on the
      // dialog, the cancel procedure below asks its question, and MessageBox answers kYes without
      // a box because the dialog is asking its cancel. The run has stopped before the loop below
      // makes its first check. The host stays in this state, so a later test that needs a real box
      // cannot use host_.
      j->host->StopWithoutAsking();
      QElapsedTimer clock;
      clock.start();
      while (IsRunning(j->run) && clock.elapsed() < 3000) PumpMessages(j->host);
    };
    run.cancel = [](void* user) {
      auto* j = static_cast<Job*>(user);
      ++j->cancel_calls;
      return AskQuestion(j->host, "Orvale", "Stop?", MessageButtons::kYesNoCancel) == MessageAnswer::kYes;
    };
    run.user = &job;
    QVERIFY(!RunModalDialog(&host_, run));
    QCOMPARE(job.cancel_calls, 1);
    QCOMPARE(MessageBoxF(&host_, "Orvale", "%s", "nobody reads this"), MessageAnswer::kOk);
    // No run is showing any more, so this question is not a run's cancel and gets kCancel instead
    // of kYes.
    QCOMPARE(AskQuestion(&host_, "Orvale", "Save?", MessageButtons::kYesNoCancel), MessageAnswer::kCancel);
    QVERIFY(a.Seen().empty());
  }

  // Help goes to the right of the owner if it fits, else to the left, else against the screen's
  // right edge. QRect::right is left + width - 1, so an owner 300 wide that starts at right - 299
  // ends on the last pixel column. In the last row the owner starts 50 above the bottom, so the
  // 150 high window is moved up to stay on the screen.
  void HelpOpensBesideItsOwner() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen->availableGeometry();
    const QSize size(200, 150);
    struct Case {
      const char* name;
      QRect owner;
      QPoint want;
    } cases[] = {
        {"room on the right", QRect(area.left() + 10, area.top() + 20, 300, 200),
         QPoint(area.left() + 310, area.top() + 20)},
        {"at the right edge", QRect(area.right() - 299, area.top() + 20, 300, 200),
         QPoint(area.right() - 299 - 200, area.top() + 20)},
        {"as wide as the screen", QRect(area.left(), area.bottom() - 50, area.width(), 100),
         QPoint(area.right() + 1 - 200, area.bottom() + 1 - 150)},
    };
    for (const Case& c : cases) {
      QCOMPARE(BesideOwner(c.owner, size, screen), c.want);
    }
  }

 private:
  // Without the build directory in the environment, the pictures go below the current directory.
  // mkpath also creates missing parents and accepts a folder that exists.
  static QString ScreenshotDir() {
    const QByteArray build = qgetenv("ORVALE_BUILD_DIR");
    const QString dir = (build.isEmpty() ? QDir::currentPath() : QString::fromLocal8Bit(build)) + "/screenshots";
    QDir().mkpath(dir);
    return dir;
  }

  QtGaugeHost host_;
};

QTEST_MAIN(GaugeDialogTest)
#include "gauge_dialog_test.moc"
