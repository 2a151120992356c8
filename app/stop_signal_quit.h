#pragma once
// Quits the desktop program on SIGTERM, SIGHUP or SIGINT (a session that
// ends, a kill, Ctrl-C in the terminal that started it): the signal reaches
// the event loop through a pipe, and the main window stops without asking
// anybody (see TFMain::QuitOnSignal).
#include <QObject>

class QSocketNotifier;

namespace orv {

class TFMain;

class StopSignalQuit final : public QObject {
  Q_OBJECT
 public:
  // How long the program has to quit before the signal ends it regardless.
  static constexpr int kGraceSeconds = 10;

  explicit StopSignalQuit(TFMain& window);
  ~StopSignalQuit() override;
  // False when the signals could not be watched (they keep their old effect).
  bool ok() const { return notifier_ != nullptr; }

 private:
  void OnSignal();

  TFMain& window_;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace orv
