// Reload of a package directory: 2,000 sparse files of 16 MiB with real headers, a large
// payload part that the reader must skip and a small part behind it. Prints the reload time
// cold and warm, the bytes read per file (from /proc/self/io), and the time of a bare loop
// that opens each file and reads its first 4 KiB, the limit to compare with. The warm passes
// of the reload and of the bare loop alternate, so that both meet the shared machine in the
// same state; each figure is the best of its passes.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "PackageFileWriter.h"
#include "packages/LoadPackage.h"
#include "packages/MemoryViews.h"
#include "packages/PackageCatalogue.h"
#include "runtime/Format.h"
#include "runtime/Log.h"

namespace {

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
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-tail") == 0) {
            tail = false;
            continue;
        }
        if (i + 1 >= argc) {
            break;
        }
        if (std::strcmp(argv[i], "--files") == 0) {
            files = std::atoi(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--size-mib") == 0) {
            sizeMib = static_cast<uint32_t>(std::atoi(argv[i + 1]));
        } else if (std::strcmp(argv[i], "--warm-passes") == 0) {
            warmPasses = std::max(1, std::atoi(argv[i + 1]));
        }
        ++i;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/vantrell-catalogue-XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    vantrell::setLogSink([](std::string_view) {});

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

    // Three rounds of cold passes, each followed by the warm passes, best of each: a single
    // first pass after the files were written would also pay for the write-back still in
    // progress.
    std::vector<Measurement> results(5);
    auto keepBest = [&](size_t slot, const Measurement& m) {
        if (results[slot].millis == 0 || m.millis < results[slot].millis) {
            results[slot] = m;
        }
    };
    for (int round = 0; round < 3; ++round) {
        dropCache(paths);
        keepBest(0, measure("reload, cold", reload));
        dropCache(paths);
        keepBest(2, measure("bare 4 KiB loop, cold", [&] { bareLoop(paths); }));
        for (int pass = 0; pass < warmPasses; ++pass) {
            keepBest(1, measure("reload, warm", reload));
            keepBest(3, measure("bare 4 KiB loop, warm", [&] { bareLoop(paths); }));
            // The reader alone, without listing, sorting, linking and the rows.
            keepBest(4, measure("loadPackage loop, warm", [&] {
                         for (int i = 0; i < files; ++i) {
                             vantrell::loadPackage(dir, vantrell::strprintf("pkg-%04d.npk", i), 6);
                         }
                     }));
        }
    }

    std::printf(
        "catalogue reload: %d files of %u MiB (sparse%s) in %s, %d listed, best of 3 cold and "
        "%d warm passes\n",
        files, sizeMib, tail ? ", a part behind the payload" : "", dir.c_str(), loaded,
        3 * warmPasses);
    std::printf("%-24s %10s %12s %12s %16s\n", "", "total ms", "us per file", "rchar/file",
                "read_bytes/file");
    for (const Measurement& m : results) {
        std::printf("%-24s %10.1f %12.1f %12.0f %16.0f\n", m.label, m.millis,
                    m.millis * 1000.0 / files, static_cast<double>(m.io.rchar) / files,
                    static_cast<double>(m.io.readBytes) / files);
    }
    std::printf("reload / bare loop: cold %.2fx, warm %.2fx\n",
                results[0].millis / results[2].millis, results[1].millis / results[3].millis);

    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return loaded == files ? 0 : 1;
}
