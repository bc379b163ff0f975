#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantrell {

// The names of the package files in a directory: the entries ending in ".npk", then those
// ending in ".dpk", each without regard to case (files copied from other systems keep
// upper-case extensions). Only regular files (or links to them) count: anything else so
// named is left out, with a log line unless it is a directory. Unsorted.
std::vector<std::string> findPackageFiles(const std::string& directory);

// The folder picker's count: 0 when no ".npk" file is there (".dpk" files are then not looked
// for), otherwise the number of ".npk" and ".dpk" files together.
int countPackageFiles(const std::string& directory);

// The catalogue's file-name order: byte by byte, each byte taken as a signed 8-bit value, so
// bytes of 0x80 and above sort before ASCII; a prefix sorts first; case-sensitive.
bool fileNameLess(std::string_view a, std::string_view b);

}  // namespace vantrell
