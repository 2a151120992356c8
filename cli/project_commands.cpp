// new, add, set and list: the project commands of orvale-cli.
#include <cstdio>
#include <sys/stat.h>

#include "base/texts.h"
#include "cli/commands.h"
#include "model/project_file.h"
#include "model/project_options.h"

namespace orv {

namespace {

inline constexpr int64_t kMaxDaysUpdate = 32767;

void Line(std::string_view label, std::string_view value) {
  std::string line(label);
  line += ":";
  if (!value.empty()) {
    line += " ";
    line += Printable(value);
  }
  line += "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
}

const char* YesNo(uint8_t flag) { return flag != 0 ? "Yes" : "No"; }

bool PathExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

int CmdNew(const CliArgs& args) {
  ParsedOptions opts;
  std::string error;
  if (!ParseOptions(args.args, {{"--force", false}}, opts, error)) return CliBadInput(error);
  if (opts.positional.size() != 1) return CliBadInput("usage: orvale-cli new FILE.ORV [--force]");
  const std::string& path = opts.positional[0];
  if (path.empty()) return CliBadInput("the project file name is empty");
  if (PathExists(path) && !opts.Has("--force")) {
    return CliBadInput(path + ": exists already (use --force to replace it)");
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return CliBadInput(path + ": is a directory");
  std::unique_ptr<Project> project = NewProject();
  if (FileFailure failure; !WriteProjectFile(path, *project, &failure)) {
    return CliFailure(path + ": could not be written (" + FailureText(failure) + ")");
  }
  return kExitOk;
}

int CmdAdd(const CliArgs& args) {
  ParsedOptions opts;
  std::string error;
  if (!ParseOptions(args.args,
                    {{"--description", true}, {"--levels", true}, {"--disabled", false},
                     {"--images", false}, {"--audio", false}, {"--video", false}, {"--java", false},
                     {"--activex", false}, {"--plugins", false}, {"--other", false},
                     {"--external", false}, {"--same-dir", false}, {"--include", true},
                     {"--exclude", true}},
                    opts, error)) {
    return CliBadInput(error);
  }
  if (opts.positional.size() != 2) return CliBadInput("usage: orvale-cli add FILE.ORV URL [options]");
  const std::string& path = opts.positional[0];
  const std::string& url = opts.positional[1];
  if (url.empty()) return CliBadInput("the address is empty");
  std::string address;
  if (!FitCliText(url, kEntryTextCapacity, "the address", true, address, error)) return CliBadInput(error);

  std::unique_ptr<Entry> entry = NewEntryFromAddress(address);
  if (opts.Has("--levels")) {
    int64_t levels = 0;
    if (!ParseNumber(opts.values["--levels"], kMinLevels, kMaxLevels, levels)) {
      return CliBadInput("--levels must be a number from " + std::to_string(kMinLevels) + " to " +
                         std::to_string(kMaxLevels) + ", not \"" + opts.values["--levels"] + "\"");
    }
    entry->MaxLevels = static_cast<uint8_t>(levels);
  }
  struct TextOption {
    const char* name;
    std::string Entry::*field;
  };
  for (const TextOption& t : {TextOption{"--description", &Entry::Description},
                              TextOption{"--include", &Entry::IncludeLinks},
                              TextOption{"--exclude", &Entry::ExcludeLinks}}) {
    if (opts.Has(t.name)) FitCliText(opts.values[t.name], kEntryTextCapacity, t.name, false, (*entry).*(t.field), error);
  }
  if (opts.Has("--disabled")) entry->Enabled = 0;
  struct Switch {
    const char* name;
    uint8_t Entry::*field;
  };
  static constexpr Switch kSwitches[] = {
      {"--images", &Entry::Images},   {"--audio", &Entry::Audio},     {"--video", &Entry::Video},
      {"--java", &Entry::Java},       {"--activex", &Entry::ActiveX}, {"--plugins", &Entry::Plugins},
      {"--other", &Entry::Other},     {"--external", &Entry::External}, {"--same-dir", &Entry::SameDir},
  };
  for (const Switch& s : kSwitches) {
    if (opts.Has(s.name)) (*entry).*(s.field) = 1;
  }

  std::unique_ptr<Project> project = NewProject();
  if (!LoadProjectForCli(path, *project, error)) return CliBadInput(error);
  if (ListAppend(project->Entries, std::move(entry)) < 0) {
    return CliBadInput(path + ": the project already holds the most entries it can (" + std::to_string(kListLimit) +
                       ")");
  }
  if (FileFailure failure; !WriteProjectFile(path, *project, &failure)) {
    return CliFailure(path + ": could not be written (" + FailureText(failure) + ")");
  }
  return kExitOk;
}

int CmdSet(const CliArgs& args) {
  ParsedOptions opts;
  std::string error;
  if (!ParseOptions(args.args, {}, opts, error)) return CliBadInput(error);
  if (opts.positional.size() != 3) return CliBadInput("usage: orvale-cli set FILE.ORV NAME VALUE");
  const std::string& path = opts.positional[0];
  const std::string& name = opts.positional[1];
  const std::string& value = opts.positional[2];
  // Checked before the file is read, so a typing error never costs a write.
  const bool is_description = name == "description";
  const bool is_days = name == "days-update";
  int64_t days = 0;
  if (is_days && !ParseNumber(value, 0, kMaxDaysUpdate, days)) {
    return CliBadInput("days-update must be a number from 0 to 32767, not \"" + value + "\"");
  }
  if (!is_description && !is_days) {
    if (FindOption(ProjectOptionTable(), name) == nullptr) {
      return CliBadInput("unknown project setting " + name + " (see orvale-cli --help)");
    }
    ProjectOptions checked;
    if (!SetProjectOption(checked, name, value, &error)) return CliBadInput(error);
  }

  std::unique_ptr<Project> project = NewProject();
  if (!LoadProjectForCli(path, *project, error)) return CliBadInput(error);
  if (is_description) {
    FitCliText(value, kEntryTextCapacity, "description", false, project->Description, error);
  } else if (is_days) {
    project->DaysUpdate = static_cast<int16_t>(days);
  } else {
    SetProjectOption(project->Options, name, value, nullptr);
  }
  if (!WriteProjectFile(path, *project)) return CliFailure(path + ": could not be written");
  return kExitOk;
}

int CmdList(const CliArgs& args) {
  ParsedOptions opts;
  std::string error;
  if (!ParseOptions(args.args, {}, opts, error)) return CliBadInput(error);
  if (opts.positional.size() != 1) return CliBadInput("usage: orvale-cli list FILE.ORV");
  std::unique_ptr<Project> project = NewProject();
  if (!LoadProjectForCli(opts.positional[0], *project, error)) return CliBadInput(error);

  Line("Description", project->Description);
  Line("Days update", std::to_string(project->DaysUpdate));
  Line("Options", "");
  for (const OptionInfo& row : ProjectOptionTable()) {
    Line("  " + std::string(row.name), ProjectOptionValue(project->Options, row.name));
  }
  for (const NamedText& unknown : project->Options.Unknown) {
    Line("  " + unknown.Name, unknown.Value + " (not known to this version; kept)");
  }
  const int32_t count = ListCount(project->Entries);
  Line("Entries", std::to_string(count));
  for (int32_t i = 0; i < count; ++i) {
    const Entry& e = *ListGet(project->Entries, i);
    std::printf("\nEntry %d\n", i + 1);
    Line("  Enabled", YesNo(e.Enabled));
    Line("  Levels", std::to_string(e.MaxLevels));
    Line("  Location", e.Url);
    Line("  Description", e.Description);
    Line("  Images", YesNo(e.Images));
    Line("  Audio", YesNo(e.Audio));
    Line("  Video", YesNo(e.Video));
    Line("  Java", YesNo(e.Java));
    Line("  ActiveX", YesNo(e.ActiveX));
    Line("  Plugins", YesNo(e.Plugins));
    Line("  Other", YesNo(e.Other));
    Line("  External links", YesNo(e.External));
    Line("  Same directory", YesNo(e.SameDir));
    Line("  Include links", e.IncludeLinks);
    Line("  Exclude links", e.ExcludeLinks);
  }
  return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
}

}  // namespace orv
