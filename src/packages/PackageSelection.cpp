// The selection rules of the catalogue: ticking and unticking packages with their dependencies
// and conflicts, and ordering a selection for installing.
#include <algorithm>

#include "packages/PackageCatalogue.h"
#include "runtime/Log.h"

namespace vantrell {

void PackageCatalogue::setRowImage(int index, RowImage image) {
    m_list.setImage(index, image);
    m_packages.at(static_cast<size_t>(index)).selected =
        image == RowImage::Selected || image == RowImage::SelectedLocked;
}

RowImage PackageCatalogue::rowImage(int index) const {
    return m_list.image(index);
}

namespace {

// Consistent packages nest one level per package at most (a select chain, then a deselect
// chain) and flip each package once or twice; the absolute depth bound keeps the stack safe
// for large catalogues.
constexpr int kMaxSelectionDepth = 1024;

}  // namespace

void PackageCatalogue::setSelected(int index, bool on) {
    Package& a = m_packages.at(static_cast<size_t>(index));
    if (m_selectionStopped || a.selected == on) {
        return;
    }
    int maxDepth = std::min(2 * packageCount() + 16, kMaxSelectionDepth);
    int maxFlips = 4 * packageCount() + 64;
    if (m_selectionDepth >= maxDepth || m_selectionFlips >= maxFlips) {
        m_selectionStopped = true;
        logLine("selection loop, stopped at " + a.name);
        return;
    }
    bool outermost = m_selectionDepth == 0;
    ++m_selectionDepth;
    ++m_selectionFlips;

    logLine("select " + a.name + " " + (on ? "1" : "0"));
    if (on) {
        selectPackage(index);
    } else {
        deselectPackage(index);
    }

    --m_selectionDepth;
    if (outermost) {
        m_selectionFlips = 0;
        m_selectionStopped = false;
    }
}

void PackageCatalogue::selectPackage(int index) {
    setRowImage(index, RowImage::Selected);
    // Neither the packages nor their lists change while the rules run, only the flags, so
    // the references stay valid across the nested calls.
    const Package& a = m_packages[static_cast<size_t>(index)];
    for (const PackageConstraint& d : a.dependencies) {
        ProviderSearch search(m_packages, m_providers, d);
        int lastMet = -1;
        bool satisfied = false;
        for (int p = search.next(); p >= 0; p = search.next()) {
            const Package& provider = m_packages[static_cast<size_t>(p)];
            if (isExcluded(a, provider)) {
                continue;
            }
            if (provider.selected) {
                satisfied = true;
                break;
            }
            // Of several candidates the last one met, the last in file-name order, wins.
            lastMet = p;
        }
        if (!satisfied && lastMet >= 0) {
            setSelected(lastMet, true);
        }
    }
    for (const PackageConstraint& k : a.conflicts) {
        ProviderSearch search(m_packages, m_providers, k);
        for (int p = search.next(); p >= 0; p = search.next()) {
            if (p != index) {
                setSelected(p, false);
            }
        }
    }
}

void PackageCatalogue::deselectPackage(int index) {
    setRowImage(index, RowImage::NotSelected);
    const Package& a = m_packages[static_cast<size_t>(index)];
    for (size_t i = 0; i < m_packages.size(); ++i) {
        const Package& dependent = m_packages[i];
        if (!dependent.selected) {
            continue;
        }
        logLine("try desel " + dependent.name);
        // Only the first dependency that a satisfies is examined.
        auto d = std::find_if(
            dependent.dependencies.begin(), dependent.dependencies.end(),
            [&](const PackageConstraint& c) { return a.matches(c) && c.contains(a.version); });
        if (d == dependent.dependencies.end()) {
            continue;
        }
        bool stillProvided = false;
        ProviderSearch search(m_packages, m_providers, *d);
        for (int p = search.next(); p >= 0; p = search.next()) {
            const Package& provider = m_packages[static_cast<size_t>(p)];
            if (provider.selected && !isExcluded(dependent, provider)) {
                stillProvided = true;
                break;
            }
        }
        if (!stillProvided) {
            setSelected(static_cast<int>(i), false);
        }
    }
}

void PackageCatalogue::changeState(int index, Selection& selection) {
    logFormat("change state %d", index);
    setSelected(index, !package(index).selected);
    selection.clear();
    for (const Package& p : m_packages) {
        if (p.selected) {
            selection.push_back(p.fileName);
        }
    }
}

void PackageCatalogue::applySelection(const Selection& selection) {
    for (int i = 0; i < packageCount(); ++i) {
        bool listed =
            std::find(selection.begin(), selection.end(), package(i).fileName) != selection.end();
        setRowImage(i, listed ? RowImage::Selected : RowImage::NotSelected);
    }
}

void PackageCatalogue::showWithoutTarget() {
    for (int i = 0; i < packageCount(); ++i) {
        if (rowImage(i) != RowImage::Missing) {
            setRowImage(i, RowImage::NoTarget);
        }
    }
}

PackageCatalogue::Selection PackageCatalogue::installOrder(const Selection& selection) {
    for (Package& p : m_packages) {
        p.visited = false;
    }
    Selection order;
    for (const std::string& fileName : selection) {
        int index = findByFileName(fileName);
        if (index < 0) {
            // Not ours to drop: the install command refuses such a list before it gets here.
            order.push_back(fileName);
            continue;
        }
        visit(index, order);
    }
    return order;
}

void PackageCatalogue::visit(int index, Selection& order) {
    Package& x = m_packages[static_cast<size_t>(index)];
    if (x.visited) {
        return;
    }
    x.visited = true;
    for (const PackageConstraint& d : x.dependencies) {
        ProviderSearch search(m_packages, m_providers, d);
        for (int p = search.next(); p >= 0; p = search.next()) {
            if (m_packages[static_cast<size_t>(p)].selected) {
                visit(p, order);
                break;
            }
        }
    }
    order.push_back(x.fileName);
}

}  // namespace vantrell
