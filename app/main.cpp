// The GUI program: the application object, the main window and its loop.
#include <QApplication>

#include "app/main_window.h"
#include "app/stop_signal_quit.h"
#include "base/safe_alloc.h"
#include "winkit/qt/help.h"

int main(int argc, char** argv) {
  orv::InstallSafeAlloc();
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Orvale"));
  orv::InitOrvaleResources();
  orv::HelpKeyFilter help_keys;
  app.installEventFilter(&help_keys);
  orv::TFMain main_window;
  orv::StopSignalQuit stop_signals(main_window);
  main_window.show();
  return app.exec();
}
