#pragma once

#include <optional>
#include <string>

#include "packages/Architecture.h"
#include "packages/Package.h"

namespace vantrell {

// A package file accepted into the catalogue: its entry and the text of its Description column.
struct LoadedPackage {
    Package package;
    std::string description;
};

// Longest description kept; a longer description part is cut here, so a header that declares
// a huge part cannot make the catalogue allocate for it.
inline constexpr size_t kMaxDescriptionLength = 64 * 1024;

// Reads the headers of directory/fileName. Nothing when the file is rejected: it cannot be
// opened, is not a regular file (logged; never read, so a FIFO cannot block), is not a package
// file, is damaged where it matters, or carries an architecture part
// that does not pass the filter (0 passes every architecture).
// A file that cannot be opened, but exists, logs "NAME cannot be read: REASON" (the system's text,
// such as "Permission denied") and, with unreadable given, puts REASON there.
std::optional<LoadedPackage> loadPackage(const std::string& directory, const std::string& fileName,
                                         Architecture filter, std::string* unreadable = nullptr);
// The same for fileName in the directory open as directoryFd, so that a listing walks the
// directory's path once rather than once per file.
std::optional<LoadedPackage> loadPackageAt(int directoryFd, const std::string& fileName,
                                           Architecture filter, std::string* unreadable = nullptr);

}  // namespace vantrell
