#include "crawl/crawl_state.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/paths.h"
#include "base/record_file.h"
#include "base/texts.h"
#include "url/url_split.h"

namespace orv {
namespace {

inline constexpr std::size_t kStampBytes = 8;  // six fields, year in two bytes, one reserved
// The redirect block, after the validators block: "ORVR", a 32-bit length,
// then that many bytes: a 16-bit count and per redirect the 16-bit file
// position of the record whose name it shares and the final address as a text.
inline constexpr std::string_view kRedirectBlockName = "ORVR";
inline constexpr std::size_t kMaxRedirectBlockBytes =
    4 + 4 + 2 + static_cast<std::size_t>(kListLimit) * (2 + 2 + (kMapAddressCapacity - 1));
// The largest file a full map can make; nothing after it can matter.
inline constexpr std::size_t kMaxMapFileBytes =
    2 + static_cast<std::size_t>(kListLimit) *
            (2 + (kMapAddressCapacity - 1) + 2 + (kLocalNameCapacity - 1) + kStampBytes) +
    kValidatorsMagic.size() + 2 + static_cast<std::size_t>(kListLimit) * (2 + 2 * (2 + kValidatorCapacity - 1)) +
    kMaxRedirectBlockBytes;

char FoldCase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Eight bytes with "a".."z" made upper case, the others as they are.
uint64_t FoldCase8(uint64_t bytes) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  const uint64_t low7 = bytes & ~kHigh;
  const uint64_t from_a = low7 + (0x80 - 'a') * kOnes;      // high bit: at least "a"
  const uint64_t past_z = low7 + (0x80 - 'z' - 1) * kOnes;  // high bit: beyond "z"
  const uint64_t lower = from_a & ~past_z & ~bytes & kHigh;
  return bytes - (lower >> 2);  // 0x80 >> 2 is the 0x20 between the cases
}

// A hash of the bytes with their case folded, on top of `seed`: FNV-1a's
// step over eight bytes at a time, then over the bytes left.
std::size_t HashFolded(std::string_view text, std::size_t seed) {
  std::size_t h = seed;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word = 0;
    std::memcpy(&word, text.data() + i, 8);
    h ^= FoldCase8(word);
    h *= 1099511628211ull;
    h ^= h >> 29;
  }
  for (; i < text.size(); ++i) {
    h ^= static_cast<unsigned char>(FoldCase(text[i]));
    h *= 1099511628211ull;
  }
  return h;
}

bool SameFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  }
  return true;
}

constexpr std::size_t kHashSeed = 14695981039346656037ull;

void IndexRecord(UrlMap& map, int32_t position) {
  const UrlMapRecord& record = *map.records.items[static_cast<std::size_t>(position)];
  // try_emplace keeps an existing key: the first record with a key wins.
  map.by_address.try_emplace(std::string_view(record.address), position);
  map.by_local_name.try_emplace(std::string_view(record.local_name), position);
}

int32_t AppendRecord(UrlMap& map, std::unique_ptr<UrlMapRecord> record) {
  if (ListCount(map.records) >= kListLimit) return -1;
  const int32_t position = ListAppend(map.records, std::move(record));
  if (position >= 0) IndexRecord(map, position);
  return position;
}

bool WriteRecord(RecordFile& file, const UrlMapRecord& record) {
  RfWriteText(file, CutToField(record.address, kMapAddressCapacity));
  RfWriteText(file, CutToField(record.local_name, kLocalNameCapacity));
  const FileStamp& s = record.created;
  RfWriteInt8(file, s.day);
  RfWriteInt8(file, s.month);
  RfWriteInt16(file, s.year);
  RfWriteInt8(file, s.hour);
  RfWriteInt8(file, s.minute);
  RfWriteInt8(file, s.second);
  RfWriteInt8(file, 0);  // reserved
  return true;
}

// Little-endian reader over the bytes of a map file; never reads past them.
struct ByteReader {
  std::string_view bytes;
  std::size_t at = 0;

  bool Take(std::size_t n, std::string_view* out) {
    if (bytes.size() - at < n) return false;
    *out = bytes.substr(at, n);
    at += n;
    return true;
  }
  bool Int16(int16_t* value) {
    std::string_view b;
    if (!Take(2, &b)) return false;
    *value = static_cast<int16_t>(static_cast<uint16_t>(static_cast<unsigned char>(b[0]) |
                                                        (static_cast<unsigned char>(b[1]) << 8)));
    return true;
  }
  bool Int32(uint32_t* value) {
    std::string_view b;
    if (!Take(4, &b)) return false;
    *value = 0;
    for (int i = 3; i >= 0; --i) *value = (*value << 8) | static_cast<unsigned char>(b[static_cast<std::size_t>(i)]);
    return true;
  }
  // A text of at most capacity - 1 characters; a longer or negative length is damage.
  bool Text(std::size_t capacity, std::string* out) {
    int16_t length = 0;
    if (!Int16(&length) || length < 0 || static_cast<std::size_t>(length) > capacity - 1) return false;
    std::string_view b;
    if (!Take(static_cast<std::size_t>(length), &b)) return false;
    out->assign(b);
    return true;
  }
};

std::unique_ptr<UrlMapRecord> ReadRecord(ByteReader& in) {
  auto record = std::make_unique<UrlMapRecord>();
  if (!in.Text(kMapAddressCapacity, &record->address)) return nullptr;
  if (!in.Text(kLocalNameCapacity, &record->local_name)) return nullptr;
  std::string_view s;
  if (!in.Take(kStampBytes, &s)) return nullptr;
  const auto byte = [&s](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  record->created.day = byte(0);
  record->created.month = byte(1);
  record->created.year = static_cast<int16_t>(static_cast<uint16_t>(byte(2) | (byte(3) << 8)));
  record->created.hour = byte(4);
  record->created.minute = byte(5);
  record->created.second = byte(6);
  record->visited = false;
  return record;
}

bool IsValidatorText(std::string_view text) {
  if (text.size() >= kValidatorCapacity) return false;
  for (char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// The validators block after `stored` records; `positions` gives each
// record's place in the map (-1: skipped). Nothing is set unless the whole
// block is sound; the reason otherwise.
const char* ReadValidators(UrlMap& map, ByteReader& in, int32_t stored, const std::vector<int32_t>& positions) {
  if (in.at == in.bytes.size()) return nullptr;  // no block
  std::string_view magic;
  if (!in.Take(kValidatorsMagic.size(), &magic)) return "cut short";
  if (magic != kValidatorsMagic) return "not a validators block";
  int16_t count = 0;
  if (!in.Int16(&count)) return "cut short";
  if (count < 0 || count > stored) return "more entries than records";
  struct Read {
    int32_t index;
    std::string last_modified;
    std::string etag;
  };
  std::vector<Read> read;
  read.reserve(static_cast<std::size_t>(count));
  int32_t last = -1;
  for (int16_t i = 0; i < count; ++i) {
    int16_t index = 0;
    Read entry;
    if (!in.Int16(&index)) return "cut short";
    if (index <= last || index >= stored) return "a record position out of order";
    last = index;
    entry.index = index;
    for (std::string* text : {&entry.last_modified, &entry.etag}) {
      if (!in.Text(kValidatorCapacity, text)) return "cut short or a text too long";
      if (!IsValidatorText(*text)) return "a text with a character that is not printable ASCII";
    }
    read.push_back(std::move(entry));
  }
  for (Read& entry : read) {
    UrlMapRecord* record = MapRecord(map, positions[static_cast<std::size_t>(entry.index)]);
    if (record == nullptr) continue;
    record->last_modified = std::move(entry.last_modified);
    record->etag = std::move(entry.etag);
  }
  return nullptr;
}

// The redirect block's redirects; `position_of` turns a record's position in
// the file into its position in the map (-1: the record was skipped). A
// damaged block gives none at all.
std::vector<MapAlias> ParseRedirectBlock(std::string_view payload, const std::vector<int32_t>& position_of) {
  ByteReader in{payload};
  int16_t count = 0;
  if (!in.Int16(&count) || count < 0) return {};
  std::vector<MapAlias> aliases;
  for (int16_t i = 0; i < count; ++i) {
    int16_t at = 0;
    MapAlias alias;
    if (!in.Int16(&at) || !in.Text(kMapAddressCapacity, &alias.address)) return {};
    if (at < 0 || static_cast<std::size_t>(at) >= position_of.size() || alias.address.empty()) continue;
    alias.record = position_of[static_cast<std::size_t>(at)];
    if (alias.record >= 0) aliases.push_back(std::move(alias));
  }
  return aliases;
}

// The redirect block where the reading stands; anything else there, or a
// block that runs past the end, gives no redirects.
void ReadRedirects(UrlMap& map, ByteReader& in, const std::vector<int32_t>& position_of) {
  std::string_view name, payload;
  uint32_t length = 0;
  if (!in.Take(kRedirectBlockName.size(), &name) || name != kRedirectBlockName) return;
  if (!in.Int32(&length) || !in.Take(length, &payload)) return;
  map.loaded_aliases = ParseRedirectBlock(payload, position_of);
}

// A stored name becomes a path in LocalDir and a line of the copy's pages:
// one that could leave the directory (or name the directory itself), break a
// line, or overwrite one of the run's own files is never taken from a file.
bool IsUsableStoredName(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || IsRunFileName(name)) return false;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

}  // namespace

PendingStack NewPendingStack() { return StackCreate<CrawlItem>(10, 5); }

UrlMap NewUrlMap() {
  UrlMap map;
  map.records = ListCreate<UrlMapRecord>(20, 10, WriteRecord, nullptr);
  return map;
}

bool IsRunFileName(std::string_view name) {
  for (const char* own :
       {kIndexPageName, kMapFileName, kLinksTempName, kRunLockName, kLinksNoteName, kReportPageName}) {
    if (EqualsNoCase(name, own)) return true;
  }
  return IsScratchName(name);
}

int32_t AddMapRecord(UrlMap& map, std::string_view address, std::string_view local_name) {
  if (ListCount(map.records) >= kListLimit) {
    map.refused = true;
    return -1;
  }
  auto record = std::make_unique<UrlMapRecord>();
  record->address = CutToField(address, kMapAddressCapacity);
  record->local_name = CutToField(local_name, kLocalNameCapacity);
  record->visited = true;
  StampNow(&record->created);
  return AppendRecord(map, std::move(record));
}

std::size_t MapAddressHash::operator()(std::string_view address) const {
  const std::size_t fold_end = UrlAddressCaseFreeEnd(address);
  const std::size_t head = HashFolded(address.substr(0, fold_end), kHashSeed);
  return head ^ (std::hash<std::string_view>{}(address.substr(fold_end)) + 0x9e3779b97f4a7c15ull + (head << 6) +
                 (head >> 2));
}

bool MapAddressEqual::operator()(std::string_view a, std::string_view b) const {
  if (a.size() != b.size()) return false;
  if (a == b) return true;  // the usual find: the same bytes, no case to fold
  // Addresses that agree but for case agree on where their scheme and host end.
  const std::size_t fold_end = UrlAddressCaseFreeEnd(a);
  return a.substr(fold_end) == b.substr(fold_end) && SameFolded(a.substr(0, fold_end), b.substr(0, fold_end));
}

std::size_t MapNameHash::operator()(std::string_view name) const { return HashFolded(name, kHashSeed); }

bool MapNameEqual::operator()(std::string_view a, std::string_view b) const { return SameFolded(a, b); }

int32_t FindByAddress(const UrlMap& map, std::string_view address) {
  const auto found = map.by_address.find(address);
  return found == map.by_address.end() ? -1 : found->second;
}

int32_t FindByLocalName(const UrlMap& map, std::string_view name) {
  const auto found = map.by_local_name.find(name);
  return found == map.by_local_name.end() ? -1 : found->second;
}

UrlMapRecord* MapRecord(UrlMap& map, int32_t position) { return ListGet(map.records, position); }

MapNameIndex IndexMapNames(const UrlMap& map, int32_t count) {
  MapNameIndex index;
  count = std::min(count, ListCount(map.records));
  if (count <= 0) return index;
  index.records.reserve(static_cast<std::size_t>(count));
  index.by_local_name.reserve(static_cast<std::size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    const UrlMapRecord* record = ListGet(map.records, i);
    index.records.push_back(record);
    index.by_local_name.try_emplace(std::string_view(record->local_name), i);  // the first one wins, as in the map
  }
  return index;
}

int32_t FindByLocalName(const MapNameIndex& index, std::string_view name) {
  const auto found = index.by_local_name.find(name);
  return found == index.by_local_name.end() ? -1 : found->second;
}

std::string_view LoadedFinalAddress(const UrlMap& map, int32_t record) {
  if (record < 0) return {};
  for (auto alias = map.loaded_aliases.rbegin(); alias != map.loaded_aliases.rend(); ++alias) {
    if (alias->record == record) return alias->address;
  }
  return {};
}

void ClearVisited(UrlMap& map) {
  for (auto& record : map.records.items) record->visited = false;
}

bool ParseUrlMapBytes(UrlMap& map, std::string_view bytes, std::string* warning) {
  if (warning != nullptr) warning->clear();
  ByteReader in{bytes};
  int16_t stored = 0;
  if (!in.Int16(&stored)) return false;
  if (stored < 0) return false;
  const int32_t count = stored > kListLimit ? kListLimit : stored;
  bool whole = stored <= kListLimit;
  std::vector<int32_t> positions;
  positions.reserve(static_cast<std::size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    std::unique_ptr<UrlMapRecord> record = ReadRecord(in);
    if (!record) return false;
    // A name held already would give two resources one file: the later record goes.
    if (!IsUsableStoredName(record->local_name) || FindByLocalName(map, record->local_name) >= 0) {
      whole = false;  // skipped; the records after it are still good
      positions.push_back(-1);
      continue;
    }
    const int32_t position = AppendRecord(map, std::move(record));
    if (position < 0) return false;
    positions.push_back(position);
  }
  // Past a count above the limit the bytes are records this reader skipped.
  if (stored <= kListLimit) {
    if (const char* problem = ReadValidators(map, in, count, positions)) {
      for (auto& record : map.records.items) {
        record->last_modified.clear();
        record->etag.clear();
      }
      if (warning != nullptr) {
        *warning = std::string("the stored validators of ") + kMapFileName + " are damaged (" + problem +
                   "); every resource is asked for by its date";
      }
      return whole;  // the redirects come after the validators block: none to be found
    }
    ReadRedirects(map, in, positions);
  }
  return whole;
}

std::string StorableValidator(std::string_view text) {
  return IsValidatorText(text) ? std::string(text) : std::string();
}

bool LoadUrlMap(UrlMap& map, const std::string& path, bool* intact, std::string* warning) {
  // Only a regular file is read, never through a link: anything else under
  // the name counts as no map at all.
  File file = OpenForRead(path);
  if (!file.IsOpen()) return false;
  std::string bytes;
  char chunk[65536];
  while (bytes.size() < kMaxMapFileBytes) {
    const std::size_t want = std::min(sizeof chunk, kMaxMapFileBytes - bytes.size());
    const long got = ReadSome(file, chunk, want);
    if (got <= 0) break;  // a read error leaves what was read, which parses as a cut file
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  const bool whole = ParseUrlMapBytes(map, bytes, warning);
  if (intact != nullptr) *intact = whole;
  return true;
}

bool SaveUrlMap(const UrlMap& map, const std::string& path, FileFailure* failure) {
  // A link planted under the map's name is replaced, never written through.
  std::unique_ptr<RecordFile> file = RfOpenReplace(path, kRecordBufferSize, RfLinks::kReplace, failure);
  if (!file) return false;
  // A redirect gives the final address the name of the address asked for.
  // Such a second holder of a name is not stored as a record: a reader cannot
  // tell it from a crafted record that makes two resources share one file,
  // and the next fetch of the first address gives it its record again. The
  // redirect itself goes into the redirect block, which no reader takes for
  // a record, so that the next run still knows where a start page moved.
  std::vector<const UrlMapRecord*> kept;
  std::vector<int32_t> file_position(map.records.items.size(), -1);
  std::vector<std::pair<int32_t, const std::string*>> redirects;
  kept.reserve(map.records.items.size());
  for (std::size_t i = 0; i < map.records.items.size(); ++i) {
    const UrlMapRecord& record = *map.records.items[i];
    const int32_t holder = FindByLocalName(map, record.local_name);
    if (holder == static_cast<int32_t>(i)) {
      file_position[i] = static_cast<int32_t>(kept.size());
      kept.push_back(&record);
    } else if (holder >= 0 && file_position[static_cast<std::size_t>(holder)] >= 0) {
      redirects.emplace_back(file_position[static_cast<std::size_t>(holder)], &record.address);
    }
  }
  RfWriteInt16(*file, static_cast<int16_t>(kept.size()));
  for (const UrlMapRecord* record : kept) WriteRecord(*file, *record);
  // The validators block, only when some record has one: a map without
  // them stays the classic file.
  std::vector<std::size_t> with;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const UrlMapRecord& record = *kept[i];
    const bool any = !record.last_modified.empty() || !record.etag.empty();
    if (any && IsValidatorText(record.last_modified) && IsValidatorText(record.etag)) with.push_back(i);
  }
  // The redirect block follows the validators block, which is then written
  // even when empty: a reader of validators alone finds its block first.
  if (!with.empty() || !redirects.empty()) {
    RfWrite(*file, kValidatorsMagic.data(), static_cast<int32_t>(kValidatorsMagic.size()));
    RfWriteInt16(*file, static_cast<int16_t>(with.size()));
    for (const std::size_t i : with) {
      RfWriteInt16(*file, static_cast<int16_t>(i));
      RfWriteText(*file, kept[i]->last_modified);
      RfWriteText(*file, kept[i]->etag);
    }
  }
  if (!redirects.empty()) {
    std::unique_ptr<RecordFile> block = RfOpenMemoryWriter();
    RfWriteInt16(*block, static_cast<int16_t>(redirects.size()));
    for (const auto& [position, address] : redirects) {
      RfWriteInt16(*block, static_cast<int16_t>(position));
      RfWriteText(*block, CutToField(*address, kMapAddressCapacity));
    }
    const std::string payload = RfTakeBytes(*block);
    RfWrite(*file, kRedirectBlockName.data(), static_cast<int32_t>(kRedirectBlockName.size()));
    const auto length = static_cast<uint32_t>(payload.size());
    const char length_bytes[4] = {static_cast<char>(length & 0xFF), static_cast<char>((length >> 8) & 0xFF),
                                  static_cast<char>((length >> 16) & 0xFF), static_cast<char>(length >> 24)};
    RfWrite(*file, length_bytes, 4);
    RfWrite(*file, payload.data(), static_cast<int32_t>(payload.size()));
  }
  return RfClose(std::move(file), failure);
}

LocalDirStatus LocalBaseDirFor(const Preferences& prefs, std::string_view project_path, std::string& dir) {
  const std::string base = prefs.DownloadDir.empty() ? std::string("weblocal") : prefs.DownloadDir;
  dir = JoinPath(base, FileBaseName(project_path));
  // Cutting the text would name another directory; the run must refuse instead.
  // Every file the run writes is dir + "/" + a name, the run's own names being
  // the longest fixed ones (kLinksTempName).
  if (dir.size() > kLocalDirCapacity - 1 || dir.size() + 1 + std::strlen(kLinksTempName) > kPathCapacity - 1) {
    dir.clear();
    return LocalDirStatus::kTooLong;
  }
  return LocalDirStatus::kOk;
}

LocalDirResult GetLocalBaseDir(Project& project, const Preferences& prefs, std::string_view project_path) {
  LocalDirResult result;
  std::string dir;
  result.status = LocalBaseDirFor(prefs, project_path, dir);
  if (result.status == LocalDirStatus::kTooLong) return result;
  if (!EnsureDirectory(dir)) result.status = LocalDirStatus::kNotCreated;
  project.LocalDir = dir;
  return result;
}

}  // namespace orv
