/*
 * Builds an index from provided name to package positions and walks one of its lists for versions
 * that fit a constraint. The lists hold positions, so the index must be built again when the
 * package vector is reordered or resized.
 */
#include "packages/ProviderSearch.h"

#include <algorithm>

namespace vantrell {

void ProviderIndex::build(const std::vector<Package>& packages) {
    m_byName.clear();
    m_byName.reserve(packages.size());
    for (size_t i = 0; i < packages.size(); ++i) {
        for (const std::string& name : packages[i].providedNames) {
            std::vector<int>& list = m_byName[name];
            // A file may name the same package in two package parts; it is one provider.
            if (list.empty() || list.back() != static_cast<int>(i)) {
                list.push_back(static_cast<int>(i));
            }
        }
    }
}

const std::vector<int>& ProviderIndex::candidates(const std::string& name) const {
    // Static, because a ProviderSearch keeps a reference to the returned list after this call
    // ends.
    static const std::vector<int> none;
    auto found = m_byName.find(name);
    return found == m_byName.end() ? none : found->second;
}

int ProviderSearch::next() {
    while (m_position < m_candidates.size()) {
        // Moved on before the test, so the following call resumes after this candidate.
        int index = m_candidates[m_position++];
        if (m_constraint.contains(m_packages[static_cast<size_t>(index)].version)) {
            return index;
        }
    }
    return -1;
}

bool isExcluded(const Package& x, const Package& p) {
    return std::any_of(x.conflicts.begin(), x.conflicts.end(), [&](const PackageConstraint& c) {
        return c.name == p.name && c.contains(p.version);
    });
}

}  // namespace vantrell
