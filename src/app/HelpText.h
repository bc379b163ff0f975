#pragma once

#include <string>

namespace vantrell {

// What the help's first line says before the manual's address, which the help shows as a link.
inline constexpr const char* kManualPrefix = "User guide: ";

// The help text, lines ending in a line feed, the whole ending in two line breaks, with the user
// guide's and the download site's addresses in their places.
std::string helpText(const std::string& manualAddress, const std::string& downloadAddress);

}  // namespace vantrell
