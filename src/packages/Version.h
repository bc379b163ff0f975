#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vantrell {

// A packed version: major, minor, a release-kind letter and a build number. Versions order as
// plain unsigned numbers.
using Version = uint32_t;

// Parses a version text; 0 for a text it cannot read.
Version parseVersion(std::string_view text);
// The text form of a version.
std::string formatVersion(Version version);
// The form the package list shows.
std::string formatListVersion(Version version);

}  // namespace vantrell
