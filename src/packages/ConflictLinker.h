#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "packages/Package.h"

namespace vantrell {

// Makes the conflicts of a reload's packages mutual, one package at a time (linkConflicts):
// every other package j, in index order, whose conflicts hold one that package i matches with
// its version in range gains {i's name, version, version}, and i gains j's. An entry goes in
// only when its owner's list holds no equal entry; each one added is logged as "add con for
// OWNER: NAME".
//
// Files that share a package name conflict pairwise, so n of them give about n² entries. The
// linker keeps its work in proportion to that: the conflicts read from the files are found by
// name, the entries it adds (always of one exact version) by name and version, and the
// duplicate test is a hash lookup.
class ConflictLinker {
public:
    // The packages must not gain or lose entries while the linker lives, except through it.
    explicit ConflictLinker(std::vector<Package>& packages);

    void linkConflicts(int index);

private:
    int nameId(const std::string& name) const;
    // The id of the exact entry {name, version, version}, made on first use.
    uint32_t exactId(int name, Version version);
    void addConflict(int owner, const Package& other);

    std::vector<Package>& m_packages;
    // The names packages carry (their own and those they provide), numbered.
    std::unordered_map<std::string, int> m_nameIds;
    // Per name: the conflicts read from the files, as (owner, entry index).
    std::vector<std::vector<std::pair<int, size_t>>> m_fileConflicts;
    // Per exact entry: the packages that gained it while linking.
    std::unordered_map<uint64_t, uint32_t> m_exactIds;
    std::vector<std::vector<int>> m_exactOwners;
    // (owner, exact id) of every exact entry a package holds, read or added.
    std::unordered_set<uint64_t> m_exactHeld;
    // The packages already taken for the package being linked, marked with its index + 1.
    std::vector<int> m_taken;
    std::vector<int> m_others;
};

}  // namespace vantrell
