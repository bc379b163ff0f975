/*
 * Translates between codes and names through one table, so both directions agree.
 */
#include "packages/Architecture.h"

#include <array>

namespace vantrell {
namespace {

// The order fixes the codes, as each name sits at its code minus one: "arm" at index 5 is code 6.
constexpr std::array<const char*, kHighestArchitecture> kNames{
    "i386", "mipsel", "powerpc", "mips", "tile", "arm", "arm64", "smips", "mmips",
};

}  // namespace

const char* architectureName(Architecture code) {
    if (code == kNoArchitectureFilter || code > kHighestArchitecture) {
        return nullptr;
    }
    return kNames[code - 1];
}

std::optional<Architecture> architectureByName(std::string_view name) {
    for (Architecture code = 1; code <= kHighestArchitecture; ++code) {
        if (name == kNames[code - 1]) {
            return code;
        }
    }
    return std::nullopt;
}

}  // namespace vantrell
