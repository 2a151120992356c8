#include "app/browser_start.h"

#include <QProcess>
#include <QStringList>

#include "app/qt_text.h"
#include "model/preferences_file.h"

namespace orv {

bool StartLaunchPlan(const LaunchPlan& plan) {
  if (plan.program.empty()) return false;
  QStringList arguments;
  for (const std::string& a : plan.arguments) arguments << ToQ(a);
  return QProcess::startDetached(ToQ(plan.program), arguments);
}

bool LaunchBrowser(const Preferences& prefs, const std::string& target,
                   const std::function<void(const std::string& browser)>& preferred_failed) {
  if (!prefs.WebBrowser.empty()) {
    // A browser typed with its own "%1" is a template of its own.
    const auto plan = prefs.WebBrowser.find("%1") != std::string::npos ? PlanTemplateLaunch(prefs.WebBrowser, target)
                                                                        : PlanProgramLaunch(prefs.WebBrowser, target);
    if (plan && StartLaunchPlan(*plan)) return true;
    if (preferred_failed) preferred_failed(prefs.WebBrowser);
  }
  std::string command_template;
  if (!ReadRegistryDefault("http\\shell\\open\\command", command_template, kBrowserCommandTemplateCapacity)) {
    return false;
  }
  const auto plan = PlanTemplateLaunch(command_template, target);
  return plan && StartLaunchPlan(*plan);
}

}  // namespace orv
