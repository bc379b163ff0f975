// Times a local install of package files onto a disk image file against what the same machine
// does with the same bytes: mtools copying them onto a freshly formatted image (the job's own
// copier, with no job around it), and dd writing them raw. Every variant ends with the image
// flushed to the disk, as the job does before it reports completion.
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "localdisk/DriveTable.h"
#include "localdisk/LocalJobRegistry.h"
#include "netboot/BootImageStore.h"
#include "runtime/Log.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void writePattern(const std::string& path, size_t size, unsigned seed) {
    std::vector<uint32_t> block(1 << 18);
    uint32_t state = seed * 2654435761u + 1;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (size_t done = 0; done < size;) {
        for (uint32_t& word : block) {
            state = state * 1103515245u + 12345u;
            word = state;
        }
        size_t piece = std::min(size - done, block.size() * sizeof(uint32_t));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(piece));
        done += piece;
    }
}

bool shell(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

std::string quote(const std::string& word) {
    return "'" + word + "'";
}

// A new sparse image, so no variant finds the pages of the one before.
bool freshImage(const std::string& image, uint64_t bytes) {
    std::filesystem::remove(image);
    std::ofstream(image).close();
    return ::truncate(image.c_str(), static_cast<off_t>(bytes)) == 0;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    size_t sizeMib = 512;
    size_t files = 8;
    int runs = 3;
    bool showLog = false;
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp && *tmp ? tmp : "/tmp";
    enum { kSizeMib, kFiles, kRuns, kDir, kLog };
    const option options[] = {{"size-mib", required_argument, nullptr, kSizeMib},
                              {"files", required_argument, nullptr, kFiles},
                              {"runs", required_argument, nullptr, kRuns},
                              {"dir", required_argument, nullptr, kDir},
                              {"log", no_argument, nullptr, kLog},
                              {nullptr, 0, nullptr, 0}};
    for (int opt; (opt = getopt_long(argc, argv, "", options, nullptr)) != -1;) {
        long value = optarg != nullptr ? std::atol(optarg) : 0;
        if (opt == kSizeMib && value > 0) {
            sizeMib = static_cast<size_t>(value);
        } else if (opt == kFiles && value > 0) {
            files = static_cast<size_t>(value);
        } else if (opt == kRuns && value > 0) {
            runs = static_cast<int>(value);
        } else if (opt == kDir) {
            base = optarg;  // where the files and images go: /dev/shm leaves the disk out
        } else if (opt == kLog) {
            showLog = true;  // the job's log with times, to see where a run spends them
        } else {
            std::fprintf(stderr,
                         "usage: localdisk_bench [--size-mib M] [--files N] [--runs R] [--dir DIR] "
                         "[--log]\n");
            return 2;
        }
    }
    if (optind < argc) {
        std::fprintf(stderr, "localdisk_bench: unexpected argument %s\n", argv[optind]);
        return 2;
    }
    Clock::time_point begin = Clock::now();
    vantrell::setLogSink([&](std::string_view line) {
        // The job's log would drown the figures unless asked for.
        if (showLog) {
            std::fprintf(stderr, "%9.3f %.*s\n", secondsSince(begin), static_cast<int>(line.size()),
                         line.data());
        }
    });

    std::string dir = base + "/localdisk-bench-XXXXXX";
    if (::mkdtemp(dir.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    std::string packages = dir + "/packages";
    std::string store = dir + "/store";
    std::filesystem::create_directories(packages);
    std::filesystem::create_directories(store);
    uint64_t total = static_cast<uint64_t>(sizeMib) << 20;
    std::vector<std::string> names;
    for (size_t i = 0; i < files; ++i) {
        names.push_back("package-" + std::to_string(i) + ".npk");
        writePattern(packages + "/" + names.back(), total / files, static_cast<unsigned>(i));
    }
    // Small system files keep the figures about the packages.
    writePattern(store + "/120", 64 << 10, 100);
    writePattern(store + "/124", 128, 101);
    writePattern(store + "/132", 64 << 10, 102);
    vantrell::BootImageStore::instance().setDirectory(store);
    // FAT32 needs 65525 clusters or more; leave room for the volume's own structures.
    uint64_t imageBytes = std::max<uint64_t>(total + total / 8 + (16 << 20), 64 << 20);
    std::string image = dir + "/disk.img";
    std::string fileList;
    for (const std::string& name : names) {
        fileList.push_back(' ');
        fileList.append(quote(packages + "/" + name));
    }

    std::vector<double> ddTimes, formatTimes, copyTimes, jobTimes, emptyJobTimes;
    for (int run = 0; run < runs; ++run) {
        freshImage(image, imageBytes);
        Clock::time_point start = Clock::now();
        uint64_t offset = 0;
        bool ok = true;
        for (const std::string& name : names) {
            ok = ok && shell("dd if=" + quote(packages + "/" + name) + " of=" + quote(image) +
                             " bs=4M seek=" + std::to_string(offset) +
                             " oflag=seek_bytes conv=notrunc status=none");
            offset += total / files;
        }
        ok = ok && shell("sync " + quote(image));
        ddTimes.push_back(secondsSince(start));

        freshImage(image, imageBytes);
        start = Clock::now();
        ok = ok && shell("mkfs.fat -F 32 -I " + quote(image) + " >/dev/null");
        formatTimes.push_back(secondsSince(start));
        start = Clock::now();
        ok = ok && shell("mcopy -i " + quote(image) + fileList + " :: && sync " + quote(image));
        copyTimes.push_back(secondsSince(start));

        // The job with the packages, and without them: the second shows what the disk's own
        // steps (format, system files, boot loader, flush) cost on top of the copying.
        for (bool withPackages : {true, false}) {
            freshImage(image, imageBytes);
            std::optional<vantrell::Target> target =
                vantrell::DriveTable::instance().addDevice(image);
            target->packageDir = packages;
            target->packages = withPackages ? names : std::vector<std::string>{};
            target->progressTotal = withPackages ? static_cast<uint32_t>(total) : 0;
            vantrell::LocalJobRegistry registry;
            start = Clock::now();
            registry.startLocalJob(*target);
            vantrell::InstallProgress progress;
            do {
                ::usleep(5000);
                progress = registry.queryLocalJob(target->mac);
            } while (progress.status != vantrell::TargetStatus::Done &&
                     progress.status != vantrell::TargetStatus::Failed);
            (withPackages ? jobTimes : emptyJobTimes).push_back(secondsSince(start));
            registry.removeLocalJob(target->mac);
            if (!ok || progress.status != vantrell::TargetStatus::Done) {
                std::fprintf(stderr, "run %d failed: %s\n", run, progress.statusText.c_str());
                std::filesystem::remove_all(dir);
                return 1;
            }
        }
    }
    std::filesystem::remove_all(dir);

    double mib = static_cast<double>(sizeMib);
    double dd = median(ddTimes);
    double format = median(formatTimes);
    double copy = median(copyTimes);
    double job = median(jobTimes);
    double emptyJob = median(emptyJobTimes);
    std::printf(
        "local install of %zu MiB in %zu package files onto a %llu MiB image, median of %d:\n",
        sizeMib, files, static_cast<unsigned long long>(imageBytes >> 20), runs);
    std::printf("  dd of the same bytes         %7.3f s  %7.1f MiB/s\n", dd, mib / dd);
    std::printf("  mkfs.fat                     %7.3f s\n", format);
    std::printf("  mcopy onto the fresh volume  %7.3f s  %7.1f MiB/s\n", copy, mib / copy);
    std::printf("  mkfs.fat + mcopy             %7.3f s  %7.1f MiB/s\n", format + copy,
                mib / (format + copy));
    std::printf("  local install job           %7.3f s  %7.1f MiB/s\n", job, mib / job);
    std::printf("  the same job, no packages    %7.3f s\n", emptyJob);
    std::printf("  job / (mkfs.fat + mcopy)     %7.2fx\n", job / (format + copy));
    std::printf("  (job - no-package job) / mcopy %5.2fx\n", (job - emptyJob) / copy);
    std::printf("  job / mcopy                  %7.2fx\n", job / copy);
    std::printf("  job / dd                     %7.2fx\n", job / dd);
    return 0;
}
