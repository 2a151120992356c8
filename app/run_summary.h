#pragma once
// The end of a run in the desktop program. The messages that a run shows
// once its progress dialog has closed are held and shown after the run has
// returned, so the last of them, the summary, can carry the run's report and
// a button that opens the copy's report page.
#include <string>
#include <vector>

#include "crawl/download_run.h"
#include "winkit/gauge.h"

namespace orv {

struct HeldMessage {
  std::string caption;
  std::string text;
};

// Hands everything to `inner`, except the information messages that come
// after the progress dialog closed: those are kept, in order.
class HeldMessagesHost final : public GaugeHost {
 public:
  explicit HeldMessagesHost(GaugeHost& inner) : inner_(inner) {}
  bool RunModal(GaugeRun& run) override;
  void SetStatusLine(int control_id, const std::string& text) override { inner_.SetStatusLine(control_id, text); }
  void SetMeter(int32_t position, int32_t range) override { inner_.SetMeter(position, range); }
  bool ShowsFetchSteps() const override { return inner_.ShowsFetchSteps(); }
  bool PumpMessages() override { return inner_.PumpMessages(); }
  MessageAnswer MessageBox(const std::string& caption, const std::string& text, MessageButtons buttons,
                           MessageIcon icon) override;
  const std::vector<HeldMessage>& Held() const { return held_; }

 private:
  GaugeHost& inner_;
  bool ended_ = false;
  std::vector<HeldMessage> held_;
};

// The lines of the run's report that the summary gains (each ending in
// "\n": stored, unchanged, failed, skipped, the copy's references when they
// were checked); empty when the project keeps no report (its offline-links
// option is off).
std::string RunReportText(const RunOutcome& outcome, const ProjectOptions& options);
// The copy's "report.htm" when it is a regular file there (not a link);
// empty otherwise.
std::string ReportPagePath(const std::string& local_dir);

}  // namespace orv
