#pragma once

#include <string>

namespace vantrell {

// The user's home directory: $HOME when it is an absolute path, else the password database's
// entry; empty when neither gives one.
std::string homeDirectory();

}  // namespace vantrell
