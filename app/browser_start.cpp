/*
 * Starts the web browser by trying the plans from BrowserLaunchCandidates in order until one
 * starts. Each argument is a separate list element for QProcess::startDetached, so blanks and
 * quotes in the target need no escaping.
 */
#include "app/browser_start.h"

#include <QProcess>
#include <QStringList>

#include "app/qt_text.h"

namespace orv {

bool StartLaunchPlan(const LaunchPlan& plan) {
  if (plan.program.empty()) return false;
  QStringList arguments;
  for (const std::string& a : plan.arguments) arguments << ToQ(a);
  return QProcess::startDetached(ToQ(plan.program), arguments);
}

bool LaunchBrowser(const Preferences& prefs, const std::string& target,
                   const std::function<void(const std::string& browser)>& preferred_failed) {
  for (const BrowserCandidate& candidate : BrowserLaunchCandidates(prefs, target)) {
    if (StartLaunchPlan(candidate.plan)) return true;
    if (candidate.from_preference && preferred_failed) preferred_failed(prefs.WebBrowser);
  }
  return false;
}

}  // namespace orv
