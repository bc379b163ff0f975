#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "packages/Package.h"

namespace vantrell {

// The indices of the packages that provide each name, ascending: the candidates that a
// provider search walks instead of the whole catalogue.
class ProviderIndex {
public:
    void build(const std::vector<Package>& packages);
    void clear() { m_byName.clear(); }
    // The packages whose provided names include name, in index order.
    const std::vector<int>& candidates(const std::string& name) const;

private:
    std::unordered_map<std::string, std::vector<int>> m_byName;
};

// Walks, in index order, the providers of a constraint: the packages whose provided names
// include the constraint's name and whose version lies in its range. A name from an identity
// part alone does not make a provider.
class ProviderSearch {
public:
    ProviderSearch(const std::vector<Package>& packages, const ProviderIndex& index,
                   const PackageConstraint& constraint)
        : m_packages(packages),
          m_constraint(constraint),
          m_candidates(index.candidates(constraint.name)) {}

    // The index of the next provider, or -1 once there is none.
    int next();

private:
    const std::vector<Package>& m_packages;
    const PackageConstraint& m_constraint;
    const std::vector<int>& m_candidates;
    size_t m_position = 0;
};

// True when p is excluded for x: one of x's conflicts carries p's name (not its provided
// names) and has p's version in its range.
bool isExcluded(const Package& x, const Package& p);

}  // namespace vantrell
