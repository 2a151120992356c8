#pragma once
// Per-user directories (XDG base directories).
#include <string>

namespace orv {

// The user's home directory: $HOME, else the password database; "" when
// neither gives an absolute path.
std::string HomeDir();
// $XDG_CONFIG_HOME (when absolute), else ~/.config; "" without a home.
std::string XdgConfigHome();
// The program's config directory, $XDG_CONFIG_HOME/orvale. With `create`
// the missing directories are made (mode 0700). "" when there is no home.
std::string UserConfigDir(bool create);

}  // namespace orv
