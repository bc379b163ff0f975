// Reload of a package directory: 2,000 sparse files of 16 MiB with real headers, a large
// payload part that the reader must skip and a small part behind it. Prints the reload time
// cold and warm, the bytes read per file (from /proc/self/io), and two loops to compare with:
// a bare one that opens each file and reads its first 4 KiB, and a fair one that also reads the
// file's last 4 KiB with pread, as the reader must reach the part behind the payload. The warm
// passes of the reload and of the loops alternate, so that all meet the shared machine in the
// same state; each figure is the median of its passes.
//
// Then the same-name case: directories of small files that all carry one package name, each
// pair of which the reload links as conflicting (n files, n(n-1) "add con" lines). Its time
// should follow that output, about fourfold per doubling.
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "FigureStream.h"
#include "packages/LoadPackage.h"
#include "packages/MemoryViews.h"
#include "packages/PackageCatalogue.h"
#include "runtime/Format.h"
#include "runtime/LogHistory.h"
#include "support/PackageFileWriter.h"

namespace {

using vantrell::bench::figureStream;
using vantrell::test::PackageFileWriter;

struct IoCounters {
    uint64_t rchar = 0;      // bytes through read system calls
    uint64_t readBytes = 0;  // bytes fetched from storage
};

IoCounters readIoCounters() {
    IoCounters counters;
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") {
            counters.rchar = value;
        } else if (key == "read_bytes:") {
            counters.readBytes = value;
        }
    }
    return counters;
}

struct Measurement {
    const char* label = "";
    double millis = 0;
    IoCounters io;
};

Measurement measure(const char* label, const std::function<void()>& work) {
    IoCounters before = readIoCounters();
    auto start = std::chrono::steady_clock::now();
    work();
    auto end = std::chrono::steady_clock::now();
    IoCounters after = readIoCounters();
    Measurement m;
    m.label = label;
    m.millis = std::chrono::duration<double, std::milli>(end - start).count();
    m.io.rchar = after.rchar - before.rchar;
    m.io.readBytes = after.readBytes - before.readBytes;
    return m;
}

// Drops the files' pages from the page cache, so the next pass reads from storage.
void dropCache(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            close(fd);
        }
    }
}

// The fair anchor: what the reader cannot avoid, the file's first page and its last.
void headerAndTailLoop(const std::vector<std::string>& paths) {
    char buffer[4096];
    for (const std::string& path : paths) {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        struct stat info {};
        if (read(fd, buffer, sizeof buffer) < 0 || fstat(fd, &info) != 0) {
            std::perror("read");
        } else if (info.st_size > static_cast<off_t>(sizeof buffer) &&
                   pread(fd, buffer, sizeof buffer,
                         info.st_size - static_cast<off_t>(sizeof buffer)) < 0) {
            std::perror("pread");
        }
        close(fd);
    }
}

// A comma-separated list of counts; 0 leaves a case out, and so does 0 alone all of them.
std::vector<int> countList(const std::string& list) {
    std::vector<int> counts;
    for (size_t start = 0;;) {
        size_t comma = list.find(',', start);
        int n = std::atoi(list.substr(start, comma - start).c_str());
        if (n > 0) {
            counts.push_back(n);
        }
        if (comma == std::string::npos) {
            return counts;
        }
        start = comma + 1;
    }
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// n small files of the package "tool", each in a version of its own, reloaded passes times.
void sameNameCase(const std::string& base, int n, int passes) {
    std::string dir = base + "/same-" + std::to_string(n);
    std::filesystem::create_directory(dir);
    for (int i = 0; i < n; ++i) {
        PackageFileWriter()
            .packagePart("tool", 0x01006600 + static_cast<uint32_t>(i))
            .writeTo(dir + vantrell::strprintf("/tool-%05d.npk", i));
    }
    size_t linkLines = 0;
    uint64_t listener = vantrell::LogHistory::instance().subscribe(
        [&](std::string_view line) { linkLines += line.rfind("add con for ", 0) == 0 ? 1 : 0; });
    vantrell::MemoryPackageListView list;
    vantrell::MemoryStatusLine status;
    vantrell::ScriptedFolderPicker picker;
    std::vector<double> millis;
    size_t entries = 0;
    for (int pass = 0; pass < passes; ++pass) {
        linkLines = 0;
        Measurement m = measure("same name", [&] {
            vantrell::PackageCatalogue catalogue(picker, list, status, dir, 0);
            entries = 0;
            for (const vantrell::Package& p : catalogue.packages()) {
                entries += p.conflicts.size();
            }
        });
        millis.push_back(m.millis);
    }
    vantrell::LogHistory::instance().unsubscribe(listener);
    std::fprintf(figureStream(), "%-24s %10.1f %16zu %16zu\n",
                 vantrell::strprintf("%d files", n).c_str(), median(millis), linkLines, entries);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

// The operator's selection over n small packages that each depend on one base package, as the
// window runs it: "Select all" (a click on every unticked row, in index order), the ticks of a
// target being shown again (applySelection of the whole list), its install order, and
// "Select none" (a click on every ticked row). The base package comes first, so "Select none"
// deselects it first and every other package with it, each deselection walking the ticked ones.
void selectionCase(const std::string& base, int n) {
    std::string dir = base + "/select-" + std::to_string(n);
    std::filesystem::create_directory(dir);
    const uint32_t version = 0x07016600;
    PackageFileWriter().packagePart("system", version).writeTo(dir + "/base.npk");
    for (int i = 0; i < n; ++i) {
        PackageFileWriter()
            .packagePart(vantrell::strprintf("pkg%d", i), version)
            .dependencies({{"system", version, 0}})
            .writeTo(dir + vantrell::strprintf("/pkg-%05d.npk", i));
    }
    size_t tryLines = 0;
    uint64_t listener = vantrell::LogHistory::instance().subscribe(
        [&](std::string_view line) { tryLines += line.rfind("try desel ", 0) == 0 ? 1 : 0; });
    vantrell::MemoryPackageListView list;
    vantrell::MemoryStatusLine status;
    vantrell::ScriptedFolderPicker picker;
    vantrell::PackageCatalogue catalogue(picker, list, status, dir, 0);
    vantrell::PackageCatalogue::Selection selection;
    catalogue.applySelection(selection);
    auto clickAll = [&](vantrell::RowImage from) {
        for (int row = 0; row < catalogue.packageCount(); ++row) {
            if (catalogue.rowImage(row) == from) {
                catalogue.changeState(row, selection);
            }
        }
    };
    Measurement all = measure("select all", [&] { clickAll(vantrell::RowImage::NotSelected); });
    size_t selected = selection.size();
    Measurement apply = measure("apply", [&] { catalogue.applySelection(selection); });
    vantrell::PackageCatalogue::Selection order;
    Measurement ordered = measure("order", [&] { order = catalogue.installOrder(selection); });
    tryLines = 0;
    Measurement none = measure("select none", [&] { clickAll(vantrell::RowImage::Selected); });
    vantrell::LogHistory::instance().unsubscribe(listener);
    std::fprintf(figureStream(), "%-30s %10.1f %10.1f %10.1f %12.1f %14zu\n",
                 vantrell::strprintf("%d + 1 files, %zu ticked", n, selected).c_str(), all.millis,
                 apply.millis, ordered.millis, none.millis, tryLines);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

void bareLoop(const std::vector<std::string>& paths) {
    char buffer[4096];
    for (const std::string& path : paths) {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            if (read(fd, buffer, sizeof buffer) < 0) {
                std::perror("read");
            }
            close(fd);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    int files = 2000;
    uint32_t sizeMib = 16;
    int warmPasses = 5;
    bool tail = true;
    std::vector<int> sameName = {250, 500, 1000, 2000};
    std::vector<int> selectCounts = {500, 1000, 2000, 4000};
    enum { kNoTail, kSameName, kFiles, kSizeMib, kWarmPasses, kSelect };
    const option options[] = {{"no-tail", no_argument, nullptr, kNoTail},
                              {"same-name", required_argument, nullptr, kSameName},
                              {"files", required_argument, nullptr, kFiles},
                              {"size-mib", required_argument, nullptr, kSizeMib},
                              {"warm-passes", required_argument, nullptr, kWarmPasses},
                              {"select", required_argument, nullptr, kSelect},
                              {nullptr, 0, nullptr, 0}};
    for (int opt; (opt = getopt_long(argc, argv, "", options, nullptr)) != -1;) {
        switch (opt) {
            case kNoTail:
                tail = false;
                break;
            case kSameName:
                sameName = countList(optarg);
                break;
            case kSelect:
                selectCounts = countList(optarg);
                break;
            case kFiles:
                files = std::atoi(optarg);
                break;
            case kSizeMib:
                sizeMib = static_cast<uint32_t>(std::atoi(optarg));
                break;
            case kWarmPasses:
                warmPasses = std::max(1, std::atoi(optarg));
                break;
            default:
                std::fprintf(stderr,
                             "usage: catalogue_bench [--files N] [--size-mib M] "
                             "[--warm-passes P] [--same-name N,N...] [--select N,N...] "
                             "[--no-tail]\n");
                return 2;
        }
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/vantrell-catalogue-XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    // The reloads' log lines would drown the figures.
    figureStream();

    // Headers as real files carry them, the payload as a hole, and (unless --no-tail) a small
    // part behind it, which the reader has to read at the far end of the file.
    std::vector<std::string> paths;
    const uint32_t version = 0x07016600;
    for (int i = 0; i < files; ++i) {
        std::string name = vantrell::strprintf("pkg-%04d.npk", i);
        PackageFileWriter file;
        file.packagePart(vantrell::strprintf("pkg%d", i % 500), version)
            .description("Package number " + std::to_string(i) + " of the benchmark")
            .architecture("arm")
            .dependencies({{"system", version, 0}})
            .conflicts({{vantrell::strprintf("old%d", i), 0, 0}});
        uint32_t headerBytes = static_cast<uint32_t>(file.bytes().size());
        uint32_t total = sizeMib * 1024 * 1024;
        uint32_t tailBytes = tail ? 6 + 64 : 0;
        file.holePart(5, total - headerBytes - 6 - tailBytes);
        if (tail) {
            file.part(9, std::string(64, 's'));
        }
        paths.push_back(dir + "/" + name);
        file.writeTo(paths.back());
    }
    {
        int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd >= 0) {
            syncfs(dirFd);  // written pages must be clean before they can be dropped
            close(dirFd);
        }
    }

    vantrell::MemoryPackageListView list;
    vantrell::MemoryStatusLine status;
    vantrell::ScriptedFolderPicker picker;
    int loaded = 0;
    auto reload = [&] {
        vantrell::PackageCatalogue catalogue(picker, list, status, dir, 6);
        loaded = catalogue.packageCount();
    };

    // Three rounds of cold passes, each followed by the warm passes, the median of each: a
    // single first pass after the files were written would also pay for the write-back still
    // in progress.
    const char* labels[] = {"reload, cold",           "reload, warm",
                            "bare 4 KiB loop, cold",  "bare 4 KiB loop, warm",
                            "header+tail loop, cold", "header+tail loop, warm",
                            "loadPackage loop, warm"};
    std::vector<std::vector<Measurement>> passes(std::size(labels));
    auto keep = [&](size_t slot, const std::function<void()>& work) {
        passes[slot].push_back(measure(labels[slot], work));
    };
    for (int round = 0; round < 3; ++round) {
        dropCache(paths);
        keep(0, reload);
        dropCache(paths);
        keep(2, [&] { bareLoop(paths); });
        dropCache(paths);
        keep(4, [&] { headerAndTailLoop(paths); });
        for (int pass = 0; pass < warmPasses; ++pass) {
            keep(1, reload);
            keep(3, [&] { bareLoop(paths); });
            keep(5, [&] { headerAndTailLoop(paths); });
            // The reader alone, without listing, sorting, linking and the rows.
            keep(6, [&] {
                for (int i = 0; i < files; ++i) {
                    vantrell::loadPackage(dir, vantrell::strprintf("pkg-%04d.npk", i), 6);
                }
            });
        }
    }
    // The median pass of each slot, with its own I/O counters.
    std::vector<Measurement> results;
    for (std::vector<Measurement>& slot : passes) {
        std::sort(slot.begin(), slot.end(),
                  [](const Measurement& a, const Measurement& b) { return a.millis < b.millis; });
        Measurement m = slot[slot.size() / 2];
        std::vector<double> millis;
        for (const Measurement& pass : slot) {
            millis.push_back(pass.millis);
        }
        m.millis = median(millis);
        results.push_back(m);
    }

    std::fprintf(
        figureStream(),
        "catalogue reload: %d files of %u MiB (sparse%s) in %s, %d listed, median of 3 cold "
        "and %d warm passes\n",
        files, sizeMib, tail ? ", a part behind the payload" : "", dir.c_str(), loaded,
        3 * warmPasses);
    std::fprintf(figureStream(), "%-24s %10s %12s %12s %16s\n", "", "total ms", "us per file",
                 "rchar/file", "read_bytes/file");
    for (const Measurement& m : results) {
        std::fprintf(figureStream(), "%-24s %10.1f %12.1f %12.0f %16.0f\n", m.label, m.millis,
                     m.millis * 1000.0 / files, static_cast<double>(m.io.rchar) / files,
                     static_cast<double>(m.io.readBytes) / files);
    }
    std::fprintf(figureStream(), "reload / bare loop: cold %.2fx, warm %.2fx\n",
                 results[0].millis / results[2].millis, results[1].millis / results[3].millis);
    std::fprintf(figureStream(), "reload / header+tail loop: cold %.2fx, warm %.2fx\n",
                 results[0].millis / results[4].millis, results[1].millis / results[5].millis);

    if (!sameName.empty()) {
        std::fprintf(figureStream(), "\nsame package name in every file, median of 3 reloads\n");
        std::fprintf(figureStream(), "%-24s %10s %16s %16s\n", "", "reload ms", "add con lines",
                     "conflicts");
        for (int n : sameName) {
            sameNameCase(dir, n, 3);
        }
    }

    if (!selectCounts.empty()) {
        std::fprintf(figureStream(),
                     "\nselection: n packages depending on one base package, one pass\n");
        std::fprintf(figureStream(), "%-30s %10s %10s %10s %12s %14s\n", "", "all ms", "apply ms",
                     "order ms", "none ms", "try desel");
        for (int n : selectCounts) {
            selectionCase(dir, n);
        }
    }

    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return loaded == files ? 0 : 1;
}
