/*
 * Maps the entry options of the command line onto the fields of an Entry, driven by a table of
 * switches and a table of texts. EntryOptionSpecs builds the specs that ParseOptions works with,
 * CheckEntryOptions then looks at the parsed result, and ApplyEntryOptions writes it into the
 * entry. The check has to come before the apply step, which does not test its own number parsing.
 * The levels option is handled by hand beside the tables, and the usage text is written out
 * separately, so a new table row needs an edit there too.
 */
#include "cli/entry_options.h"

namespace orv {

namespace {

// The member pointer lets one loop write whichever uint8_t field of an entry a row names.
struct SwitchOption {
  const char* name;  // without the leading "--"
  uint8_t Entry::*field;
};

// "--disabled" is the one switch that turns its field off.
constexpr SwitchOption kSwitches[] = {
    {"images", &Entry::Images},   {"audio", &Entry::Audio},     {"video", &Entry::Video},
    {"java", &Entry::Java},       {"activex", &Entry::ActiveX}, {"plugins", &Entry::Plugins},
    {"other", &Entry::Other},     {"external", &Entry::External}, {"same-dir", &Entry::SameDir},
    {"disabled", &Entry::Enabled},
};

struct TextOption {
  const char* name;
  std::string Entry::*field;
};

constexpr TextOption kTexts[] = {
    {"description", &Entry::Description},
    {"include", &Entry::IncludeLinks},
    {"exclude", &Entry::ExcludeLinks},
};

std::string On(const char* name) { return std::string("--") + name; }
std::string Off(const char* name) { return std::string("--no-") + name; }

// Switches come first, then the options that take a value; EntryOptionSpecs tells the two kinds
// apart by position, so this order must stay.
std::vector<std::string> AllNames() {
  std::vector<std::string> names;
  for (const SwitchOption& s : kSwitches) names.emplace_back(s.name);
  for (const TextOption& t : kTexts) names.emplace_back(t.name);
  names.emplace_back("levels");
  return names;
}

}  // namespace

std::vector<OptionSpec> EntryOptionSpecs(EntryOptionForms forms) {
  // The specs point into static storage: the names live as long as the program.
  static const std::vector<std::string> kOnNames = [] {
    // OptionSpec keeps bare pointers into these strings, so the vector is filled once and never
    // changed afterwards.
    std::vector<std::string> v;
    for (const std::string& n : AllNames()) v.push_back("--" + n);
    return v;
  }();
  static const std::vector<std::string> kOffNames = [] {
    std::vector<std::string> v;
    for (const std::string& n : AllNames()) v.push_back("--no-" + n);
    return v;
  }();
  std::vector<OptionSpec> specs;
  const std::size_t switch_count = std::size(kSwitches);
  // With the ten switches at 0 to 9, index 10 ("--description") is the first that takes a value.
  for (std::size_t i = 0; i < kOnNames.size(); ++i) specs.push_back({kOnNames[i].c_str(), i >= switch_count});
  if (forms == EntryOptionForms::kSetAndUnset) {
    // No --no- form takes a value, not even for a text or the levels.
    for (const std::string& name : kOffNames) specs.push_back({name.c_str(), false});
  }
  return specs;
}

bool CheckEntryOptions(const ParsedOptions& opts, std::string& error) {
  for (const std::string& name : AllNames()) {
    // ParsedOptions does not keep the order of the words, so neither form could win as the later
    // one.
    if (opts.Has("--" + name) && opts.Has("--no-" + name)) {
      error = "--" + name + " and --no-" + name + " contradict each other";
      return false;
    }
  }
  if (opts.Has("--levels")) {
    const std::string& text = opts.values.at("--levels");
    int64_t levels = 0;
    if (!ParseNumber(text, kMinLevels, kMaxLevels, levels)) {
      error = "--levels must be a number from " + std::to_string(kMinLevels) + " to " + std::to_string(kMaxLevels) +
              ", not \"" + text + "\"";
      return false;
    }
  }
  return true;
}

bool ApplyEntryOptions(const ParsedOptions& opts, Entry& entry) {
  bool any = false;
  for (const SwitchOption& s : kSwitches) {
    // --disabled clears Enabled; every other switch sets its field.
    const bool inverted = s.field == &Entry::Enabled;
    if (opts.Has(On(s.name))) {
      // --disabled stores 0 in Enabled and --no-disabled stores 1; --images stores 1 in Images and
      // --no-images 0.
      entry.*(s.field) = inverted ? 0 : 1;
      any = true;
    } else if (opts.Has(Off(s.name))) {
      entry.*(s.field) = inverted ? 1 : 0;
      any = true;
    }
  }
  std::string error;
  for (const TextOption& t : kTexts) {
    if (opts.Has(On(t.name))) {
      // Passed as not identifying, so a text that is too long is cut with a warning instead of
      // refused.
      FitCliText(opts.values.at(On(t.name)), kEntryTextCapacity, On(t.name), false, entry.*(t.field), error);
      any = true;
    } else if (opts.Has(Off(t.name))) {
      (entry.*(t.field)).clear();
      any = true;
    }
  }
  if (opts.Has("--levels")) {
    int64_t levels = kMinLevels;
    // CheckEntryOptions has already accepted this text, and a level of at most 99 fits the uint8_t
    // field.
    ParseNumber(opts.values.at("--levels"), kMinLevels, kMaxLevels, levels);
    entry.MaxLevels = static_cast<uint8_t>(levels);
    any = true;
  } else if (opts.Has("--no-levels")) {
    // Taken from a fresh Entry, so it follows the model's default.
    entry.MaxLevels = Entry{}.MaxLevels;
    any = true;
  }
  return any;
}

const char* EntryOptionsUsage() {
  return "[--description TEXT] [--levels N] [--disabled] [--images] [--audio] [--video]\n"
         "      [--java] [--activex] [--plugins] [--other] [--external] [--same-dir]\n"
         "      [--include PATTERNS] [--exclude PATTERNS]";
}

}  // namespace orv
