// The selection rules of the catalogue: ticking and unticking packages with their dependencies
// and conflicts, and ordering a selection for installing.
#include <string_view>
#include <unordered_set>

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

bool PackageCatalogue::setSelected(int index, bool on) {
    if (m_cascade.run(index, on)) {
        return true;
    }
    m_status.showText("Selection stopped at " + m_cascade.stoppedAt() +
                      ": the dependencies and conflicts of the packages contradict each other");
    return false;
}

bool PackageCatalogue::changeState(int index, Selection& selection) {
    logFormat("change state %d", index);
    bool completed = setSelected(index, !package(index).selected);
    selection.clear();
    for (const Package& p : m_packages) {
        if (p.selected) {
            selection.push_back(p.fileName);
        }
    }
    return completed;
}

void PackageCatalogue::applySelection(const Selection& selection) {
    // Looked up in a set: every change of the shown target applies its whole list, which may
    // name thousands of files.
    std::unordered_set<std::string_view> listed(selection.begin(), selection.end());
    for (int i = 0; i < packageCount(); ++i) {
        setRowImage(
            i, listed.count(package(i).fileName) != 0 ? RowImage::Selected : RowImage::NotSelected);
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
