#include "packages/PackageDirectory.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "packages/JoinedLogLine.h"

namespace vantrell {
namespace {

bool hasExtension(std::string_view name, std::string_view extension) {
    if (name.size() < extension.size()) {
        return false;
    }
    std::string_view tail = name.substr(name.size() - extension.size());
    return std::equal(tail.begin(), tail.end(), extension.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
    });
}

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

// The package files of a directory by extension, each list in the directory's own order.
struct PackageEntries {
    std::vector<std::string> npk;
    std::vector<std::string> dpk;
};

// One pass over the directory finds both kinds: the regular files (or links to them) whose
// names end in ".npk" or ".dpk". Anything else so named (a directory, FIFO, socket or device)
// is left out, with a log line when logSkipped says so: reading a FIFO could block the
// listing. The directory is joined with "/" as the package paths are, so "" lists the root.
PackageEntries listPackageEntries(const std::string& directory, bool logSkipped) {
    PackageEntries entries;
    std::string base = directory + "/";
    std::unique_ptr<DIR, DirCloser> dir(opendir(base.c_str()));
    if (!dir) {
        return entries;
    }
    while (dirent* entry = readdir(dir.get())) {
        std::string_view name = entry->d_name;
        std::vector<std::string>* list = nullptr;
        if (hasExtension(name, ".npk")) {
            list = &entries.npk;
        } else if (hasExtension(name, ".dpk")) {
            list = &entries.dpk;
        } else {
            continue;
        }
        bool regular = entry->d_type == DT_REG;
        bool isDirectory = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
            struct stat info {};
            bool found = stat((base + entry->d_name).c_str(), &info) == 0;
            regular = found && S_ISREG(info.st_mode);
            isDirectory = found && S_ISDIR(info.st_mode);
        }
        if (regular) {
            list->emplace_back(name);
        } else if (logSkipped && !isDirectory) {
            logJoinedLine({"skip ", name, ": not a regular file"});
        }
    }
    return entries;
}

}  // namespace

std::vector<std::string> findPackageFiles(const std::string& directory) {
    PackageEntries entries = listPackageEntries(directory, true);
    std::vector<std::string> names = std::move(entries.npk);
    names.insert(names.end(), std::make_move_iterator(entries.dpk.begin()),
                 std::make_move_iterator(entries.dpk.end()));
    return names;
}

int countPackageFiles(const std::string& directory) {
    PackageEntries entries = listPackageEntries(directory, false);
    if (entries.npk.empty()) {
        return 0;
    }
    return static_cast<int>(entries.npk.size() + entries.dpk.size());
}

bool fileNameLess(std::string_view a, std::string_view b) {
    // The first differing byte decides; equal bytes need one comparison each, not two.
    size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        if (a[i] != b[i]) {
            return static_cast<signed char>(a[i]) < static_cast<signed char>(b[i]);
        }
    }
    return a.size() < b.size();
}

}  // namespace vantrell
