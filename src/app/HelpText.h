#pragma once

#include <string>

namespace vantrell {

// The help text, lines ending in a carriage return and a line feed, the whole ending in two
// line breaks, with the online manual's and the download site's addresses in their places.
std::string helpText(const std::string& manualAddress, const std::string& downloadAddress);

}  // namespace vantrell
