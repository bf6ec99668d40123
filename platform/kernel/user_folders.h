// The per-user folders the layer keeps its files in.
#pragma once

#include <string>

namespace orx::platform {

// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config (the
// password database's home when HOME is unset).
std::string user_config_dir();

// Makes the folder and any missing parents, each new one with mode 0700.
// False (errno set) when it cannot be made or is not a folder.
bool make_private_folders(const std::string& path);

}  // namespace orx::platform
