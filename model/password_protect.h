#pragma once
// Protection of the HTTP password in the preferences file: authenticated
// encryption (XSalsa20-Poly1305) under a random per-user key kept in a file
// of its own, readable and writable by its owner only.
#include <cstddef>
#include <string>
#include <string_view>

namespace orv {

inline constexpr std::size_t kPasswordKeySize = 32;
// The stored (protected) form is longer than the 199 characters of the
// plain field; the preferences reader accepts up to this for it.
inline constexpr std::size_t kProtectedPasswordCapacity = 1024;

// The key file: <config dir>/orv.key (the directory is made when missing,
// unless `create_dir` is false).
std::string PasswordKeyPath();
std::string PasswordKeyPath(bool create_dir);

// The protected form of `plain` (marker + hex of nonce and ciphertext). The key
// is created on first use. False when no usable key file can be had.
bool ProtectPassword(std::string_view plain, std::string& stored);
// The plain password of a stored field: a field without the marker is plain
// text (older files); a protected one that cannot be opened (no key, wrong key,
// damaged) gives "".
std::string UnprotectPassword(std::string_view stored);
// The same, telling apart a protected field that cannot be opened: false
// then, with `plain` empty.
bool OpenStoredPassword(std::string_view stored, std::string& plain);

// What keeps the key file from being used, as a phrase that names it
// ("the key file /home/u/.config/orvale/orv.key is missing"); "" when it is
// usable.
std::string PasswordKeyProblem();

}  // namespace orv
