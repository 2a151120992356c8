// verify: checks a project's copy on disk, without the network, and tells
// how every reference of its pages and stylesheets opens.
#include <cstdio>
#include <memory>

#include "cli/commands.h"
#include "cli/json_out.h"
#include "crawl/crawl_state.h"
#include "crawl/verify.h"

namespace orv {
namespace {

// Runs the offline check of a project's copy and reports it as text or as one JSON object.
// CmdVerify reads the options, gets the copy's directory from CopyDirForCli and leaves the
// checking to VerifyCopy; the rest turns the CopyCheck into output and an exit status. Both forms
// share that status, settled before the report is printed. The text form passes names through
// Printable, while CheckJson hands them over raw, so that a JSON reader can get the exact name.
JsonOut CheckJson(const std::string& dir, const CopyCheck& check) {
  JsonOut out;
  JsonBeginObject(out);
  JsonMember(out, "directory", dir);
  JsonMember(out, "pages", check.pages);
  JsonMember(out, "stylesheets", check.stylesheets);
  JsonMember(out, "references", check.references);
  JsonMember(out, "local", check.local);
  JsonMember(out, "online", check.online);
  JsonMember(out, "missing", check.missing);
  JsonName(out, "missing-references");
  JsonBeginArray(out);
  for (const MissingReference& m : check.missing_references) {
    JsonBeginObject(out);
    JsonMember(out, "page", m.page);
    JsonMember(out, "reference", m.reference);
    JsonEndObject(out);
  }
  JsonEndArray(out);
  JsonName(out, "unreadable");
  JsonBeginArray(out);
  for (const std::string& name : check.unreadable) JsonString(out, name);
  JsonEndArray(out);
  JsonEndObject(out);
  return out;
}

}  // namespace

int CmdVerify(const CliArgs& args) {
  ParsedOptions opts;
  std::string error;
  if (!ParseOptions(args.args, {{"--json", false}, {"--download-dir", true}}, opts, error)) return CliBadInput(error);
  if (opts.positional.size() != 1) {
    return CliBadInput("usage: orvale-cli verify FILE.ORV [--json] [--download-dir DIR]");
  }
  const std::string& path = opts.positional[0];
  Preferences prefs;
  std::string dir;
  if (!CopyDirForCli(args, opts, path, prefs, dir, error)) return CliBadInput(error);
  const CopyCheck check = VerifyCopy(dir);
  if (!check.read) return CliFailure("no copy yet: " + Printable(dir) + " cannot be read (run rebuild first)");
  for (const std::string& name : check.unreadable) CliWarning(Printable(name) + ": could not be read");
  // One unreadable file fails the command even with missing at 0. The report still follows, so a
  // failing status does not mean empty output.
  const int status = check.missing == 0 && check.unreadable.empty() ? kExitOk : kExitFailure;
  if (opts.Has("--json")) return JsonPrint(CheckJson(dir, check)) ? status : kExitFailure;

  std::printf("pages: %lld\nstylesheets: %lld\nreferences: %lld\n", static_cast<long long>(check.pages),
              static_cast<long long>(check.stylesheets), static_cast<long long>(check.references));
  std::printf("local: %lld\nonline: %lld\nmissing: %lld\n", static_cast<long long>(check.local),
              static_cast<long long>(check.online), static_cast<long long>(check.missing));
  for (const MissingReference& m : check.missing_references) {
    std::printf("  %s: %s\n", Printable(m.page).c_str(), Printable(m.reference).c_str());
  }
  // The list may be shorter than the count: with missing at 130 and 100 entries listed, the last
  // line reads "(30 more)".
  const auto listed = static_cast<int64_t>(check.missing_references.size());
  if (check.missing > listed) std::printf("  (%lld more)\n", static_cast<long long>(check.missing - listed));
  // printf may only have filled a buffer, so a write error such as a full disk can first show
  // here; it turns even a good result into a failure.
  return std::fflush(stdout) == 0 ? status : kExitFailure;
}

}  // namespace orv
