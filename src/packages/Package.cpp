#include "packages/Package.h"

#include <algorithm>

namespace vantrell {

bool Package::provides(std::string_view providedName) const {
    return std::find(providedNames.begin(), providedNames.end(), providedName) !=
           providedNames.end();
}

bool Package::matches(const PackageConstraint& constraint) const {
    return name == constraint.name || provides(constraint.name);
}

std::string displayName(const Package& package) {
    // Major version 7 renamed the base package; the files of that generation still say
    // "system".
    if (package.name == "system" && package.version > 0x06FFFFFF) {
        return "orvanel";
    }
    return package.name;
}

}  // namespace vantrell
