// new, add, edit, remove, move, set and list: the project commands of orvale-cli.
#include <cstdio>
#include <sys/stat.h>

#include "base/texts.h"
#include "cli/commands.h"
#include "cli/entry_options.h"
#include "cli/json_out.h"
#include "model/project_file.h"
#include "model/project_options.h"

namespace orv {

namespace {

// Creates, changes and prints project files from the command line. The commands that change an
// existing project share one path: parse the options, check the word count, load the whole file
// into a fresh Project, change it in memory and hand it to SaveProject. Input errors return before
// that save, so they leave the file as it was. CmdNew writes without loading, and CmdList loads
// and only prints, as text or through ProjectJson. Entries are numbered from 1 for the user and
// from 0 in the list; ParseEntryNumber converts between the two.
inline constexpr int64_t kMaxDaysUpdate = 32767;

void Line(std::string_view label, std::string_view value) {
  std::string line(label);
  line += ":";
  // An empty value ends the line right after the colon, with no trailing space. CmdList uses this
  // for the "Options" heading as well.
  if (!value.empty()) {
    line += " ";
    line += Printable(value);
  }
  line += "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
}

// Flags are bytes, and any nonzero value counts as Yes, the same test ProjectJson makes.
const char* YesNo(uint8_t flag) { return flag != 0 ? "Yes" : "No"; }

// Last step of the commands that change a loaded project; its result is their exit code. On
// failure the message carries the reason filled in by WriteProjectFile.
int SaveProject(const std::string& path, const Project& project) {
  if (FileFailure failure; !WriteProjectFile(path, project, &failure)) {
    return CliFailure(path + ": could not be written (" + FailureText(failure) + ")");
  }
  return kExitOk;
}

// Entry number `text` (from 1) of the project read from `path`, as an index.
bool ParseEntryNumber(const Project& project, const std::string& path, const std::string& text, int32_t& index,
                      std::string& error) {
  const int32_t count = ListCount(project.Entries);
  int64_t number = 0;
  // Tested before the range, which would otherwise read "from 1 to 0".
  if (count == 0) {
    error = path + ": the project has no entries";
    return false;
  }
  if (!ParseNumber(text, 1, count, number)) {
    error = "entry number must be from 1 to " + std::to_string(count) + ", not \"" + text + "\"";
    return false;
  }
  // With 5 entries, "3" gives index 2, while "0" and "6" were refused above. The number is at most
  // count, itself an int32_t, so the cast keeps its value.
  index = static_cast<int32_t>(number - 1);
  return true;
}

bool PathExists(const std::string& path) {
  struct stat st {};
  // lstat looks at a link itself and not its target, so a link that points nowhere still counts as
  // existing and CmdNew asks for --force.
  return ::lstat(path.c_str(), &st) == 0;
}

// An option's value as its kind: on/off a boolean, a number an integer.
void JsonOptionValue(JsonOut& out, const OptionInfo& row, const std::string& value) {
  switch (row.kind) {
    case OptionKind::kSwitch: JsonBool(out, value == "on"); return;
    case OptionKind::kNumber: {
      int64_t n = 0;
      // Text that is no number in this range leaves the switch and is written as a string, so the
      // value is not lost from the output.
      if (ParseNumber(value, 0, int64_t{1} << 32, n)) {
        JsonInt(out, n);
        return;
      }
      break;
    }
    case OptionKind::kText: break;
  }
  JsonString(out, value);
}

// Builds the document without printing it; CmdList passes the result to JsonPrint. Each Begin call
// needs its matching End in reverse order, and JsonName must come directly before the value it
// names.
JsonOut ProjectJson(const std::string& path, const Project& project) {
  JsonOut out;
  JsonBeginObject(out);
  JsonMember(out, "file", path);
  JsonMember(out, "description", project.Description);
  JsonMember(out, "days-update", int64_t{project.DaysUpdate});
  JsonName(out, "options");
  JsonBeginObject(out);
  for (const OptionInfo& row : ProjectOptionTable()) {
    JsonName(out, row.name);
    JsonOptionValue(out, row, ProjectOptionValue(project.Options, row.name));
  }
  JsonEndObject(out);
  JsonName(out, "unknown-options");
  JsonBeginArray(out);
  // Options this program does not know are listed apart from the known ones, as name and value
  // pairs.
  for (const NamedText& unknown : project.Options.Unknown) {
    JsonBeginObject(out);
    JsonMember(out, "name", unknown.Name);
    JsonMember(out, "value", unknown.Value);
    JsonEndObject(out);
  }
  JsonEndArray(out);
  JsonName(out, "entries");
  JsonBeginArray(out);
  const int32_t count = ListCount(project.Entries);
  for (int32_t i = 0; i < count; ++i) {
    const Entry& e = *ListGet(project.Entries, i);
    JsonBeginObject(out);
    // The same number that edit, remove and move expect, so a script can pass it straight back.
    JsonMember(out, "number", i + 1);
    JsonMember(out, "enabled", e.Enabled != 0);
    // Braces allow only a conversion that cannot lose a value; a wider type for MaxLevels would
    // stop compiling here.
    JsonMember(out, "levels", int{e.MaxLevels});
    JsonMember(out, "location", e.Url);
    JsonMember(out, "description", e.Description);
    JsonMember(out, "images", e.Images != 0);
    JsonMember(out, "audio", e.Audio != 0);
    JsonMember(out, "video", e.Video != 0);
    JsonMember(out, "java", e.Java != 0);
    JsonMember(out, "activex", e.ActiveX != 0);
    JsonMember(out, "plugins", e.Plugins != 0);
    JsonMember(out, "other", e.Other != 0);
    JsonMember(out, "external", e.External != 0);
    JsonMember(out, "same-dir", e.SameDir != 0);
    JsonMember(out, "include", e.IncludeLinks);
    JsonMember(out, "exclude", e.ExcludeLinks);
    JsonEndObject(out);
  }
  JsonEndArray(out);
  JsonEndObject(out);
  return out;
}

}  // namespace

int CmdNew(const CliArgs& args) {
  ParsedOptions opts;
  std::string error;
  if (!ParseOptions(args.args, {{"--force", false}}, opts, error)) return CliBadInput(error);
  if (opts.positional.size() != 1) return CliBadInput("usage: orvale-cli new FILE.ORV [--force]");
  const std::string& path = opts.positional[0];
  if (path.empty()) return CliBadInput("the project file name is empty");
  // Refuses anything already at the path, including a link or a directory, unless --force is
  // given.
  if (PathExists(path) && !opts.Has("--force")) {
    return CliBadInput(path + ": exists already (use --force to replace it)");
  }
  struct stat st {};
  // --force skips the refusal above, so directories need a test of their own. stat follows links,
  // which catches a link to a directory too.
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
  // add has no existing entry to change, so it takes only the forms that set an option; edit also
  // takes those that unset one.
  if (!ParseOptions(args.args, EntryOptionSpecs(EntryOptionForms::kSet), opts, error)) return CliBadInput(error);
  if (opts.positional.size() != 2) return CliBadInput("usage: orvale-cli add FILE.ORV URL [options]");
  const std::string& path = opts.positional[0];
  const std::string& url = opts.positional[1];
  if (url.empty()) return CliBadInput("the address is empty");
  std::string address;
  // Passing true has an address that is too long refused instead of cut, since a cut address would
  // lead somewhere else.
  if (!FitCliText(url, kEntryTextCapacity, "the address", true, address, error)) return CliBadInput(error);
  if (!CheckEntryOptions(opts, error)) return CliBadInput(error);

  std::unique_ptr<Entry> entry = NewEntryFromAddress(address);
  // Applied after the entry is built from the address, so options given by the user override what
  // it started with.
  ApplyEntryOptions(opts, *entry);
  std::unique_ptr<Project> project = NewProject();
  if (!LoadProjectForCli(path, *project, error)) return CliBadInput(error);
  // A negative result means the list is full. The command returns without saving, so the file
  // keeps its entries.
  if (ListAppend(project->Entries, std::move(entry)) < 0) {
    return CliBadInput(path + ": the project already holds the most entries it can (" + std::to_string(kListLimit) +
                       ")");
  }
  return SaveProject(path, *project);
}

int CmdEdit(const CliArgs& args) {
  ParsedOptions opts;
  std::string error;
  std::vector<OptionSpec> specs = EntryOptionSpecs(EntryOptionForms::kSetAndUnset);
  // Only edit has --url, because add takes the address as a plain word. The true marks an option
  // that carries a value, unlike --force or --json.
  specs.push_back({"--url", true});
  if (!ParseOptions(args.args, specs, opts, error)) return CliBadInput(error);
  if (opts.positional.size() != 2) return CliBadInput("usage: orvale-cli edit FILE.ORV N [options]");
  if (!CheckEntryOptions(opts, error)) return CliBadInput(error);
  std::string address;
  // The new address is checked before the project is loaded and kept aside until the entry has
  // been found.
  if (opts.Has("--url")) {
    if (opts.values["--url"].empty()) return CliBadInput("the address is empty");
    if (!FitCliText(opts.values["--url"], kEntryTextCapacity, "the address", true, address, error)) {
      return CliBadInput(error);
    }
  }
  const std::string& path = opts.positional[0];
  std::unique_ptr<Project> project = NewProject();
  if (!LoadProjectForCli(path, *project, error)) return CliBadInput(error);
  int32_t index = 0;
  if (!ParseEntryNumber(*project, path, opts.positional[1], index, error)) return CliBadInput(error);
  // A reference into the list, so the changes below act on the loaded project itself and
  // SaveProject writes them out.
  Entry& entry = *ListGet(project->Entries, index);
  // Covers the entry options only. --url is handled apart, so an edit that gives nothing but a new
  // address is still accepted.
  const bool changed = ApplyEntryOptions(opts, entry);
  if (opts.Has("--url")) {
    entry.Url = address;
  } else if (!changed) {
    return CliBadInput("edit: nothing to change (see orvale-cli edit --help)");
  }
  return SaveProject(path, *project);
}

int CmdRemove(const CliArgs& args) {
  ParsedOptions opts;
  std::string error;
  if (!ParseOptions(args.args, {}, opts, error)) return CliBadInput(error);
  if (opts.positional.size() != 2) return CliBadInput("usage: orvale-cli remove FILE.ORV N");
  const std::string& path = opts.positional[0];
  std::unique_ptr<Project> project = NewProject();
  if (!LoadProjectForCli(path, *project, error)) return CliBadInput(error);
  int32_t index = 0;
  if (!ParseEntryNumber(*project, path, opts.positional[1], index, error)) return CliBadInput(error);
  // Entry numbers are positions, so later entries move up: after removing 2 of 4, the former entry
  // 3 is listed as 2. A script that removes several should start with the highest number.
  DeleteEntry(*project, index);
  return SaveProject(path, *project);
}

int CmdMove(const CliArgs& args) {
  ParsedOptions opts;
  std::string error;
  if (!ParseOptions(args.args, {}, opts, error)) return CliBadInput(error);
  if (opts.positional.size() != 3) return CliBadInput("usage: orvale-cli move FILE.ORV N M");
  const std::string& path = opts.positional[0];
  std::unique_ptr<Project> project = NewProject();
  if (!LoadProjectForCli(path, *project, error)) return CliBadInput(error);
  int32_t from = 0;
  int32_t to = 0;
  // Both numbers are checked against the full list, before anything is taken out of it.
  if (!ParseEntryNumber(*project, path, opts.positional[1], from, error) ||
      !ParseEntryNumber(*project, path, opts.positional[2], to, error)) {
    return CliBadInput(error);
  }
  if (from == to) return kExitOk;  // already there: nothing to write
  // M is the place the entry has afterwards. With A B C D, "move 1 3" gives from 0 and to 2:
  // taking A out leaves B C D, and inserting at 2 gives B C A D. Moving to the last place inserts
  // at the end of the shortened list.
  std::unique_ptr<Entry> moved = ListRemove(project->Entries, from);
  ListInsert(project->Entries, to, std::move(moved));
  return SaveProject(path, *project);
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
    // Looked up first so that a mistyped name gets its own message and not one about the value.
    if (FindOption(ProjectOptionTable(), name) == nullptr) {
      return CliBadInput("unknown project setting " + name + " (see orvale-cli --help)");
    }
    // A scratch object takes the value first, purely to learn whether it is acceptable.
    ProjectOptions checked;
    if (!SetProjectOption(checked, name, value, &error)) return CliBadInput(error);
  }

  std::unique_ptr<Project> project = NewProject();
  if (!LoadProjectForCli(path, *project, error)) return CliBadInput(error);
  if (is_description) {
    // Unlike an address, a description names nothing that a cut would change, so false is passed
    // and the result does not stop the command.
    FitCliText(value, kEntryTextCapacity, "description", false, project->Description, error);
  } else if (is_days) {
    // The value is at most kMaxDaysUpdate, 32767, the largest an int16_t holds.
    project->DaysUpdate = static_cast<int16_t>(days);
  } else {
    // The same name and value were accepted by the scratch object above, so no error text is asked
    // for.
    SetProjectOption(project->Options, name, value, nullptr);
  }
  return SaveProject(path, *project);
}

int CmdList(const CliArgs& args) {
  ParsedOptions opts;
  std::string error;
  if (!ParseOptions(args.args, {{"--json", false}}, opts, error)) return CliBadInput(error);
  if (opts.positional.size() != 1) return CliBadInput("usage: orvale-cli list FILE.ORV [--json]");
  std::unique_ptr<Project> project = NewProject();
  if (!LoadProjectForCli(opts.positional[0], *project, error)) return CliBadInput(error);
  // The JSON form returns here, so none of the text lines below mix with it.
  if (opts.Has("--json")) return JsonPrint(ProjectJson(opts.positional[0], *project)) ? kExitOk : kExitFailure;

  Line("Description", project->Description);
  Line("Days update", std::to_string(project->DaysUpdate));
  Line("Options", "");
  for (const OptionInfo& row : ProjectOptionTable()) {
    Line("  " + std::string(row.name), ProjectOptionValue(project->Options, row.name));
  }
  // Unknown options are shown with a note, so the user can see that they remain in the project.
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
  // Write errors on buffered output may appear only now, so a list that could not be delivered
  // ends with kExitFailure.
  return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
}

}  // namespace orv
