#pragma once
// TAboutB1: the About box. Its layout is about_dialog.ui.
#include <QDialog>
#include <memory>

namespace Ui {
class TAboutB1;
}

namespace orv {

class TAboutB1 final : public QDialog {
  Q_OBJECT
 public:
  explicit TAboutB1(QWidget* parent = nullptr);
  ~TAboutB1() override;
  // OKButton is the default and the cancel button: Escape ends with OK too.
  void reject() override { accept(); }

 private:
  std::unique_ptr<Ui::TAboutB1> ui_;
};

}  // namespace orv
