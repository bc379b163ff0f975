#pragma once

#include "runtime/ProgramVersion.h"

namespace vantrell {

// The main window's title: this, then kShortVersion.
inline constexpr const char* kWindowTitlePrefix = "Quorvane Vantrell for Orvanel ";

}  // namespace vantrell
