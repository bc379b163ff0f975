#pragma once

#include <string>
#include <vector>

#include "packages/PackageCatalogue.h"

namespace vantrell::cli {

// The package files of a command line as clicks on their rows, in the order given, as the
// window's operator makes them for a ready target that starts with no packages: a click selects
// what the package depends on and deselects what it conflicts with, and a click on a selected
// row deselects it.
struct PackageClicks {
    PackageCatalogue::Selection selection;
    // What keeps the selection from being the one the command line asks for, in the order of
    // the rows: a selected package that needs what no package provides ("Missing: "), and each
    // file given that the clicks left unselected, with the reason. Empty when there is none.
    // Files the catalogue does not hold (of another architecture) are no click and no problem.
    std::vector<std::string> problems;

    // The problems joined with "; ", to refuse the selection with.
    std::string problemText() const;
};

PackageClicks clickPackages(PackageCatalogue& catalogue, const std::vector<std::string>& files);

}  // namespace vantrell::cli
