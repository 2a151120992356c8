#include "winkit/qt/gauge_dialog.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <utility>

#include "base/texts.h"
#include "winkit/qt/meter.h"

#include "ui_gauge_dialog.h"

namespace orv {

namespace {

// The template is measured in dialog units: a quarter of the font's average
// character width across, an eighth of its height down.
struct DialogUnits {
  int base_x;
  int base_y;
  int X(int du) const { return du * base_x / 4; }
  int Y(int du) const { return du * base_y / 8; }
  QRect Rect(int x, int y, int w, int h) const { return QRect(X(x), Y(y), X(w), Y(h)); }
};

// The first line's text with an address of 35 characters (as the crawl
// shortens them) of wide letters.
QString WidestFirstLine() { return QStringLiteral("Procesing: ") + QString(35, QLatin1Char('w')); }

DialogUnits UnitsFor(const QFont& font) {
  const QFontMetrics m(font);
  return DialogUnits{std::max(1, m.averageCharWidth()), std::max(1, m.height())};
}

}  // namespace

GaugeDialog::GaugeDialog(GaugeRun& run, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::DLG_ORVPROC>()), run_(run) {
  ui_->setupUi(this);
  if (!run.title.empty()) setWindowTitle(QString::fromStdString(run.title));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  // The form gives every control's place in dialog units; here they become
  // pixels of the dialog's font. The lines are as wide as the design says, or
  // wider when the font needs it for the first line's text and a shortened
  // address; the Cancel button stays in the middle.
  const DialogUnits du = UnitsFor(font());
  const int line_width = std::max(du.X(176), fontMetrics().horizontalAdvance(WidestFirstLine()) + 4);
  const int wider = line_width - du.X(176);
  const QSize design = size();
  // The template's controls go by their ids and the meter by its window
  // class (a form's names must be words).
  const std::pair<QWidget*, const char*> controls[] = {
      {ui_->Line100, "100"}, {ui_->Line101, "101"}, {ui_->Line102, "102"},
      {ui_->Line103, "103"}, {ui_->Meter104, "ORWCMETER"}, {ui_->Button2, "2"},
  };
  for (const auto& [control, id] : controls) {
    const QRect place = control->geometry();
    QRect pixels = du.Rect(place.x(), place.y(), place.width(), place.height());
    if (control == ui_->Button2) pixels.translate(wider / 2, 0);
    else pixels.setWidth(line_width);
    control->setGeometry(pixels);
    control->setObjectName(QString::fromLatin1(id));
  }
  setFixedSize(du.X(design.width()) + wider, du.Y(design.height()));
  connect(ui_->Button2, &QPushButton::clicked, this, &GaugeDialog::reject);
  ui_->Button2->setFocus();
}

GaugeDialog::~GaugeDialog() = default;

QLabel* GaugeDialog::StatusLine(int control_id) const {
  QLabel* const lines[] = {ui_->Line100, ui_->Line101, ui_->Line102, ui_->Line103};
  const int i = control_id - kStatusLine1;
  return i >= 0 && i < 4 ? lines[i] : nullptr;
}

MeterWidget* GaugeDialog::Meter() const { return ui_->Meter104; }

QPushButton* GaugeDialog::CancelButton() const { return ui_->Button2; }

void GaugeDialog::reject() { PressCancel(); }

void GaugeDialog::PressCancel() {
  if (asking_cancel_) return;  // the question is showing already
  asking_cancel_ = true;
  GaugeCancelPressed(run_);
  asking_cancel_ = false;
}

void GaugeDialog::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
      PressCancel();
      event->accept();
      return;
    default:
      QDialog::keyPressEvent(event);
  }
}

void GaugeDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!start_pending_) return;
  start_pending_ = false;
  // Posted, so the dialog and its controls appear before the work begins.
  QTimer::singleShot(0, this, &GaugeDialog::StartWork);
}

void GaugeDialog::StartWork() {
  if (run_.work != nullptr) run_.work(run_.user);
  done(run_.running ? QDialog::Accepted : QDialog::Rejected);
}

bool QtGaugeHost::RunModal(GaugeRun& run) {
  QWidget* owner = owner_.data();
  // Not a child of the owner: disabling the owner must not disable the dialog.
  GaugeDialog dialog(run, nullptr);
  dialog.setWindowModality(Qt::ApplicationModal);
  run.dialog_window = &dialog;
  run.running = true;
  dialogs_.push_back(&dialog);
  // No command of the owner may touch the project while the run lasts.
  const bool owner_was_enabled = owner != nullptr && owner->isEnabled();
  if (owner != nullptr) owner->setEnabled(false);
  if (owner != nullptr) {
    const QRect frame = owner->frameGeometry();
    QPoint top_left = frame.center() - QPoint(dialog.width() / 2, dialog.height() / 2);
    dialog.move(std::max(0, top_left.x()), std::max(0, top_left.y()));
  }
  dialog.exec();
  dialogs_.pop_back();
  if (owner != nullptr && owner_was_enabled) owner->setEnabled(true);
  run.dialog_window = nullptr;
  return run.running;
}

void QtGaugeHost::SetStatusLine(int control_id, const std::string& text) {
  GaugeDialog* dialog = CurrentDialog();
  if (dialog == nullptr) return;
  if (QLabel* line = dialog->StatusLine(control_id)) {
    line->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(std::min(text.size(), kStatusLineCapacity - 1))));
  }
}

void QtGaugeHost::SetMeter(int32_t position, int32_t range) {
  if (GaugeDialog* dialog = CurrentDialog()) dialog->Meter()->SetValues(position, range);
}

bool QtGaugeHost::PumpMessages() {
  // Qt dispatches everything that is pending in one go, so nothing is left
  // for a second call.
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  return false;
}

void QtGaugeHost::StopWithoutAsking() {
  stopping_ = true;
  for (const QPointer<QMessageBox>& box : boxes_) {
    if (box) box->done(QMessageBox::Cancel);  // its answer: UnattendedAnswer
  }
  // Innermost first; a run whose question is open is answered when it closes.
  for (auto it = dialogs_.rbegin(); it != dialogs_.rend(); ++it) (*it)->PressCancel();
}

MessageAnswer QtGaugeHost::UnattendedAnswer(MessageButtons buttons) const {
  if (buttons == MessageButtons::kOk) return MessageAnswer::kOk;
  for (const GaugeDialog* dialog : dialogs_) {
    if (dialog->AskingCancel()) return MessageAnswer::kYes;
  }
  return MessageAnswer::kCancel;
}

MessageAnswer QtGaugeHost::MessageBox(const std::string& caption, const std::string& text, MessageButtons buttons,
                                      MessageIcon icon) {
  if (stopping_) {
    // Nobody is there to read it; what it says still reaches the log.
    if (buttons == MessageButtons::kOk) {
      std::string line = caption + ": " + text;
      for (char& c : line) {
        if (static_cast<unsigned char>(c) < 0x20 && c != '\n') c = '?';  // it may quote a page's address
      }
      std::fprintf(stderr, "%s\n", line.c_str());
      std::fflush(stderr);
    }
    return UnattendedAnswer(buttons);
  }
  QMessageBox box;
  box.setWindowTitle(QString::fromStdString(caption));
  box.setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(std::min(text.size(), kMessageCapacity - 1))));
  box.setTextFormat(Qt::PlainText);
  box.setWindowModality(Qt::ApplicationModal);  // task-modal, no owner window
  switch (icon) {
    case MessageIcon::kInformation: box.setIcon(QMessageBox::Information); break;
    case MessageIcon::kQuestion: box.setIcon(QMessageBox::Question); break;
    case MessageIcon::kWarning: box.setIcon(QMessageBox::Warning); break;
  }
  switch (buttons) {
    case MessageButtons::kOk:
      box.setStandardButtons(QMessageBox::Ok);
      break;
    case MessageButtons::kYesNoCancel:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
      box.setDefaultButton(QMessageBox::Yes);
      box.setEscapeButton(QMessageBox::Cancel);
      break;
    case MessageButtons::kYesNo:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      box.setDefaultButton(QMessageBox::Yes);
      box.setEscapeButton(QMessageBox::No);
      break;
  }
  boxes_.emplace_back(&box);
  const int pressed = box.exec();
  boxes_.pop_back();
  if (stopping_) return UnattendedAnswer(buttons);
  switch (pressed) {
    case QMessageBox::Yes: return MessageAnswer::kYes;
    case QMessageBox::No: return MessageAnswer::kNo;
    case QMessageBox::Cancel: return MessageAnswer::kCancel;
    default: return buttons == MessageButtons::kOk ? MessageAnswer::kOk : MessageAnswer::kCancel;
  }
}

}  // namespace orv
