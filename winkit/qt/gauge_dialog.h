#pragma once
// DLG_ORVPROC, the progress dialog of a download run, and the Qt host of the
// progress interface (winkit/gauge.h).
#include <QDialog>
#include <QPointer>
#include <memory>
#include <vector>

#include "winkit/gauge.h"

class QLabel;
class QMessageBox;
class QPushButton;

namespace Ui {
class DLG_ORVPROC;
}

namespace orv {

class MeterWidget;

// Four status lines (ids 100..103), the meter (104) and Cancel (2), laid out
// in gauge_dialog.ui in dialog units as the template is. Once it has been
// shown it runs the GaugeRun's work inside its own event loop and closes when
// the work returns, with the running flag as its result.
class GaugeDialog final : public QDialog {
  Q_OBJECT
 public:
  GaugeDialog(GaugeRun& run, QWidget* parent);
  ~GaugeDialog() override;
  QLabel* StatusLine(int control_id) const;
  MeterWidget* Meter() const;
  QPushButton* CancelButton() const;
  // True while the run's cancel question is being asked.
  bool AskingCancel() const { return asking_cancel_; }
  // Cancel pressed, as the button does.
  void PressCancel();

 public slots:
  // Cancel, Enter, Escape and the close box all come here; the dialog stays.
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void StartWork();

  std::unique_ptr<Ui::DLG_ORVPROC> ui_;
  GaugeRun& run_;
  bool start_pending_ = true;
  bool asking_cancel_ = false;
};

class QtGaugeHost final : public GaugeHost {
 public:
  // `owner`: the window that is disabled while a dialog runs (may be null).
  explicit QtGaugeHost(QWidget* owner = nullptr) : owner_(owner) {}
  void SetOwner(QWidget* owner) { owner_ = owner; }

  bool RunModal(GaugeRun& run) override;
  void SetStatusLine(int control_id, const std::string& text) override;
  void SetMeter(int32_t position, int32_t range) override;
  bool PumpMessages() override;
  MessageAnswer MessageBox(const std::string& caption, const std::string& text, MessageButtons buttons,
                           MessageIcon icon) override;

  // The dialog showing now, or null.
  GaugeDialog* CurrentDialog() const { return dialogs_.empty() ? nullptr : dialogs_.back(); }

  // For a program that must quit now: nothing waits for a person any more.
  // Every run showing ends as a confirmed Cancel does (its cancel question
  // answered Yes, asked or not), the message boxes that are open close, and
  // every later message goes to the standard error stream instead of a box
  // (a later question is answered Cancel, or Yes for a run's cancel).
  void StopWithoutAsking();
  bool Stopping() const { return stopping_; }

 private:
  MessageAnswer UnattendedAnswer(MessageButtons buttons) const;

  QPointer<QWidget> owner_;
  std::vector<GaugeDialog*> dialogs_;  // nested runs, innermost last
  std::vector<QPointer<QMessageBox>> boxes_;  // message boxes open now, innermost last
  bool stopping_ = false;
};

}  // namespace orv
