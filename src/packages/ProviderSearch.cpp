#include "packages/ProviderSearch.h"

namespace vantrell {

int ProviderSearch::next() {
    while (m_index < m_packages.size()) {
        const Package& candidate = m_packages[m_index];
        int index = static_cast<int>(m_index++);
        if (m_constraint.contains(candidate.version) && candidate.provides(m_constraint.name)) {
            return index;
        }
    }
    return -1;
}

bool isExcluded(const Package& x, const Package& p) {
    for (const PackageConstraint& conflict : x.conflicts) {
        if (conflict.name == p.name && conflict.contains(p.version)) {
            return true;
        }
    }
    return false;
}

}  // namespace vantrell
