#pragma once

namespace vantrell {

// The program version with its build time, logged at start-up.
inline constexpr const char* kFullVersion = "7.15.3(2024-07-24 11:43:50)";
// The short version that ends the main window's title.
inline constexpr const char* kShortVersion = "v7.15.3";
inline constexpr const char* kWindowTitlePrefix = "Quorvane Vantrell for Orvanel ";

}  // namespace vantrell
