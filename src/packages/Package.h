#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "packages/Version.h"

namespace vantrell {

// The highest bound of a version range that admits every version.
inline constexpr Version kAnyVersion = 0xFFFFFFFF;

// A package name with an inclusive version range: one entry of a dependency or conflict list.
struct PackageConstraint {
    std::string name;  // at most 16 characters
    Version lowest = 0;
    Version highest = kAnyVersion;

    bool contains(Version version) const { return lowest <= version && version <= highest; }
    bool operator==(const PackageConstraint&) const = default;
};

// One catalogue entry: what the package list needs from one package file.
struct Package {
    std::string fileName;   // without the directory; the catalogue and the selections key on it
    std::string name;       // from the identity part, else from the last package part
    Version version = 0;    // from the same part as the name
    uint32_t fileSize = 0;  // 0 when it cannot be determined
    std::vector<std::string> providedNames;  // the names of all package parts, in file order
    std::vector<PackageConstraint> dependencies;
    std::vector<PackageConstraint> conflicts;
    bool selected = false;  // kept in step with the row image by the selection rules
    bool visited = false;   // used only while ordering an installation

    bool provides(std::string_view providedName) const;
    // True when the package's name or one of its provided names is the constraint's name; the
    // version is not tested.
    bool matches(const PackageConstraint& constraint) const;
};

// The Name column text: "orvanel" for a "system" package of major version 7 or later, whose
// generation renamed the base package; otherwise the name itself.
std::string displayName(const Package& package);

}  // namespace vantrell
