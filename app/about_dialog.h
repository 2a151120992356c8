#pragma once
// TAboutB1: the About box.
#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;

namespace orv {

class TAboutB1 final : public QDialog {
  Q_OBJECT
 public:
  explicit TAboutB1(QWidget* parent = nullptr);
  // OKButton is the default and the cancel button: Escape ends with OK too.
  void reject() override { accept(); }

  QFrame* Panel1;
  QLabel* Id1;
  QFrame* Bevel1;
  QLabel* Id2;
  QPushButton* OKButton;
};

}  // namespace orv
