#pragma once
// Starting the web browser on a page or address, without a shell and without
// waiting for it.
#include <functional>
#include <string>

#include "model/browser_launch.h"
#include "model/preferences.h"

namespace orv {

// Starts the plan's program detached; false when it could not be started.
bool StartLaunchPlan(const LaunchPlan& plan);

// The browser of the WebBrowser preference when it is set and can be started
// (a program, or a template when it holds "%1"), else the desktop's http
// command template. True when a browser was started. A preferred browser
// that cannot be started is handed to `preferred_failed` (when given) before
// the template is tried.
bool LaunchBrowser(const Preferences& prefs, const std::string& target,
                   const std::function<void(const std::string& browser)>& preferred_failed = {});

}  // namespace orv
