/*
 * Defers the closing messages of one modal run and builds what its summary adds, where an empty
 * string means nothing to add.
 */
#include "app/run_summary.h"

#include "base/paths.h"
#include "crawl/run_report.h"
#include "platform/files.h"

namespace orv {

namespace {

constexpr const char* kReportPage = "report.htm";

}  // namespace

bool HeldMessagesHost::RunModal(GaugeRun& run) {
  const bool finished = inner_.RunModal(run);
  // Set only once the inner call has returned, so a message raised while the dialog is up still
  // shows at once.
  ended_ = true;
  return finished;
}

MessageAnswer HeldMessagesHost::MessageBox(const std::string& caption, const std::string& text,
                                           MessageButtons buttons, MessageIcon icon) {
  // A lone OK has one possible answer, so it can be given unseen; other buttons need the user even
  // after the run.
  if (ended_ && buttons == MessageButtons::kOk) {
    held_.push_back({caption, text});
    return MessageAnswer::kOk;
  }
  return inner_.MessageBox(caption, text, buttons, icon);
}

std::string RunReportText(const RunOutcome& outcome, const ProjectOptions& options) {
  if (!options.OfflineLinks) return {};
  std::string lines = RunReportLines(outcome.report);
  if (outcome.refused > 0) lines += "entries not copied (https is off): " + std::to_string(outcome.refused) + "\n";
  return lines;
}

std::string ReportPagePath(const std::string& local_dir) {
  if (local_dir.empty()) return {};
  const std::string path = JoinPath(local_dir, kReportPage);
  return KindOf(path) == PathKind::kRegular ? path : std::string();
}

}  // namespace orv
