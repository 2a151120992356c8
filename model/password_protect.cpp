/*
 * Turns a password into marked hex text for the preferences file and back, using libsodium's
 * secretbox under a key kept in a separate file. The key is taken into use only through LoadKey,
 * which checks the file's owner, mode and size. Protecting may create the key; opening and
 * diagnosing ask for the path without making the directory and never create a key. Nonce,
 * authentication tag and ciphertext travel together in the hex, so opening needs only the same
 * key.
 */
#include "model/password_protect.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/configured_texts.h"
#include "base/paths.h"
#include "base/texts.h"
#include "platform/files.h"
#include "platform/user_dirs.h"

namespace orv {

namespace {

// The public header gives the key size without including sodium; this ties the two together at
// compile time.
static_assert(crypto_secretbox_KEYBYTES == kPasswordKeySize);

bool SodiumReady() {
  // sodium_init returns 1 when it has already run, so only a negative result is a failure. The
  // static runs it once, and a failure is remembered for the life of the process.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The key bytes, wiped when they go out of scope.
struct Key {
  unsigned char bytes[kPasswordKeySize] = {};
  // sodium_memzero is used because the compiler may drop a plain memset on an object about to die.
  ~Key() { sodium_memzero(bytes, sizeof bytes); }
};

// Loads the key; only a regular file of exactly the key's size, owned by this
// user and closed to everyone else, is used.
bool LoadKey(const std::string& path, Key& key) {
  FileInfo info;
  File file = OpenForRead(path, nullptr, &info);
  if (!file.IsOpen()) return false;
  // 077 covers all group and other bits: modes 0600 and 0400 pass, while 0640 leaves 040 and is
  // refused.
  if (info.owner != static_cast<uint32_t>(::getuid()) || (info.mode & 077) != 0 ||
      info.size != static_cast<int64_t>(kPasswordKeySize)) {
    return false;
  }
  std::size_t got = 0;
  // One read may deliver fewer bytes than asked for. An end of file or an error before the last
  // byte fails, and `key` may then be partly filled.
  while (got < sizeof key.bytes) {
    const long n = ReadSome(file, key.bytes + got, sizeof key.bytes - got);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// Makes a new key file: written in full under a private temporary name, then
// linked into place so that no reader ever sees a half-written key and an
// existing key is never replaced.
bool CreateKey(const std::string& path) {
  Key key;
  randombytes_buf(key.bytes, sizeof key.bytes);
  int error = 0;
  if (CreateFileWith(path, std::string_view(reinterpret_cast<const char*>(key.bytes), sizeof key.bytes), 0600,
                     &error)) {
    return true;
  }
  return error == EEXIST;  // another process won: use its key
}

bool GetOrCreateKey(Key& key) {
  std::string path = PasswordKeyPath();
  if (path.empty()) return false;
  if (LoadKey(path, key)) return true;
  // A new key in place of an unusable one would make every password protected under the old key
  // impossible to open, even after the old file was mended.
  if (KindOf(path) != PathKind::kMissing) return false;  // there but unusable: leave it alone
  // The key is read back from the file because, after a lost race, the one in place is another
  // process's.
  return CreateKey(path) && LoadKey(path, key);
}

std::string ToHex(const unsigned char* data, std::size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 15]);
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool FromHex(std::string_view text, std::vector<unsigned char>& out) {
  // An even length is what keeps text[i + 1] in range below. On a bad digit `out` keeps the bytes
  // decoded so far, so it is meaningful only after true.
  if (text.size() % 2 != 0) return false;
  out.clear();
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = HexValue(text[i]);
    int lo = HexValue(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<unsigned char>(hi * 16 + lo));
  }
  return true;
}

}  // namespace

std::string PasswordKeyPath() { return PasswordKeyPath(true); }

std::string PasswordKeyPath(bool create_dir) {
  std::string dir = UserConfigDir(create_dir);
  if (dir.empty()) return std::string();
  return JoinPath(dir, ConfiguredText(TextId::kPasswordKeyFileName));
}

bool ProtectPassword(std::string_view plain, std::string& stored) {
  stored.clear();
  if (!SodiumReady()) return false;
  // Longer input silently loses its tail here.
  plain = plain.substr(0, kEntryTextCapacity - 1);
  Key key;
  if (!GetOrCreateKey(key)) return false;
  // Layout: 24 bytes of nonce, 16 of tag, then as many as the password has. Seven characters make
  // 47 bytes, or 94 hex digits after the marker.
  std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
  unsigned char* nonce = box.data();
  // A nonce must not repeat under one key. Drawing a new one each time also means that the same
  // password gives a different stored text at every save.
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  if (crypto_secretbox_easy(box.data() + crypto_secretbox_NONCEBYTES,
                            reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce,
                            key.bytes) != 0) {
    return false;
  }
  stored = ConfiguredText(TextId::kPasswordMarker) + ToHex(box.data(), box.size());
  return true;
}

std::string UnprotectPassword(std::string_view stored) {
  std::string plain;
  OpenStoredPassword(stored, plain);
  return plain;
}

bool OpenStoredPassword(std::string_view stored, std::string& plain) {
  plain.clear();
  const std::string& marker = ConfiguredText(TextId::kPasswordMarker);
  if (stored.substr(0, marker.size()) != marker) {
    plain = CutToField(stored, kEntryTextCapacity);
    return true;
  }
  std::vector<unsigned char> box;
  if (!FromHex(stored.substr(marker.size()), box)) return false;
  // Must come before the subtractions below, which would wrap around on a shorter box.
  if (box.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return false;
  if (!SodiumReady()) return false;
  Key key;
  // A missing key is not created here, since a new one could not open this text anyway.
  std::string path = PasswordKeyPath(false);
  if (path.empty() || !LoadKey(path, key)) return false;
  const std::size_t cipher_size = box.size() - crypto_secretbox_NONCEBYTES;
  std::vector<unsigned char> opened(cipher_size - crypto_secretbox_MACBYTES);
  // The tag is verified first, so altered text and a wrong key both end here.
  if (crypto_secretbox_open_easy(opened.data(), box.data() + crypto_secretbox_NONCEBYTES, cipher_size,
                                 box.data(), key.bytes) != 0) {
    return false;
  }
  std::string out(opened.begin(), opened.end());
  // Both working copies are wiped; the result in `plain` is left for the caller to look after.
  sodium_memzero(opened.data(), opened.size());
  plain = CutToField(out, kEntryTextCapacity);
  sodium_memzero(out.data(), out.size());
  return true;
}

std::string PasswordKeyProblem() {
  const std::string path = PasswordKeyPath(false);
  if (path.empty()) return "there is no key file: neither HOME nor XDG_CONFIG_HOME gives a directory";
  const std::string named = "the key file " + path;
  struct stat st {};
  // lstat looks at a link itself, so a symbolic link is reported as not a regular file.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return named + " is missing";
    return named + " cannot be read (" + std::strerror(errno) + ")";
  }
  if (!S_ISREG(st.st_mode)) return named + " is not a regular file";
  if (st.st_uid != ::getuid()) return named + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return named + " is open to other users (mode " + mode + "; it must be 0600)";
  }
  if (st.st_size != static_cast<off_t>(kPasswordKeySize)) {
    return named + " does not hold a key (" + std::to_string(st.st_size) + " bytes, not " +
           std::to_string(kPasswordKeySize) + ")";
  }
  // The attributes are fine by now; what remains is whether the file can really be opened and
  // read.
  Key key;
  if (!LoadKey(path, key)) return named + " cannot be read (" + std::strerror(errno) + ")";
  return std::string();
}

}  // namespace orv
