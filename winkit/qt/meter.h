#pragma once
// ORWCMETER: the progress meter of the download dialog. A bar that fills from
// the left in blue, with the percentage centred on it, white over the filled
// part and blue over the rest.
#include <QWidget>
#include <cstdint>

namespace orv {

struct MeterFigures {
  int32_t percent = 0;   // position * 100 / range (range 0 counts as 1)
  int32_t fill_width = 0;  // width * position / range, held to [0, width]
};

// Worked out in 64 bits, so no position or range overflows.
MeterFigures ComputeMeter(int32_t position, int32_t range, int32_t width);

class MeterWidget final : public QWidget {
  Q_OBJECT
 public:
  explicit MeterWidget(QWidget* parent = nullptr);
  // Stores both values and repaints at once.
  void SetValues(int32_t position, int32_t range);
  int32_t Position() const { return position_; }
  int32_t Range() const { return range_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int32_t position_ = 100;  // as a new meter starts
  int32_t range_ = 50;
};

}  // namespace orv
