/*
 * Steps a bounded number by mouse or keyboard. Button clicks and the arrow keys both end in Step,
 * the one place that emits Click; SetRange and SetPosition change the position silently. Set the
 * range first: with the default 0 to 100, a position of 150 is cut to 100 at once.
 */
#include "winkit/qt/up_down.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPen>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace orv {

namespace {

// Room around the arrows for the focus frame.
constexpr int kFocusMargin = 2;

}  // namespace

UpDown::UpDown(QWidget* parent) : QWidget(parent), up_(new QToolButton(this)), down_(new QToolButton(this)) {
  up_->setArrowType(Qt::UpArrow);
  down_->setArrowType(Qt::DownArrow);
  up_->setObjectName(QStringLiteral("Up"));
  down_->setObjectName(QStringLiteral("Down"));
  for (QToolButton* b : {up_, down_}) {
    b->setAutoRepeat(true);
    // The buttons take no focus, so it stays on the control, whose keyPressEvent handles the arrow
    // keys.
    b->setFocusPolicy(Qt::NoFocus);
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    b->setFixedWidth(16);
    b->setMinimumHeight(6);
  }
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(kFocusMargin, kFocusMargin, kFocusMargin, kFocusMargin);
  layout->setSpacing(0);
  layout->addWidget(up_);
  layout->addWidget(down_);
  setFocusPolicy(Qt::TabFocus);
  connect(up_, &QToolButton::clicked, this, [this] { Step(true); });
  connect(down_, &QToolButton::clicked, this, [this] { Step(false); });
}

void UpDown::SetRange(int min, int max) {
  // Bounds given in reverse are swapped, as std::clamp needs the lower one first.
  min_ = std::min(min, max);
  max_ = std::max(min, max);
  position_ = std::clamp(position_, min_, max_);
}

void UpDown::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) {
    Step(event->key() == Qt::Key_Up);
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void UpDown::paintEvent(QPaintEvent*) {
  if (!hasFocus()) return;
  // Drawn by the control itself: some styles draw a focus frame only after
  // a key moved the focus, and a click on an arrow leaves none.
  QPainter painter(this);
  QPen pen(palette().color(QPalette::Highlight));
  pen.setWidth(kFocusMargin);
  painter.setPen(pen);
  // The pen straddles the line, so an inset of 1 fills just the margin: at width 24 it covers
  // pixels 0 to 1 and 22 to 23.
  painter.drawRect(rect().adjusted(1, 1, -1, -1));
}

void UpDown::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  update();
}

void UpDown::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  update();
}

void UpDown::SetPosition(int position) { position_ = std::clamp(position, min_, max_); }

void UpDown::Step(bool up) {
  // The last step may be short: from 9 by 5 with a maximum of 10 it lands on 10.
  const int next = std::clamp(up ? position_ + increment_ : position_ - increment_, min_, max_);
  if (next == position_) return;
  // Stored before the signal, so a directly connected slot reads the new position.
  position_ = next;
  emit Click(up);
}

}  // namespace orv
