// The up-down control: steps within its range without wrapping, raises Click
// only when its position changes, and takes the arrow keys as its buttons.
#include <QApplication>
#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include "winkit/qt/up_down.h"

using namespace orv;

class UpDownTest : public QObject {
  Q_OBJECT
 private slots:
  void Steps_data() {
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("presses");  // u/d: buttons, U/D: arrow keys
    QTest::addColumn<int>("want");
    QTest::addColumn<int>("clicks");
    QTest::newRow("up inside") << 5 << "uuu" << 8 << 3;
    QTest::newRow("down inside") << 5 << "dd" << 3 << 2;
    QTest::newRow("up at the top") << 10 << "u" << 10 << 0;
    QTest::newRow("down at the bottom") << 1 << "d" << 1 << 0;
    // 8 goes to 9 and 10; the other two presses change nothing, so two clicks count.
    QTest::newRow("stops at the top") << 8 << "uuuu" << 10 << 2;
    QTest::newRow("arrow keys") << 5 << "UUD" << 6 << 3;
    // SetPosition cuts 50 to 10 without a Click, then one press gives 9.
    QTest::newRow("outside the range starts at its limit") << 50 << "d" << 9 << 1;
  }
  void Steps() {
    QFETCH(int, position);
    QFETCH(QString, presses);
    QFETCH(int, want);
    QFETCH(int, clicks);
    UpDown control;
    control.SetRange(1, 10);
    // Must follow SetRange, since the position is cut to the range in force at the time.
    control.SetPosition(position);
    QSignalSpy spy(&control, &UpDown::Click);
    // Lower case clicks the child buttons; upper case sends keys to the control itself, which
    // handles them.
    for (QChar p : presses) {
      if (p == 'u') QTest::mouseClick(control.UpButton(), Qt::LeftButton);
      if (p == 'd') QTest::mouseClick(control.DownButton(), Qt::LeftButton);
      if (p == 'U') QTest::keyClick(&control, Qt::Key_Up);
      if (p == 'D') QTest::keyClick(&control, Qt::Key_Down);
    }
    QCOMPARE(control.Position(), want);
    QCOMPARE(int(spy.count()), clicks);
  }

  // A tab stop shows that it has the focus.
  void ShowsItsFocus() {
    UpDown control;
    control.resize(24, 30);
    control.show();
    // hasFocus is true only in the active window, so the test waits for that first.
    QVERIFY(QTest::qWaitForWindowActive(&control));
    // Activation may already have given the control the focus, and the first picture must lack the
    // frame.
    control.clearFocus();
    QApplication::processEvents();
    const QImage plain = control.grab().toImage();
    control.setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    // Checked first, so a focus that never arrived is not mistaken for a frame that was not drawn.
    QVERIFY(control.hasFocus());
    QVERIFY(control.grab().toImage() != plain);
  }
};

QTEST_MAIN(UpDownTest)
#include "up_down_test.moc"
