/*
 * Turns a position and a range into a percentage and a bar width, and paints both. SetValues
 * stores the pair; paintEvent works the figures out afresh from it and the current width, so a
 * resize needs no extra step. The number is not held to 100 as the bar is to the width.
 */
#include "winkit/qt/meter.h"

#include <QPainter>
#include <algorithm>

namespace orv {

// Division truncates: 50 of 200 at width 90 gives 25 percent and 22 pixels. A negative range
// leaves both at 0; 100 of 50 gives 200 percent and a full bar.
MeterFigures ComputeMeter(int32_t position, int32_t range, int32_t width) {
  MeterFigures f;
  const int64_t r = range == 0 ? 1 : range;
  if (r > 0) f.percent = static_cast<int32_t>(std::clamp<int64_t>(int64_t{position} * 100 / r, INT32_MIN, INT32_MAX));
  const int64_t fill = r > 0 ? int64_t{width} * position / r : 0;
  // The inner max keeps the upper bound from falling below 0, which std::clamp forbids.
  f.fill_width = static_cast<int32_t>(std::clamp<int64_t>(fill, 0, std::max(width, 0)));
  return f;
}

MeterWidget::MeterWidget(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("ORWCMETER"));
  setAttribute(Qt::WA_OpaquePaintEvent);  // every pixel is painted below
  setFocusPolicy(Qt::NoFocus);            // a static control: no focus, no keys
}

void MeterWidget::SetValues(int32_t position, int32_t range) {
  position_ = position;
  range_ = range;
  repaint();
}

void MeterWidget::paintEvent(QPaintEvent*) {
  static const QColor kBlue(0, 0, 255);
  static const QColor kWhite(255, 255, 255);
  const int w = width();
  const int h = height();
  const MeterFigures f = ComputeMeter(position_, range_, w);
  const QString text = QStringLiteral("%1%").arg(f.percent);
  QPainter painter(this);
  const QFontMetrics metrics(font());
  const int text_width = metrics.horizontalAdvance(text);
  // Centred on (w/2, (h - height of "X")/2), top at that point.
  const int top = (h - metrics.boundingRect(QLatin1Char('X')).height()) / 2;
  const QRect text_rect(w / 2 - text_width / 2, top, text_width, metrics.height());

  const QRect filled(0, 0, f.fill_width, h);
  const QRect rest(f.fill_width, 0, w - f.fill_width, h);
  painter.fillRect(filled, kBlue);
  painter.fillRect(rest, kWhite);
  // The same text is drawn once per part, so a digit across the edge changes colour within itself.
  painter.setClipRect(filled);
  painter.setPen(kWhite);
  painter.drawText(text_rect, Qt::AlignLeft | Qt::AlignTop, text);
  painter.setClipRect(rest);
  painter.setPen(kBlue);
  painter.drawText(text_rect, Qt::AlignLeft | Qt::AlignTop, text);
}

}  // namespace orv
