#pragma once
// Test helper: answers the modal windows that a command opens, one handler
// per window in the order they appear, from a polling timer, so a test can
// call a command that blocks in exec(). Every wait is bounded: a modal window
// with no handler left is recorded and closed, and Wait gives up after its
// limit.
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace orv::test {

class ModalAnswerer {
 public:
  using Handler = std::function<void(QWidget*)>;

  // Only the newest answerer answers; an older one waits until it is gone.
  ModalAnswerer() : previous_(Active()) {
    Active() = this;
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start();
  }
  ~ModalAnswerer() {
    timer_.stop();
    Active() = previous_;
  }
  ModalAnswerer(const ModalAnswerer&) = delete;
  ModalAnswerer& operator=(const ModalAnswerer&) = delete;

  void Then(Handler handler) { handlers_.push_back(std::move(handler)); }
  // Windows with this object name are let be (a progress dialog that runs
  // and closes by itself, however quickly).
  void PassOver(const QString& object_name) { pass_over_.push_back(object_name); }
  // How long an answered window may stay open before it is closed.
  void SetStayLimit(int ms) { stay_limit_ms_ = ms; }
  // Answers a message box with a button, recording its caption and text.
  void ThenMessage(QMessageBox::StandardButton button) {
    Then([this, button](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      if (box == nullptr) {
        unexpected_.push_back("not a message box: " + w->objectName().toStdString());
        w->close();
        return;
      }
      messages_.push_back(box->text().toStdString());
      captions_.push_back(box->windowTitle().toStdString());
      if (QAbstractButton* b = box->button(button)) {
        b->click();
      } else {
        unexpected_.push_back("message box without the wanted button: " + box->text().toStdString());
        box->reject();
      }
    });
  }
  // Answers a file dialog with a path (empty: Cancel).
  void ThenFile(const QString& path) {
    Then([this, path](QWidget* w) {
      auto* dialog = qobject_cast<QFileDialog*>(w);
      if (dialog == nullptr) {
        unexpected_.push_back("not a file dialog: " + w->objectName().toStdString());
        w->close();
        return;
      }
      file_dialogs_.push_back(dialog->objectName().toStdString());
      if (path.isEmpty()) {
        dialog->reject();
      } else {
        // Ends the dialog directly: accept() would first check the file
        // against the dialog's directory model, which fills in a thread.
        dialog->selectFile(path);
        // The name field decides what the dialog hands back; it must not wait
        // for the directory model either.
        if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) name->setText(path);
        static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
      }
    });
  }

  // Processes events until every handler was used or `limit_ms` passed.
  bool Wait(int limit_ms = 10000) {
    QElapsedTimer clock;
    clock.start();
    while (!handlers_.empty() && clock.elapsed() < limit_ms) {
      QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return handlers_.empty();
  }
  bool Done() const { return handlers_.empty(); }

  const std::vector<std::string>& Messages() const { return messages_; }
  const std::vector<std::string>& Captions() const { return captions_; }
  const std::vector<std::string>& FileDialogs() const { return file_dialogs_; }
  const std::vector<std::string>& Unexpected() const { return unexpected_; }
  const std::vector<std::string>& Seen() const { return seen_; }

 private:
  static ModalAnswerer*& Active() {
    static ModalAnswerer* active = nullptr;
    return active;
  }

  void Poll() {
    if (Active() != this) return;
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible()) return;
    for (const QPointer<QWidget>& passed : passed_) {
      if (passed == modal) return;
    }
    for (const QPointer<QWidget>& done : handled_) {
      if (done != modal) continue;
      // Answered; it should close. One that stays is closed, so no test hangs.
      if (answered_at_.elapsed() > stay_limit_ms_) {
        unexpected_.push_back("stayed open after its answer: " + modal->objectName().toStdString());
        if (auto* d = qobject_cast<QDialog*>(modal)) d->done(QDialog::Rejected);
        else modal->close();
      }
      return;
    }
    if (pass_over_.contains(modal->objectName())) {
      passed_.emplace_back(modal);
      return;
    }
    handled_.emplace_back(modal);
    answered_at_.start();
    seen_.push_back(modal->objectName().toStdString() + "|" + modal->windowTitle().toStdString());
    if (handlers_.empty()) {
      unexpected_.push_back("unanswered: " + seen_.back());
      if (auto* d = qobject_cast<QDialog*>(modal)) {
        d->done(QDialog::Rejected);
      } else {
        modal->close();
      }
      return;
    }
    Handler handler = std::move(handlers_.front());
    handlers_.pop_front();
    handler(modal);
  }

  int stay_limit_ms_ = 8000;
  ModalAnswerer* previous_;
  QElapsedTimer answered_at_;
  QTimer timer_;
  std::deque<Handler> handlers_;
  std::vector<QPointer<QWidget>> handled_;
  std::vector<QPointer<QWidget>> passed_;
  QStringList pass_over_;
  std::vector<std::string> messages_;
  std::vector<std::string> captions_;
  std::vector<std::string> file_dialogs_;
  std::vector<std::string> unexpected_;
  std::vector<std::string> seen_;
};

}  // namespace orv::test
