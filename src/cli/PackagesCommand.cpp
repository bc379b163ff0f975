// vantrell-cli packages: lists a package directory as the main window's package list shows it,
// and optionally plays a sequence of clicks on its rows.
#include <dirent.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/ArgumentReader.h"
#include "cli/Command.h"
#include "packages/Architecture.h"
#include "packages/MemoryViews.h"
#include "packages/PackageCatalogue.h"
#include "packages/PackageDirectory.h"

namespace vantrell::cli {
namespace {

// Loads a directory into the same catalogue the window uses, with in-memory views in place of its
// widgets, and prints what those views hold. With --select it then applies an empty selection,
// clicks the named rows in order and reports the resulting selection and install order. The table
// goes out before the clicks and so shows the untouched rows, while JSON is a single object and is
// printed last. Every name is checked against the catalogue before any output or click, which lets
// the later steps use row numbers unchecked.
constexpr const char* kName = "packages";

// What the arguments ask for. The clicks keep their order and their duplicates, because both
// matter: a second click on a selected row deselects it again.
struct Options {
    std::string directory;
    Architecture filter = kNoArchitectureFilter;
    std::vector<std::string> clicks;
    bool json = false;
};

// The families' names in code order, comma-separated.
std::string architectureNames() {
    std::string names;
    for (Architecture code = 1; code <= kHighestArchitecture; ++code) {
        names += (code == 1 ? "" : ", ") + std::string(architectureName(code));
    }
    return names;
}

// Parses the arguments; nothing after a usage error has been written.
std::optional<Options> parseOptions(const std::vector<std::string>& args, int& exitCode) {
    Options options;
    // Kept apart from the directory's text, so that an empty argument still counts as the one
    // directory given.
    bool haveDirectory = false;
    // Sets the caller's exit code and yields nullopt, so that each error below is a single return
    // statement.
    auto fail = [&](const std::string& message) {
        exitCode = usageError(kName, message);
        return std::nullopt;
    };
    ArgumentReader reader(args);
    while (reader.next()) {
        const std::string& arg = reader.word();
        const std::string& option = reader.option();
        if (option == "--arch") {
            std::optional<std::string> name = reader.value();
            if (!name) {
                // A missing value and an unknown name are told apart; only the latter lists the
                // names that can be given.
                return fail("--arch needs an architecture name");
            }
            std::optional<Architecture> code = architectureByName(*name);
            if (!code) {
                return fail("unknown architecture '" + *name + "' (" + architectureNames() + ")");
            }
            options.filter = *code;
        } else if (option == "--select") {
            std::optional<std::string> file = reader.value();
            if (!file) {
                return fail("--select needs a package file name");
            }
            options.clicks.push_back(*file);
        } else if (option == "--json" && !reader.hasAttachedValue()) {
            options.json = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            // An attached value on --json also ends here, as that option takes none. A lone "-"
            // does not: it is too short for this test and is read as the directory.
            return fail("unknown option '" + arg + "'");
        } else if (haveDirectory) {
            return fail("only one package directory can be given");
        } else {
            options.directory = arg;
            haveDirectory = true;
        }
    }
    // Can only be decided after the last argument, since options may stand before or after the
    // directory.
    if (!haveDirectory) {
        return fail("a package directory is needed");
    }
    return options;
}

nlohmann::ordered_json constraintsJson(const std::vector<PackageConstraint>& constraints) {
    // Starts as an explicit array so that a package without constraints prints [] and not null.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const PackageConstraint& c : constraints) {
        list.push_back({{"name", c.name}, {"min", c.lowest}, {"max", c.highest}});
    }
    return list;
}

// Both selection and order are null when no click was asked for, and the keys "selection" and
// "installOrder" are then left out. Pass either both or neither: order is dereferenced whenever
// selection is set.
void printJson(const Options& options, const PackageCatalogue& catalogue,
               const MemoryPackageListView& list, const std::string& status,
               const PackageCatalogue::Selection* selection,
               const PackageCatalogue::Selection* order) {
    nlohmann::ordered_json packages = nlohmann::ordered_json::array();
    // One index serves both the catalogue and the view, so row i of the list has to be package i
    // of the catalogue.
    for (int i = 0; i < catalogue.packageCount(); ++i) {
        const Package& p = catalogue.package(i);
        packages.push_back({
            {"file", p.fileName},
            {"name", p.name},
            {"displayName", displayName(p)},
            {"version", formatListVersion(p.version)},
            {"versionValue", p.version},
            {"description", list.text(i, kDescriptionColumn)},
            {"image", static_cast<int>(list.image(i))},
            {"fileSize", p.fileSize},
            {"provides", p.providedNames},
            {"dependencies", constraintsJson(p.dependencies)},
            {"conflicts", constraintsJson(p.conflicts)},
            {"depends", catalogue.dependsText(i)},
        });
    }
    nlohmann::ordered_json out = {
        {"directory", options.directory},
        {"architecture", options.filter},
        {"status", status},
        {"packages", packages},
    };
    if (selection != nullptr) {
        out["selection"] = *selection;
        out["installOrder"] = *order;
    }
    // Names and texts come from files and need not be UTF-8; invalid bytes are replaced
    // rather than aborting the output.
    std::string text = out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    std::printf("%s\n", text.c_str());
}

void printRows(const MemoryPackageListView& list) {
    // The widths are minimums and match those of the rows below. A longer name is not cut; it
    // pushes the rest of its line to the right.
    std::printf("%-5s %-16s %-15s %s\n", "Image", "Name", "Version", "Description");
    for (const MemoryPackageListView::Row& row : list.rows()) {
        std::printf("%-5d %-16s %-15s %s\n", static_cast<int>(row.image),
                    row.columns[kNameColumn].c_str(), row.columns[kVersionColumn].c_str(),
                    row.columns[kDescriptionColumn].c_str());
    }
}

void printFileList(const char* title, const PackageCatalogue::Selection& files) {
    std::printf("%s:\n", title);
    for (const std::string& file : files) {
        std::printf("  %s\n", file.c_str());
    }
}

// Why the directory cannot be listed, or empty when it can. The window shows such a directory
// as one without packages; a script needs to learn of a mistyped path.
std::string unlistableReason(const std::string& directory) {
    // Joined with "/" as the listing joins it, so a file given as DIR is "Not a directory".
    DIR* dir = opendir((directory + "/").c_str());
    if (dir == nullptr) {
        // errno is read straight after the failed opendir, before another library call can change
        // it.
        return std::strerror(errno);
    }
    // The directory was opened only as a test; the catalogue reads it by itself afterwards.
    closedir(dir);
    return {};
}

int run(const std::vector<std::string>& args) {
    int exitCode = kExitOk;
    std::optional<Options> options = parseOptions(args, exitCode);
    if (!options) {
        return exitCode;
    }
    if (std::string reason = unlistableReason(options->directory); !reason.empty()) {
        std::fprintf(stderr, "vantrell-cli %s: cannot list %s: %s\n", kName,
                     options->directory.c_str(), reason.c_str());
        return kExitFailed;
    }

    MemoryPackageListView list;
    MemoryStatusLine status;
    ScriptedFolderPicker picker;
    PackageCatalogue catalogue(picker, list, status, options->directory, options->filter);
    std::string reloadStatus = status.text();
    // The listing names what it could not read, apart from its output.
    for (const PackageCatalogue::UnreadableFile& file : catalogue.unreadableFiles()) {
        std::fprintf(stderr, "vantrell-cli %s: %s\n", kName, file.text().c_str());
    }

    for (const std::string& file : options->clicks) {
        if (const PackageCatalogue::UnreadableFile* unreadable = catalogue.findUnreadable(file)) {
            std::fprintf(stderr, "vantrell-cli %s: %s\n", kName, unreadable->text().c_str());
            return kExitFailed;
        }
        if (catalogue.findByFileName(file) < 0) {
            return usageError(kName, "'" + file + "' is not a package of " + options->directory);
        }
    }
    if (!options->json) {
        printRows(list);
        std::printf("%s\n", reloadStatus.c_str());
    }
    if (options->clicks.empty()) {
        if (options->json) {
            printJson(*options, catalogue, list, reloadStatus, nullptr, nullptr);
        }
        return kExitOk;
    }

    // As the window does for a ready target with no packages yet: its empty selection is
    // applied, then every --select is a click on that row.
    PackageCatalogue::Selection selection;
    catalogue.applySelection(selection);
    for (const std::string& file : options->clicks) {
        int row = catalogue.findByFileName(file);
        if (catalogue.rowImage(row) != RowImage::Missing) {
            catalogue.changeState(row, selection);
        }
        status.showText(catalogue.dependsText(row));
    }
    PackageCatalogue::Selection order = catalogue.installOrder(selection);

    if (options->json) {
        printJson(*options, catalogue, list, reloadStatus, &selection, &order);
        return kExitOk;
    }
    std::printf("\n");
    printFileList("Selection", selection);
    std::printf("Images:\n");
    for (int i = 0; i < catalogue.packageCount(); ++i) {
        std::printf("  %d %s\n", static_cast<int>(catalogue.rowImage(i)),
                    catalogue.package(i).fileName.c_str());
    }
    printFileList("Install order", order);
    return kExitOk;
}

// The command is reached through this object alone: run has internal linkage and is named nowhere
// else.
const CommandRegistration registration({
    kName,
    "list a package directory as the package list shows it",
    "Usage: vantrell-cli packages DIR [--arch NAME] [--select FILE]... [--json]\n"
    "\n"
    "Reads the headers of the package files (*.npk, *.dpk) in DIR and prints one row per\n"
    "package as the package list shows it: the row image (0 no target, 1 selected,\n"
    "2 not selected, 3 a dependency has no provider), the name, the version and the\n"
    "description, then the catalogue's status text.\n"
    "\n"
    "Options:\n"
    "  --arch NAME    list only the packages for NAME: i386, mipsel, powerpc, mips, tile,\n"
    "                 arm, arm64, smips or mmips (default: every architecture)\n"
    "  --select FILE  click the row of FILE, as for a ready target that starts with no\n"
    "                 packages; repeat for more clicks, applied in order. Then prints the\n"
    "                 selection, the row images and the install order\n"
    "  --json         print one JSON object instead of the table\n"
    "\n"
    "A DIR that does not exist, is not a directory or cannot be read is an error (exit\n"
    "status 3); an empty one lists no packages.\n"
    "\n"
    "The diagnostic log goes to standard error.\n",
    run,
});

}  // namespace
}  // namespace vantrell::cli
