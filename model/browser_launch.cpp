#include "model/browser_launch.h"

#include <sys/stat.h>

#include "base/texts.h"
#include "model/preferences_file.h"

namespace orv {

namespace {

// Where the template puts the target, found by the placeholder rules.
struct Expanded {
  std::string prefix;     // text before the target
  bool had_placeholder = false;
  bool ended_early = false;  // a lone "%" or "-" ended the command
};

// `whole_dash_words`: a "-" starts a placeholder only as the word "-h", so
// options such as "--new-window" in a desktop's template reach the browser.
Expanded ExpandTemplate(std::string_view tmpl, bool whole_dash_words = false) {
  Expanded e;
  for (std::size_t i = 0; i < tmpl.size(); ++i) {
    const char c = tmpl[i];
    if (c == '-' && whole_dash_words) {
      const bool word_start = i == 0 || IsBlank(tmpl[i - 1]);
      const bool h_word = i + 1 < tmpl.size() && tmpl[i + 1] == 'h' && (i + 2 == tmpl.size() || IsBlank(tmpl[i + 2]));
      if (!(word_start && h_word)) {
        e.prefix.push_back(c);
        continue;
      }
    }
    if (c != '%' && c != '-') {
      e.prefix.push_back(c);
      continue;
    }
    if (i + 1 >= tmpl.size()) {
      e.ended_early = true;
      return e;
    }
    const char next = tmpl[i + 1];
    if (next == '1' || next == 'h') {
      e.had_placeholder = true;
      return e;
    }
    ++i;  // drop the pair and go on
  }
  return e;
}

}  // namespace

bool BuildBrowserCommand(std::string& out, std::string_view command_template, std::string_view target) {
  out.clear();
  const Expanded e = ExpandTemplate(command_template);
  std::string line = e.prefix;
  if (e.had_placeholder) {
    line += target;
  } else {
    // Without a placeholder the browser would be started without its page.
    if (!line.empty() && !IsBlank(line.back())) line.push_back(' ');
    line += target;
  }
  if (line.size() >= kBrowserCommandCapacity) return false;
  out = std::move(line);
  return true;
}

std::vector<std::string> SplitCommandWords(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  bool quoted = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
      in_word = true;
      continue;
    }
    if (!quoted && IsBlank(c)) {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
      continue;
    }
    word.push_back(c);
    in_word = true;
  }
  if (in_word) words.push_back(word);
  return words;
}

std::optional<LaunchPlan> PlanTemplateLaunch(std::string_view command_template, std::string_view target) {
  std::string line;
  if (!BuildBrowserCommand(line, command_template, target)) return std::nullopt;
  // The program's own path is taken whole: a "-" in "x-www-browser" or
  // "/opt/web-browser/run" names no placeholder. In the rest the "%"
  // placeholders count as in the command line, but of the "-" kind only the
  // word "-h".
  std::string_view rest = command_template;
  while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
  std::size_t program_end = 0;
  if (!rest.empty() && rest.front() == '"') {
    const std::size_t close = rest.find('"', 1);
    program_end = close == std::string_view::npos ? rest.size() : close + 1;
  } else {
    while (program_end < rest.size() && !IsBlank(rest[program_end])) ++program_end;
  }
  const std::vector<std::string> program_words = SplitCommandWords(rest.substr(0, program_end));
  if (program_words.empty() || program_words.front().empty()) return std::nullopt;
  LaunchPlan plan;
  plan.program = program_words.front();

  const Expanded e = ExpandTemplate(rest.substr(program_end), true);
  // The target is the command's tail; only the text before it is split, so
  // blanks, quotes or ";" in the target never make more than one argument.
  std::string prefix = e.prefix;
  bool glued = false;
  if (!e.had_placeholder) {
    prefix = std::string(TrimBlanks(prefix));
  } else if (!prefix.empty() && prefix.back() == '"') {
    prefix.pop_back();  // "%1" in quotes: the opening quote only wraps the target
  } else if (!prefix.empty() && !IsBlank(prefix.back())) {
    glued = true;  // as in "--url=%1"
  }
  plan.arguments = SplitCommandWords(prefix);
  if (glued && !plan.arguments.empty()) {
    plan.arguments.back() += target;
  } else {
    plan.arguments.emplace_back(target);
  }
  return plan;
}

std::optional<LaunchPlan> PlanProgramLaunch(std::string_view browser, std::string_view target) {
  const std::string_view text = TrimBlanks(browser);
  if (text.empty()) return std::nullopt;
  LaunchPlan plan;
  struct stat info {};
  const std::string whole(text);
  if (text.front() != '"' && stat(whole.c_str(), &info) == 0) {
    plan.program = whole;  // a path with blanks, typed without quotes
  } else {
    std::vector<std::string> words = SplitCommandWords(text);
    if (words.empty() || words.front().empty()) return std::nullopt;
    plan.program = words.front();
    plan.arguments.assign(words.begin() + 1, words.end());
  }
  plan.arguments.emplace_back(target);
  return plan;
}

std::vector<BrowserCandidate> BrowserLaunchCandidates(const Preferences& prefs, std::string_view target) {
  std::vector<BrowserCandidate> candidates;
  if (!prefs.WebBrowser.empty()) {
    // A browser typed with its own "%1" is a template of its own.
    auto plan = prefs.WebBrowser.find("%1") != std::string::npos ? PlanTemplateLaunch(prefs.WebBrowser, target)
                                                                  : PlanProgramLaunch(prefs.WebBrowser, target);
    // One that gives no plan stays a candidate that cannot start, so the
    // front end still says the preferred browser failed.
    candidates.push_back({plan ? std::move(*plan) : LaunchPlan{}, true});
  }
  std::string command_template;
  if (ReadRegistryDefault("http\\shell\\open\\command", command_template, kBrowserCommandTemplateCapacity)) {
    if (auto plan = PlanTemplateLaunch(command_template, target)) candidates.push_back({std::move(*plan), false});
  }
  return candidates;
}

}  // namespace orv
