#include "cli/PackageClicks.h"

#include <set>

#include "packages/ProviderSearch.h"

namespace vantrell::cli {
namespace {

// Why the package at row, given on the command line, is not selected after the clicks.
std::string reasonLeftOut(const PackageCatalogue& catalogue, int row) {
    const Package& p = catalogue.package(row);
    std::string conflicting;
    for (const Package& other : catalogue.packages()) {
        if (other.selected && (isExcluded(p, other) || isExcluded(other, p))) {
            conflicting += (conflicting.empty() ? "" : ", ") + other.fileName;
        }
    }
    if (!conflicting.empty()) {
        return "'" + p.fileName + "' conflicts with the selected " + conflicting;
    }
    return "'" + p.fileName + "' was deselected by a later click";
}

}  // namespace

std::string PackageClicks::problemText() const {
    std::string text;
    for (const std::string& problem : problems) {
        text += (text.empty() ? "" : "; ") + problem;
    }
    return text;
}

PackageClicks clickPackages(PackageCatalogue& catalogue, const std::vector<std::string>& files) {
    PackageClicks clicks;
    // The target's empty selection, applied as the window applies it, leaves no row showing
    // image 3: every row can be clicked.
    catalogue.applySelection(clicks.selection);
    for (const std::string& file : files) {
        int row = catalogue.findByFileName(file);
        if (row >= 0) {
            catalogue.changeState(row, clicks.selection);
        }
    }
    const std::set<std::string> given(files.begin(), files.end());
    for (int row = 0; row < catalogue.packageCount(); ++row) {
        const Package& p = catalogue.package(row);
        if (p.selected) {
            std::string missing = catalogue.missingText(row);
            if (!missing.empty()) {
                clicks.problems.push_back("'" + p.fileName + "' cannot be installed: " + missing);
            }
        } else if (given.count(p.fileName) != 0) {
            clicks.problems.push_back(reasonLeftOut(catalogue, row));
        }
    }
    return clicks;
}

}  // namespace vantrell::cli
