// Times a local install of package files onto a disk image file against what the same machine
// does with the same bytes: mtools copying them onto a freshly formatted image (the job's own
// copier, with no job around it), and dd writing them raw. Every variant ends with the image
// flushed to the disk, as the job does before it reports completion.
//
// The job's own steps are timed apart through its step hook. The boot loader installer calls a
// machine-wide sync(), which waits for every other process's write-back too, so the job is also
// compared without that step; the read-back check, which the baselines do not do, is shown on
// its own.
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "BenchFiles.h"
#include "FigureStream.h"
#include "bootimages/BootImageStore.h"
#include "localdisk/DiskContext.h"
#include "localdisk/LocalInstallJob.h"
#include "localdisk/LocalJobRegistry.h"
#include "runtime/LogHistory.h"
#include "runtime/Sha256.h"

namespace {

using vantrell::bench::Clock;
using vantrell::bench::figureStream;
using vantrell::bench::secondsSince;
using vantrell::bench::writePattern;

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

using Step = vantrell::LocalInstallJob::Step;
constexpr size_t kSteps = static_cast<size_t>(Step::Ended) + 1;

// When each step of the one job running began, taken on the job's thread through the step hook
// of the job's context.
class StepTimes {
public:
    StepTimes() = default;
    StepTimes(const StepTimes&) = delete;
    StepTimes& operator=(const StepTimes&) = delete;

    // The step hook; the object must outlive the job it is given to.
    std::function<void(const vantrell::MacAddress&, Step)> hook() {
        return [this](const vantrell::MacAddress&, Step step) {
            m_begun[static_cast<size_t>(step)] = Clock::now();
        };
    }

    // Seconds from the start of the first step to the start of the one after the last, in order.
    double seconds(Step first, Step last) const {
        Step next = static_cast<Step>(static_cast<size_t>(last) + 1);
        return std::chrono::duration<double>(m_begun[static_cast<size_t>(next)] -
                                             m_begun[static_cast<size_t>(first)])
            .count();
    }

private:
    std::array<Clock::time_point, kSteps> m_begun{};
};

// The job's steps as the benchmark shows them, from each run.
struct StepFigures {
    std::vector<double> checks, format, systemFiles, bootLoader, copying, verify, whole;

    void add(const StepTimes& times) {
        checks.push_back(times.seconds(Step::Checks, Step::Checks));
        format.push_back(times.seconds(Step::Format, Step::Format));
        systemFiles.push_back(times.seconds(Step::SystemFiles, Step::SystemFiles));
        bootLoader.push_back(times.seconds(Step::BootLoader, Step::BootLoader));
        copying.push_back(times.seconds(Step::Packages, Step::Flush));
        verify.push_back(times.seconds(Step::Verify, Step::Verify));
        whole.push_back(times.seconds(Step::Checks, Step::Verify));
    }
};

std::string machineLoad() {
    std::string load;
    if (FILE* uptime = ::popen("uptime", "r")) {
        char line[256];
        if (std::fgets(line, sizeof line, uptime) != nullptr) {
            load = line;
        }
        ::pclose(uptime);
    }
    while (!load.empty() && (load.back() == '\n' || load.back() == ' ')) {
        load.pop_back();
    }
    size_t start = load.find_first_not_of(' ');
    return start == std::string::npos ? "unknown" : load.substr(start);
}

// libcrypto's SHA-256 speed in memory, in MiB/s (best of three over mib MiB), which bounds the
// read-back check.
double hashSpeed(size_t mib) {
    std::vector<uint8_t> bytes(mib << 20);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 12));
    }
    double best = 0;
    for (int run = 0; run < 3; ++run) {
        vantrell::Sha256 hash;
        Clock::time_point start = Clock::now();
        hash.add(bytes.data(), bytes.size());
        hash.digest();
        best = std::max(best, static_cast<double>(mib) / secondsSince(start));
    }
    return best;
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
    // The job's log would drown the figures unless asked for, and then comes with times.
    figureStream();
    if (showLog) {
        vantrell::LogHistory::instance().subscribe([begin](std::string_view line) {
            std::fprintf(stderr, "%9.3f %.*s\n", secondsSince(begin), static_cast<int>(line.size()),
                         line.data());
        });
    }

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
    vantrell::DiskContext disks;
    disks.images = std::make_shared<vantrell::BootImageStore>(store);
    // FAT32 needs 65525 clusters or more; leave room for the volume's own structures.
    uint64_t imageBytes = std::max<uint64_t>(total + total / 8 + (16 << 20), 64 << 20);
    std::string image = dir + "/disk.img";
    std::string fileList;
    for (const std::string& name : names) {
        fileList.push_back(' ');
        fileList.append(quote(packages + "/" + name));
    }

    std::string loadBefore = machineLoad();
    std::vector<double> ddTimes, formatTimes, copyTimes, jobTimes, emptyJobTimes;
    StepFigures steps, emptySteps;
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
            std::optional<vantrell::Target> target = disks.drives->addDevice(image);
            target->packageDir = packages;
            target->packages = withPackages ? names : std::vector<std::string>{};
            target->progressTotal = withPackages ? total : 0;
            StepTimes times;
            vantrell::DiskContext timed = disks;
            timed.hooks.step = times.hook();
            vantrell::LocalJobRegistry registry(timed);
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
            (withPackages ? steps : emptySteps).add(times);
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
    std::fprintf(
        figureStream(),
        "local install of %zu MiB in %zu package files onto a %llu MiB image in %s, median of "
        "%d:\n",
        sizeMib, files, static_cast<unsigned long long>(imageBytes >> 20), base.c_str(), runs);
    std::fprintf(figureStream(), "  load before: %s\n  load after:  %s\n", loadBefore.c_str(),
                 machineLoad().c_str());
    std::fprintf(figureStream(), "  dd of the same bytes         %7.3f s  %7.1f MiB/s\n", dd,
                 mib / dd);
    std::fprintf(figureStream(), "  mkfs.fat                     %7.3f s\n", format);
    std::fprintf(figureStream(), "  mcopy onto the fresh volume  %7.3f s  %7.1f MiB/s\n", copy,
                 mib / copy);
    std::fprintf(figureStream(), "  mkfs.fat + mcopy             %7.3f s  %7.1f MiB/s\n",
                 format + copy, mib / (format + copy));
    std::fprintf(figureStream(), "  local install job           %7.3f s  %7.1f MiB/s\n", job,
                 mib / job);
    std::fprintf(figureStream(), "  the same job, no packages    %7.3f s\n", emptyJob);
    std::fprintf(figureStream(), "  job / (mkfs.fat + mcopy)     %7.2fx\n", job / (format + copy));
    std::fprintf(figureStream(), "  (job - no-package job) / mcopy %5.2fx\n",
                 (job - emptyJob) / copy);
    std::fprintf(figureStream(), "  job / mcopy                  %7.2fx\n", job / copy);
    std::fprintf(figureStream(), "  job / dd                     %7.2fx\n", job / dd);

    // The job's own steps; the no-package job beside them shows what the disk's steps cost
    // without the copying.
    std::fprintf(figureStream(), "the job's steps (with packages / without):\n");
    auto row = [](const char* name, const std::vector<double>& with,
                  const std::vector<double>& without) {
        std::fprintf(figureStream(), "  %-30s %7.3f s  %7.3f s\n", name, median(with),
                     median(without));
    };
    row("checks + first sector", steps.checks, emptySteps.checks);
    row("format", steps.format, emptySteps.format);
    row("system files", steps.systemFiles, emptySteps.systemFiles);
    row("boot loader (with its sync)", steps.bootLoader, emptySteps.bootLoader);
    row("packages + script + flush", steps.copying, emptySteps.copying);
    row("read-back verification", steps.verify, emptySteps.verify);
    row("all steps", steps.whole, emptySteps.whole);
    double bootLoader = median(steps.bootLoader);
    double verify = median(steps.verify);
    auto ratio = [](const char* name, double value) {
        std::fprintf(figureStream(), "  %-56s %6.2fx\n", name, value);
    };
    ratio("(job - boot loader) / (mkfs.fat + mcopy)", (job - bootLoader) / (format + copy));
    ratio("(job - boot loader - verification) / (mkfs.fat + mcopy)",
          (job - bootLoader - verify) / (format + copy));
    ratio("(packages + script + flush) / mcopy", median(steps.copying) / copy);
    std::fprintf(figureStream(), "  verification %.3f s: %.0f%% of the job, %.1f MiB/s read back\n",
                 verify, 100.0 * verify / job, mib / verify);
    // As much as the packages, up to 64 MiB, so a small run stays small.
    size_t hashMib = std::min<size_t>(sizeMib, 64);
    std::fprintf(figureStream(), "  SHA-256 in memory (libcrypto): %.0f MiB/s\n",
                 hashSpeed(hashMib));
    return 0;
}
