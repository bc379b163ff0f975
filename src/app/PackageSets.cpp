/*
 * Keeps named package selections in a map and moves them to and from the settings store. Each set
 * is one text list with the directory first and the package names after it; storedList() builds
 * that layout and apply() takes it apart. load() fills the map and write() puts it back, while
 * put() changes only the map and remove() changes map and store together. Map lookups respect
 * letter case, so the checks that ignore case scan all names instead.
 */
#include "app/PackageSets.h"

#include <algorithm>

#include "runtime/Registry.h"

namespace vantrell {

// Bytes from 0x80 up count as negative and sort before ASCII: 0xE9 is -23 and comes before 'A',
// which is 65. The comparison of std::string itself would put it after.
bool SignedByteLess::operator()(const std::string& a, const std::string& b) const {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        auto x = static_cast<signed char>(a[i]);
        auto y = static_cast<signed char>(b[i]);
        if (x != y) {
            return x < y;
        }
    }
    return a.size() < b.size();
}

std::vector<std::string> PackageSets::load(const Registry& settingsKey) {
    Registry key;
    key.openSubkey(settingsKey, kPackageSetsSubkey);
    std::vector<std::string> names;
    std::string name;
    uint32_t type = 0;
    // The index counts values of every type, so it also advances past the skipped ones. Sets
    // already in the map stay unless a value of the same name replaces them.
    for (uint32_t index = 0; key.enumValue(index, name, type); ++index) {
        if (type != kRegMultiSz) {
            continue;
        }
        m_sets[name] = key.getTextList(name, {});
        names.push_back(name);
    }
    key.close();
    return names;
}

void PackageSets::write(const Registry& settingsKey) const {
    Registry key;
    key.openSubkey(settingsKey, kPackageSetsSubkey);
    // Only sets values and deletes none, so a set dropped from the map would stay in the store if
    // remove() did not delete its value there.
    for (const auto& [name, list] : m_sets) {
        key.setTextList(name, list);
    }
    key.close();
}

void PackageSets::apply(Target& target, const std::string& name,
                        const std::string& currentDirectory) const {
    auto found = m_sets.find(name);
    if (found == m_sets.end()) {
        // The target's packages and set name stay as they were.
        target.packageDir = currentDirectory;
        return;
    }
    const std::vector<std::string>& list = found->second;
    target.packageSetName = name;
    if (list.empty()) {
        target.packageDir = currentDirectory;
        target.packages.clear();
        return;
    }
    target.packageDir = list.front();
    // A list of "/pk", "a", "b" gives the directory "/pk" and the packages "a" and "b"; a list
    // with the directory alone gives no packages.
    target.packages.assign(list.begin() + 1, list.end());
}

namespace {

bool equalIgnoringCase(const std::string& a, const std::string& b) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // Equal sizes are checked first because std::equal reads as many characters from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return fold(x) == fold(y); });
}

std::vector<std::string> storedList(const Target& target) {
    std::vector<std::string> list;
    list.reserve(target.packages.size() + 1);
    list.push_back(target.packageDir);
    list.insert(list.end(), target.packages.begin(), target.packages.end());
    return list;
}

}  // namespace

bool PackageSets::containsIgnoringCase(const std::string& name) const {
    return std::any_of(m_sets.begin(), m_sets.end(),
                       [&](const auto& entry) { return equalIgnoringCase(entry.first, name); });
}

bool PackageSets::nameTaken(const std::string& name) const {
    return equalIgnoringCase(name, kPreviousInstallSet) || containsIgnoringCase(name);
}

bool PackageSets::rememberInstall(const Target& target, std::vector<std::string>& replaced) {
    // The names are copied out first: remove() erases from the map, which would break the loop
    // over it.
    std::vector<std::string> variants;
    for (const auto& entry : m_sets) {
        if (entry.first != kPreviousInstallSet &&
            equalIgnoringCase(entry.first, kPreviousInstallSet)) {
            variants.push_back(entry.first);
        }
    }
    for (const std::string& name : variants) {
        remove(name);
        replaced.push_back(name);
    }
    return put(kPreviousInstallSet, target);
}

size_t PackageSets::storedBytes(const Target& target) {
    // Measures the very list that put() would keep, so the two cannot differ.
    return Registry::textListBytes(storedList(target));
}

bool PackageSets::put(const std::string& name, const Target& target) {
    auto [it, inserted] = m_sets.insert_or_assign(name, storedList(target));
    (void)it;
    return inserted;
}

void PackageSets::remove(const std::string& name) {
    // The name is used again after the erase, so callers must not pass a reference to the map's
    // own key; rememberInstall() passes copies.
    m_sets.erase(name);
    Registry key;
    key.open(RootKey::CurrentUser, std::string(kSettingsKeyPath) + "\\" + kPackageSetsSubkey);
    key.deleteValue(name);
    key.close();
}

}  // namespace vantrell
