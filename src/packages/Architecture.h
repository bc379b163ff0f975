#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vantrell {

// The code of a processor family, shared by package files and router announcements. 0 is the
// catalogue's "no filter"; 1 to 9 name the families of kArchitectureNames.
using Architecture = uint32_t;

inline constexpr Architecture kNoArchitectureFilter = 0;
inline constexpr Architecture kHighestArchitecture = 9;

// The name of code 1 to 9 ("i386" ... "mmips"); nullptr for 0 and for codes above 9.
const char* architectureName(Architecture code);

// The code of an exact, case-sensitive family name; nothing for any other text.
std::optional<Architecture> architectureByName(std::string_view name);

}  // namespace vantrell
