#pragma once
// The run's shared state: the pending stack, the address map with its file
// "file.bin", and the local directory.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/ptr_list.h"
#include "model/preferences.h"
#include "model/project.h"
#include "net/file_stamp.h"
#include "platform/files.h"

namespace orv {

inline constexpr std::size_t kMapAddressCapacity = 2000;  // 1999 characters
inline constexpr std::size_t kLocalNameCapacity = 260;    // 259 characters
inline constexpr std::size_t kLocalDirCapacity = 200;     // 199 characters

// The run's own files in the local directory: the index page, the address
// map, the page an earlier version set aside for its rewrite (LINKS.TMP)
// and the note naming it, the run lock, and the run's report.
inline constexpr const char* kIndexPageName = "main.htm";
inline constexpr const char* kMapFileName = "file.bin";
inline constexpr const char* kLinksTempName = "LINKS.TMP";
inline constexpr const char* kRunLockName = ".orvale.lock";
inline constexpr const char* kLinksNoteName = ".orvale.links";
inline constexpr const char* kReportPageName = "report.htm";  // what the run did (see crawl/run_report.h)

struct CrawlItem {
  std::string address;
  uint8_t level = 1;
  std::string local_name;
  bool IsPage = false;
  int32_t entry_index = 0;
  // Stylesheets on the way to this resource: 0 for what pages link to, one
  // more for each stylesheet it was found through (see RewriteStylesheet).
  uint8_t sheet_level = 0;
  // Stored already in this run: scanned again from its stored copy (met
  // through a shorter chain), not fetched or counted again.
  bool rescan = false;
};

using PendingStack = PtrStack<CrawlItem>;
PendingStack NewPendingStack();  // capacity 10, growth 5

struct UrlMapRecord {
  std::string address;
  std::string local_name;
  FileStamp created;
  bool visited = false;
  // The validators of the resource's last 200 reply (empty: none given),
  // kept in the map file's validators block; an update asks with them.
  std::string last_modified;
  std::string etag;
};

// The validators block after the records of file.bin: "ORVV", a 16-bit count,
// then for each record that has validators its 16-bit position among the
// records (rising), its Last-Modified and its ETag (16-bit length and bytes,
// at most kValidatorCapacity - 1 printable ASCII characters each). Readers
// of the classic format stop before it.
inline constexpr std::string_view kValidatorsMagic = "ORVV";
inline constexpr std::size_t kValidatorCapacity = 200;

// A redirect the run that saved the map followed: `address` (the final one)
// shared the local name of the record at position `record`. Loaded from the
// map file's redirect block; not a record of its own.
struct MapAlias {
  int32_t record = -1;
  std::string address;
};

// The map's index keys: views of an indexed record's own address or local
// name, hashed and compared as the lookups need them. Addresses as
// UrlAddressKey has them (scheme and host without case, the rest exactly),
// local names without regard to ASCII case.
// Transparent: a set of strings is asked with a view, without a copy.
struct MapAddressHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view address) const;
};
struct MapAddressEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};
struct MapNameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const;
};
struct MapNameEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};
// Addresses and local names as the map tells them apart.
using AddressSet = std::unordered_set<std::string, MapAddressHash, MapAddressEqual>;
using LocalNameSet = std::unordered_set<std::string, MapNameHash, MapNameEqual>;

struct UrlMap {
  // Capacity 20, growth 10. Grows only through AddMapRecord and the loaders:
  // the index below holds positions, so records are never inserted or removed.
  PtrList<UrlMapRecord> records;
  // Indexes -> first record position; keep lookups linear per run. The keys
  // view the records' own strings (each record lives on its own and its
  // indexed strings never change), so an address costs no copies of them.
  // Local names ignore case: names stay unique on file systems that ignore it.
  std::unordered_map<std::string_view, int32_t, MapAddressHash, MapAddressEqual> by_address;
  std::unordered_map<std::string_view, int32_t, MapNameHash, MapNameEqual> by_local_name;
  // When set (update runs), a file or link of that name in this directory
  // makes the name taken too: a file an earlier run left there that the map
  // no longer knows must not pass for a new resource's young copy.
  std::string occupied_dir;
  // Set when AddMapRecord turned an address away: the copy lacks what it leads to.
  bool refused = false;
  // The redirects of the run that saved the map (LoadUrlMap), in file order.
  std::vector<MapAlias> loaded_aliases;
};

// An empty map.
UrlMap NewUrlMap();
// True for the names of the run's own files in LocalDir (the ones above, in
// any letter case, and the file layer's temporaries): no resource is stored
// under them.
bool IsRunFileName(std::string_view name);
// Adds a record (visited, created now); its position, or -1 (and `refused`
// set) when the map is full.
int32_t AddMapRecord(UrlMap& map, std::string_view address, std::string_view local_name);
// Position of the first record with that address (scheme and host without
// regard to case, the rest exactly) / local name (ASCII case ignored), or -1.
int32_t FindByAddress(const UrlMap& map, std::string_view address);
int32_t FindByLocalName(const UrlMap& map, std::string_view name);
// The local names of a map's first records, read apart from the map (by
// another thread while the map grows): it views the records' own strings,
// which never change, so it lives no longer than the map's records.
struct MapNameIndex {
  std::vector<const UrlMapRecord*> records;  // by position
  std::unordered_map<std::string_view, int32_t, MapNameHash, MapNameEqual> by_local_name;
};
// The index of the map's first `count` records.
MapNameIndex IndexMapNames(const UrlMap& map, int32_t count);
// FindByLocalName among the indexed records: what the map answered for them
// when the index was made.
int32_t FindByLocalName(const MapNameIndex& index, std::string_view name);
// The record at `position`, or null. Its address and local name are indexed:
// change them only through a new record, never through this pointer.
UrlMapRecord* MapRecord(UrlMap& map, int32_t position);
// The final address that the run which saved the map reached from the
// record's address by redirects (the last such one), or "" when none.
std::string_view LoadedFinalAddress(const UrlMap& map, int32_t record);
// Marks every record not visited (the map loaded from an earlier run).
void ClearVisited(UrlMap& map);
// False when the file cannot be opened. A damaged file keeps the records read
// whole before the damage; `intact` (optional) tells whether it was whole.
// A damaged validators block is ignored as a whole, and *warning (optional)
// says so; the records stay.
bool LoadUrlMap(UrlMap& map, const std::string& path, bool* intact = nullptr, std::string* warning = nullptr);
// Appends the records held in the bytes of a map file (count cut to the list
// limit). False when the bytes end early or hold an unusable length (the
// records read whole before that point are kept), or when a record's local
// name is not one this run may store a resource under: empty, ".", "..", a
// "/" or a control byte, one of the run's own files, or a name the map holds
// already (such a record is skipped). Blocks may follow the records: the
// validators block ("ORVV", above; `warning` says why a damaged one is
// dropped), then the redirect block ("ORVR", a 32-bit length and that many
// bytes), which fills `loaded_aliases` (a damaged one is ignored).
bool ParseUrlMapBytes(UrlMap& map, std::string_view bytes, std::string* warning = nullptr);
// Keeps a validator only when the block can hold it (else empty).
std::string StorableValidator(std::string_view text);
// Writes the map through a temporary file, each local name once (the first
// record that holds it), the later holders of a name (redirects) in the
// redirect block after the records; false (and *failure, when given) when it
// could not be written.
bool SaveUrlMap(const UrlMap& map, const std::string& path, FileFailure* failure = nullptr);

enum class LocalDirStatus { kOk, kTooLong, kNotCreated };
struct LocalDirResult {
  int drive = 0;  // always 0 here: no drive letters
  LocalDirStatus status = LocalDirStatus::kOk;
};
// The project's local directory from the preferences' DownloadDir (or
// "weblocal" in the current directory) and the project file's base name,
// formed only: nothing is created. kTooLong (dir "") as GetLocalBaseDir.
LocalDirStatus LocalBaseDirFor(const Preferences& prefs, std::string_view project_path, std::string& dir);
// Forms the project's LocalDir from the preferences' DownloadDir (or
// "weblocal" in the current directory) and the project file's base name, and
// creates it. A directory that does not fit kLocalDirCapacity (or whose files
// would not fit kPathCapacity) is not stored: status kTooLong.
LocalDirResult GetLocalBaseDir(Project& project, const Preferences& prefs,
                               std::string_view project_path);

}  // namespace orv
