#include "packages/PackageDirectory.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <memory>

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

// The names of the entries that end in extension (lower case given) and are not directories.
// The directory is joined with "/" as the package paths are, so "" lists the root.
std::vector<std::string> entriesWithExtension(const std::string& directory,
                                              std::string_view extension) {
    std::vector<std::string> names;
    std::string base = directory + "/";
    std::unique_ptr<DIR, DirCloser> dir(opendir(base.c_str()));
    if (!dir) {
        return names;
    }
    while (dirent* entry = readdir(dir.get())) {
        std::string_view name = entry->d_name;
        if (!hasExtension(name, extension)) {
            continue;
        }
        bool isDirectory = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
            struct stat info {};
            isDirectory = stat((base + entry->d_name).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        }
        if (!isDirectory) {
            names.emplace_back(name);
        }
    }
    return names;
}

}  // namespace

std::vector<std::string> findPackageFiles(const std::string& directory) {
    std::vector<std::string> names = entriesWithExtension(directory, ".npk");
    std::vector<std::string> dpk = entriesWithExtension(directory, ".dpk");
    names.insert(names.end(), std::make_move_iterator(dpk.begin()),
                 std::make_move_iterator(dpk.end()));
    return names;
}

int countPackageFiles(const std::string& directory) {
    size_t npk = entriesWithExtension(directory, ".npk").size();
    if (npk == 0) {
        return 0;
    }
    return static_cast<int>(npk + entriesWithExtension(directory, ".dpk").size());
}

bool fileNameLess(std::string_view a, std::string_view b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<signed char>(x) < static_cast<signed char>(y);
    });
}

}  // namespace vantrell
