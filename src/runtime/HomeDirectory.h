#pragma once

#include <string>

namespace vantrell {

// The user's home directory: $HOME when it is an absolute path, else the password database's
// entry; empty when neither gives one.
std::string homeDirectory();

// The path of a lock file of this user's named stem: "$XDG_RUNTIME_DIR/STEM.lock", or
// "$TMPDIR/STEM-UID.lock" (TMPDIR defaults to /tmp) when no runtime directory is set.
std::string runtimeLockPath(const std::string& stem);

}  // namespace vantrell
