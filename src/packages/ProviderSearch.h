#pragma once

#include <vector>

#include "packages/Package.h"

namespace vantrell {

// Walks, in index order, the providers of a constraint: the packages whose provided names
// include the constraint's name and whose version lies in its range. A name from an identity
// part alone does not make a provider.
class ProviderSearch {
public:
    ProviderSearch(const std::vector<Package>& packages, const PackageConstraint& constraint)
        : m_packages(packages), m_constraint(constraint) {}

    // The index of the next provider, or -1 once there is none.
    int next();

private:
    const std::vector<Package>& m_packages;
    const PackageConstraint& m_constraint;
    size_t m_index = 0;
};

// True when p is excluded for x: one of x's conflicts carries p's name (not its provided
// names) and has p's version in its range.
bool isExcluded(const Package& x, const Package& p);

}  // namespace vantrell
