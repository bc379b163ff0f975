#pragma once

#include <map>
#include <string>
#include <vector>

#include "targets/Target.h"

namespace vantrell {

class Registry;

// Orders names byte by byte with each byte taken as signed, a prefix first, case significant.
struct SignedByteLess {
    bool operator()(const std::string& a, const std::string& b) const;
};

inline constexpr const char* kPreviousInstallSet = "Previous Install";

// The named package selections: each set is its package directory followed by its package file
// names in the selection's order. Sets reach the store when the settings are written, except
// that a deletion reaches it at once.
class PackageSets {
public:
    using Map = std::map<std::string, std::vector<std::string>, SignedByteLess>;

    // Reads the sets of the "Package Sets" subkey below the open settings key, skipping values
    // of other types than a text list; returns the names read, in the store's order.
    std::vector<std::string> load(const Registry& settingsKey);
    // Writes every set into the subkey below the open settings key, in the map's order.
    void write(const Registry& settingsKey) const;

    // Gives the target the set's directory, packages and name. An unknown name only sets the
    // directory to currentDirectory. A stored set without entries has no directory: it is
    // applied as the current directory with no packages.
    void apply(Target& target, const std::string& name, const std::string& currentDirectory) const;

    bool contains(const std::string& name) const { return m_sets.count(name) != 0; }
    // True when a set's name equals name without regard to ASCII case. The settings store
    // matches names that way, so two such sets would become one at the next start.
    bool containsIgnoringCase(const std::string& name) const;
    // The one rule for a new set's name, as the store sees names: taken when it equals, without
    // regard to ASCII case, the name of a set or that of the automatic set, which every install
    // writes whether it exists yet or not.
    bool nameTaken(const std::string& name) const;
    // Makes the automatic set the target's selection; true when it is new. A set whose name
    // equals the automatic set's in another case (from a store written before the names were
    // kept apart) is that set's row in the store: it goes, from the map and the store, and its
    // name is added to replaced.
    bool rememberInstall(const Target& target, std::vector<std::string>& replaced);
    // The bytes the target's selection would take in the store as a set.
    static size_t storedBytes(const Target& target);
    // Enters or replaces a set with the target's directory and packages; true when it is new.
    bool put(const std::string& name, const Target& target);
    // Removes the set from the map and, at once, from the store.
    void remove(const std::string& name);

    const Map& sets() const { return m_sets; }

private:
    Map m_sets;
};

}  // namespace vantrell
