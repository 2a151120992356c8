// The file dialogs decorate their list by name and kind only: a directory
// with a FIFO (or a file whose reading would block) lists at once, and a
// file's type comes from its name, never from its contents.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "app/file_dialog.h"
#include "app/main_window.h"
#include "app/test_home.h"
#include "model/preferences_file.h"
#include "winkit/qt/modal_answerer.h"

using namespace orv;

class FileDialogTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    QVERIFY(home_.isValid());
    UsePrivateHome(home_.path());
    dir_ = home_.path() + "/listing";
    QVERIFY(QDir().mkpath(dir_ + "/sub"));
    QVERIFY(::mkfifo((dir_ + "/pipe").toLocal8Bit().constData(), 0600) == 0);
    QFile page(dir_ + "/README");  // HTML without a suffix that says so
    QVERIFY(page.open(QIODevice::WriteOnly));
    page.write("<!DOCTYPE html><html><head><title>x</title></head><body></body></html>\n");
    page.close();
    QFile project(dir_ + "/site.ORV");
    QVERIFY(project.open(QIODevice::WriteOnly));
    project.close();
  }

  // Asked from a thread, as the dialog's model asks: a provider that opened
  // the FIFO would wait for a writer, so a writer is opened if it does.
  void ProviderGoesByNameAndKind() {
    NameOnlyIconProvider provider;
    struct Case {
      const char* name;
      const char* type;
    } cases[] = {
        {"sub", "Folder"}, {"pipe", "Special file"}, {"README", "File"}, {"site.ORV", "ORV File"}};
    for (const Case& c : cases) {
      const QFileInfo info(dir_ + "/" + c.name);
      auto answer = std::async(std::launch::async, [&] {
        provider.icon(info);
        return provider.type(info);
      });
      if (answer.wait_for(std::chrono::seconds(3)) != std::future_status::ready) {
        const int fd = ::open((dir_ + "/pipe").toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
        QFAIL(c.name);
      }
      QCOMPARE(answer.get(), QString::fromLatin1(c.type));
    }
    QVERIFY(!provider.icon(QFileInfo(dir_ + "/sub")).isNull());
  }

  // The Open dialog of the main window lists the directory with the FIFO at
  // once and closes when asked.
  void OpenDialogListsADirectoryWithAFifo() {
    Preferences prefs;
    SetPreferenceDefaults(prefs);
    prefs.ShowAbout = 0;
    prefs.LastProject.clear();
    const std::string prefs_path = (home_.path() + "/orv.cfg").toStdString();
    QVERIFY(WritePreferencesFile(prefs, prefs_path));
    TFMain w(prefs_path);
    w.show();
    QTest::qWait(50);
    test::ModalAnswerer a;
    int listed = -1;
    bool ours = false;
    a.Then([&](QWidget* widget) {
      auto* dialog = qobject_cast<QFileDialog*>(widget);
      if (dialog == nullptr) {
        widget->close();
        return;
      }
      ours = dynamic_cast<const NameOnlyIconProvider*>(dialog->iconProvider()) != nullptr;
      dialog->setDirectory(dir_);
      auto* model = dialog->findChild<QFileSystemModel*>();
      QElapsedTimer clock;
      clock.start();
      while (model != nullptr && clock.elapsed() < 5000) {
        const QModelIndex root = model->index(dir_);
        if (model->rowCount(root) >= 2) break;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
      }
      if (model != nullptr) listed = model->rowCount(model->index(dir_));
      dialog->reject();
    });
    w.Open1Click();
    QVERIFY(a.Wait(10000));
    QVERIFY(a.Unexpected().empty());
    QVERIFY(ours);
    QVERIFY2(listed >= 2, qPrintable(QString::number(listed)));  // the folder and the project at least
  }

 private:
  QTemporaryDir home_;
  QString dir_;
};

QTEST_MAIN(FileDialogTest)
#include "file_dialog_test.moc"
