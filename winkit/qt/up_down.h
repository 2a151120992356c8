#pragma once
// An up-down control: two arrow buttons with a position of their own within
// [min, max], no wrap. Click is raised only when the position changes, so an
// arrow at its limit does nothing; the control does not follow typed text.
#include <QWidget>

class QToolButton;

namespace orv {

class UpDown final : public QWidget {
  Q_OBJECT
 public:
  explicit UpDown(QWidget* parent = nullptr);
  void SetRange(int min, int max);
  void SetIncrement(int increment) { increment_ = increment; }
  // Kept within the range.
  void SetPosition(int position);
  int Position() const { return position_; }
  int Minimum() const { return min_; }
  int Maximum() const { return max_; }
  QToolButton* UpButton() const { return up_; }
  QToolButton* DownButton() const { return down_; }
  // Steps as a press on that arrow would.
  void Step(bool up);

 signals:
  void Click(bool up);

 protected:
  void keyPressEvent(QKeyEvent* event) override;  // the arrow keys step too
  // With the focus, a focus frame around the arrows shows where it is.
  void paintEvent(QPaintEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  QToolButton* up_;
  QToolButton* down_;
  int min_ = 0;
  int max_ = 100;
  int increment_ = 1;
  int position_ = 0;
};

}  // namespace orv
