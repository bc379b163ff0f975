#include "packages/ConflictLinker.h"

#include <algorithm>

#include "packages/JoinedLogLine.h"

namespace vantrell {
namespace {

uint64_t pairKey(uint32_t high, uint32_t low) {
    return (static_cast<uint64_t>(high) << 32) | low;
}

}  // namespace

ConflictLinker::ConflictLinker(std::vector<Package>& packages)
    : m_packages(packages), m_taken(packages.size(), 0) {
    // Linking looks conflicts up by the names that packages carry and adds entries only under
    // package names; an entry under any other name would never be read, so only those names
    // get an id.
    m_nameIds.reserve(packages.size());
    for (const Package& p : packages) {
        m_nameIds.try_emplace(p.name, static_cast<int>(m_nameIds.size()));
        for (const std::string& provided : p.providedNames) {
            m_nameIds.try_emplace(provided, static_cast<int>(m_nameIds.size()));
        }
    }
    m_fileConflicts.resize(m_nameIds.size());
    for (size_t j = 0; j < packages.size(); ++j) {
        const std::vector<PackageConstraint>& conflicts = packages[j].conflicts;
        for (size_t k = 0; k < conflicts.size(); ++k) {
            int name = nameId(conflicts[k].name);
            if (name < 0) {
                continue;
            }
            m_fileConflicts[static_cast<size_t>(name)].emplace_back(static_cast<int>(j), k);
            if (conflicts[k].lowest == conflicts[k].highest) {
                m_exactHeld.insert(
                    pairKey(static_cast<uint32_t>(j), exactId(name, conflicts[k].lowest)));
            }
        }
    }
}

int ConflictLinker::nameId(const std::string& name) const {
    auto found = m_nameIds.find(name);
    return found == m_nameIds.end() ? -1 : found->second;
}

uint32_t ConflictLinker::exactId(int name, Version version) {
    auto [it, inserted] = m_exactIds.try_emplace(pairKey(static_cast<uint32_t>(name), version),
                                                 static_cast<uint32_t>(m_exactOwners.size()));
    if (inserted) {
        m_exactOwners.emplace_back();
    }
    return it->second;
}

void ConflictLinker::addConflict(int owner, const Package& other) {
    uint32_t id = exactId(nameId(other.name), other.version);
    if (!m_exactHeld.insert(pairKey(static_cast<uint32_t>(owner), id)).second) {
        return;
    }
    Package& package = m_packages[static_cast<size_t>(owner)];
    package.conflicts.push_back({other.name, other.version, other.version});
    m_exactOwners[id].push_back(owner);
    logJoinedLine({"add con for ", package.name, ": ", other.name});
}

void ConflictLinker::linkConflicts(int index) {
    // Every other package j with a conflict that this package matches, version in range. The
    // set is fixed before anything is added: entries added here name this package in j's
    // list, which j qualifies for already, or go into this package's own list, which is not
    // looked at here.
    const Package& mine = m_packages[static_cast<size_t>(index)];
    const int mark = index + 1;
    m_taken[static_cast<size_t>(index)] = mark;
    m_others.clear();
    auto take = [&](int owner) {
        if (m_taken[static_cast<size_t>(owner)] != mark) {
            m_taken[static_cast<size_t>(owner)] = mark;
            m_others.push_back(owner);
        }
    };
    auto collect = [&](const std::string& name) {
        int id = nameId(name);
        for (const auto& [owner, entry] : m_fileConflicts[static_cast<size_t>(id)]) {
            if (m_packages[static_cast<size_t>(owner)].conflicts[entry].contains(mine.version)) {
                take(owner);
            }
        }
        auto exact = m_exactIds.find(pairKey(static_cast<uint32_t>(id), mine.version));
        if (exact != m_exactIds.end()) {
            for (int owner : m_exactOwners[exact->second]) {
                take(owner);
            }
        }
    };
    collect(mine.name);
    for (const std::string& provided : mine.providedNames) {
        if (provided != mine.name) {
            collect(provided);
        }
    }
    std::sort(m_others.begin(), m_others.end());

    for (int j : m_others) {
        addConflict(index, m_packages[static_cast<size_t>(j)]);
        addConflict(j, mine);
    }
}

}  // namespace vantrell
