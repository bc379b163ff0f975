#include "packages/PackageCatalogue.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "packages/ConflictLinker.h"
#include "packages/LoadPackage.h"
#include "packages/PackageDirectory.h"
#include "runtime/Format.h"
#include "runtime/Log.h"

namespace vantrell {
namespace {

// Empty when getcwd fails, which includes a path that does not fit in 4096 bytes with its
// terminator.
std::string currentDirectory() {
    std::string path(4096, '\0');
    if (getcwd(path.data(), path.size()) == nullptr) {
        return std::string();
    }
    // On success getcwd has written a terminator inside the buffer, so find cannot return npos
    // here, which would make resize throw.
    path.resize(path.find('\0'));
    return path;
}

// The package directory, open while a reload reads its files.
class DirectoryHandle {
public:
    // The added "/" makes an empty directory name open the root, matching how the directory is
    // listed. With O_DIRECTORY anything but a directory fails to open, and m_fd is then negative.
    explicit DirectoryHandle(const std::string& directory)
        : m_fd(::open((directory + "/").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~DirectoryHandle() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    // A copy would close the same descriptor a second time.
    DirectoryHandle(const DirectoryHandle&) = delete;
    DirectoryHandle& operator=(const DirectoryHandle&) = delete;

    int fd() const { return m_fd; }

private:
    int m_fd;
};

// The first provider of d that is not excluded for x, or -1.
int usableProvider(const std::vector<Package>& packages, const ProviderIndex& index,
                   const Package& x, const PackageConstraint& d) {
    // An excluded provider does not end the search: a later one can still satisfy d.
    ProviderSearch search(packages, index, d);
    for (int p = search.next(); p >= 0; p = search.next()) {
        if (!isExcluded(x, packages[static_cast<size_t>(p)])) {
            return p;
        }
    }
    return -1;
}

}  // namespace

// The columns come first because reload inserts rows. Both calls sit in the body, when every
// member, the provider index included, is already constructed.
PackageCatalogue::PackageCatalogue(FolderPicker& picker, PackageListView& list, StatusLine& status,
                                   std::string directory, Architecture filter)
    : m_picker(picker),
      m_list(list),
      m_status(status),
      m_directory(std::move(directory)),
      m_filter(filter) {
    m_list.setUpColumns();
    reload();
}

void PackageCatalogue::rescan(const std::string& directory, Architecture filter) {
    m_directory = directory;
    m_filter = filter;
    reload();
}

bool PackageCatalogue::browseDirectory() {
    std::string initial = currentDirectory();
    logLine("init path: " + initial);
    std::optional<std::string> chosen =
        m_picker.pickFolder("Select package directory:", initial, [](const std::string& folder) {
            return strprintf("There are %d package(s) in this directory",
                             countPackageFiles(folder));
        });
    if (!chosen) {
        return false;
    }
    m_directory = *chosen;
    reload();
    return true;
}

void PackageCatalogue::reload() {
    m_list.clearRows();
    m_packages.clear();
    m_unreadable.clear();
    m_providers.clear();
    m_status.showText("Looking for packages in " + m_directory);

    std::vector<std::string> names = findPackageFiles(m_directory);
    if (names.empty()) {
        m_status.showText("No packages in this directory");
        return;
    }
    // Sorted through pointers: swapping two pointers costs less than moving two strings.
    std::vector<const std::string*> sorted;
    sorted.reserve(names.size());
    for (const std::string& name : names) {
        sorted.push_back(&name);
    }
    std::sort(sorted.begin(), sorted.end(),
              [](const std::string* a, const std::string* b) { return fileNameLess(*a, *b); });

    // The files are opened relative to the directory, so that its path is walked once rather
    // than once per file; should the directory not open, by their paths.
    DirectoryHandle directory(m_directory);
    m_packages.reserve(names.size());
    // One buffer for the "Loading NAME" texts: its capacity outlives each file.
    std::string loadingText = "Loading ";
    const size_t loadingPrefix = loadingText.size();
    for (const std::string* name : sorted) {
        loadingText.resize(loadingPrefix);
        loadingText += *name;
        m_status.showText(loadingText);
        std::string unreadable;
        std::optional<LoadedPackage> loaded =
            directory.fd() >= 0 ? loadPackageAt(directory.fd(), *name, m_filter, &unreadable)
                                : loadPackage(m_directory, *name, m_filter, &unreadable);
        if (!loaded) {
            if (!unreadable.empty()) {
                m_unreadable.push_back({*name, unreadable});
            }
            continue;
        }
        int index = packageCount();
        m_packages.push_back(std::move(loaded->package));
        const Package& package = m_packages.back();
        m_list.insertRow(index, displayName(package));
        m_list.setColumnText(index, kVersionColumn, formatListVersion(package.version));
        m_list.setColumnText(index, kDescriptionColumn, loaded->description);
    }

    m_providers.build(m_packages);
    // Linking and the missing test alternate package by package: the missing text of package
    // i sees the conflicts of packages 0 to i linked and the later ones not yet.
    ConflictLinker linker(m_packages);
    for (int i = 0; i < packageCount(); ++i) {
        linker.linkConflicts(i);
        std::string missing = missingText(i);
        if (!missing.empty()) {
            m_list.setImage(i, RowImage::Missing);
            m_list.setColumnText(i, kDescriptionColumn, missing);
        }
    }
    m_status.showText(strprintf("Loaded %d package(s)", packageCount()));
}

int PackageCatalogue::findByFileName(std::string_view fileName) const {
    // The packages are in file-name order, so a binary search finds the name.
    auto found = std::lower_bound(
        m_packages.begin(), m_packages.end(), fileName,
        [](const Package& p, std::string_view name) { return fileNameLess(p.fileName, name); });
    // lower_bound only gives the first name not less than fileName: looking for "b.npk" among
    // "a.npk" and "c.npk" stops at "c.npk", and the comparison turns that into -1.
    if (found == m_packages.end() || found->fileName != fileName) {
        return -1;
    }
    return static_cast<int>(found - m_packages.begin());
}

const PackageCatalogue::UnreadableFile* PackageCatalogue::findUnreadable(
    std::string_view fileName) const {
    for (const UnreadableFile& file : m_unreadable) {
        if (file.fileName == fileName) {
            return &file;
        }
    }
    return nullptr;
}

uint32_t PackageCatalogue::fileSize(std::string_view fileName) const {
    int index = findByFileName(fileName);
    // The test keeps -1 away from package(), whose at() would throw.
    return index < 0 ? 0 : package(index).fileSize;
}

// False covers both an unknown file and a base package that is too old; findByFileName tells them
// apart.
bool PackageCatalogue::meetsMinimumVersion(std::string_view fileName, Version minimum) const {
    int index = findByFileName(fileName);
    if (index < 0) {
        return false;
    }
    const Package& p = package(index);
    if (p.version >= minimum) {
        return true;
    }
    // Only the base package has to reach the router's lowest supported version.
    return p.name != "system" && p.name != "orvanel";
}

// The result depends on the conflicts linked so far, so a call after reload can differ from the
// text reload put in the row. A name appears twice when two constraints on it both lack a
// provider.
std::string PackageCatalogue::missingText(int index) const {
    const Package& x = package(index);
    std::string names;
    for (const PackageConstraint& d : x.dependencies) {
        if (usableProvider(m_packages, m_providers, x, d) < 0) {
            if (!names.empty()) {
                names += ", ";
            }
            names += d.name;
        }
    }
    return names.empty() ? std::string() : "Missing: " + names;
}

std::string PackageCatalogue::dependsText(int index) const {
    const Package& x = package(index);
    std::string list;
    for (const PackageConstraint& d : x.dependencies) {
        if (usableProvider(m_packages, m_providers, x, d) < 0) {
            continue;
        }
        if (!list.empty()) {
            list += ", ";
        }
        // A single accepted version prints as "NAME (V)", a range as "NAME (LOW - HIGH)", and one
        // whose upper end is kAnyVersion as "NAME (LOW - any)".
        if (d.lowest == d.highest) {
            list += strprintf("%s (%s)", d.name.c_str(), formatListVersion(d.lowest).c_str());
        } else {
            std::string highest = d.highest == kAnyVersion ? "any" : formatListVersion(d.highest);
            list += strprintf("%s (%s - %s)", d.name.c_str(), formatListVersion(d.lowest).c_str(),
                              highest.c_str());
        }
    }
    // "nothing" also appears when the package has dependencies but none of them has a usable
    // provider.
    return x.name + " depends on " + (list.empty() ? "nothing" : list);
}

}  // namespace vantrell
