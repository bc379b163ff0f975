// Times the local install job against a fair verified write of the same package files: mkfs.fat
// (with the layout the job gives it), one mcopy of every file onto the fresh volume, sync of the
// image, its cache dropped, then every file read back with mcopy and its SHA-256 (libcrypto's,
// through the runtime's hash) compared with the source's. The job does all of that and more: the
// first sector, the system files, the boot loader (whose installer syncs the whole machine) and
// the script.
//
// Each size runs on each directory (a disk file system and tmpfs by default) for some rounds;
// the two sides take turns going first, round by round, so neither always finds the cache warm.
// Medians are printed beside the ratios measured before the job was reworked.
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "BenchFiles.h"
#include "FigureStream.h"
#include "bootimages/BootImageStore.h"
#include "localdisk/DiskContext.h"
#include "localdisk/InstallCheck.h"
#include "localdisk/LocalJobRegistry.h"
#include "runtime/Sha256.h"

namespace {

using vantrell::bench::Clock;
using vantrell::bench::figureStream;
using vantrell::bench::secondsSince;
using vantrell::bench::writePattern;

std::string quote(const std::string& word) {
    return "'" + word + "'";
}

bool shell(const std::string& command) {
    // Only an exit status of 0 counts as success: a command that fails, or a shell that cannot be
    // started, both give false.
    return std::system(command.c_str()) == 0;
}

// Removing the file rather than rewriting it gives each run a new inode, so no cached pages of the
// previous image carry over. The truncate sets the full length without writing data, which leaves
// the file sparse.
bool freshImage(const std::string& image, uint64_t bytes) {
    std::filesystem::remove(image);
    std::ofstream(image).close();
    return ::truncate(image.c_str(), static_cast<off_t>(bytes)) == 0;
}

// Takes a copy, so the caller's values keep their order. There must be at least one value; with an
// even count the upper of the middle two is returned, so four values give the third smallest.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The SHA-256 of what a stream holds; nothing when it cannot be read.
std::optional<std::string> digestOfStream(FILE* stream) {
    vantrell::Sha256 hash;
    std::vector<char> piece(1 << 20);
    for (size_t got; (got = std::fread(piece.data(), 1, piece.size(), stream)) > 0;) {
        hash.add(piece.data(), got);
    }
    // fread returns 0 both at the end and on an error, so the loop's end alone does not prove that
    // the whole content was hashed.
    return std::ferror(stream) ? std::nullopt : std::optional<std::string>(hash.hex());
}

std::optional<std::string> fileDigest(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return std::nullopt;
    }
    std::optional<std::string> digest = digestOfStream(file);
    std::fclose(file);
    return digest;
}

// Streams one file out of the image through mcopy's standard output, so no second copy lands on
// the disk being timed. The name goes into the command unquoted, so it must stay a plain word like
// package-0.npk.
std::optional<std::string> readBackDigest(const std::string& image, const std::string& name) {
    FILE* copy = ::popen(
        ("MTOOLS_SKIP_CHECK=1 mcopy -i " + quote(image) + " ::" + name + " - 2>/dev/null").c_str(),
        "r");
    if (copy == nullptr) {
        return std::nullopt;
    }
    std::optional<std::string> digest = digestOfStream(copy);
    // The exit status is known only once the pipe is closed. An mcopy that stops early looks like
    // a normal end of file to the hash, so its digest is dropped here.
    return ::pclose(copy) == 0 ? digest : std::nullopt;
}

// The fair verified write; its seconds, or nothing when a step failed.
std::optional<double> fairWrite(const std::string& image, uint64_t imageBytes,
                                const std::string& packages,
                                const std::vector<std::string>& names) {
    // Creating the image stays outside the timing, as it does in job().
    freshImage(image, imageBytes);
    Clock::time_point start = Clock::now();
    vantrell::FatFormat format = vantrell::fatFormatFor(imageBytes);
    std::string files;
    for (const std::string& name : names) {
        files += " " + quote(packages + "/" + name);
    }
    // The chain stops at the first command that fails. The sync has to come last, because only
    // then are the written pages clean.
    bool ok = shell("mkfs.fat -F 32 -s " + std::to_string(format.sectorsPerCluster) + " -R " +
                    std::to_string(format.reservedSectors) + " -f " +
                    std::to_string(format.fatCount) + " -I " + quote(image) + " >/dev/null") &&
              shell("MTOOLS_SKIP_CHECK=1 mcopy -i " + quote(image) + files + " :: 2>/dev/null") &&
              shell("sync " + quote(image));
    int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    // POSIX_FADV_DONTNEED discards clean pages only, so this relies on the sync above; with dirty
    // pages left in the cache, the read-back would partly test memory instead of the image.
    ok = ok && fd >= 0 && ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    for (const std::string& name : names) {
        std::optional<std::string> source = fileDigest(packages + "/" + name);
        // Once a step has failed, no further read-back is started. A read-back that fails yields
        // nothing, which never equals a present source digest, so it counts as a mismatch.
        ok = ok && source && readBackDigest(image, name) == source;
    }
    // The clock is read after the last comparison, so hashing the sources and the read-back are
    // both part of the fair time.
    return ok ? std::optional<double>(secondsSince(start)) : std::nullopt;
}

// The local install job onto the image; its seconds, or nothing when it failed.
std::optional<double> job(vantrell::DiskContext& disks, const std::string& image,
                          uint64_t imageBytes, const std::string& packages,
                          const std::vector<std::string>& names, uint64_t total) {
    freshImage(image, imageBytes);
    std::optional<vantrell::Target> target = disks.drives->addDevice(image);
    target->packageDir = packages;
    target->packages = names;
    target->progressTotal = total;
    // The registry is built before the clock starts, so its construction is not charged to the
    // job.
    vantrell::LocalJobRegistry registry(disks);
    Clock::time_point start = Clock::now();
    registry.startLocalJob(*target);
    vantrell::InstallProgress progress;
    // The status is read before the first wait, so a job that has already ended is noticed at
    // once. After every wait it is read again, and only Done or Failed leaves the loop.
    for (;;) {
        progress = registry.queryLocalJob(target->mac);
        if (progress.status == vantrell::TargetStatus::Done ||
            progress.status == vantrell::TargetStatus::Failed) {
            break;
        }
        registry.waitForReport(target->mac, 1000);
    }
    // Taken before the job is removed, so the clean-up does not count.
    double seconds = secondsSince(start);
    registry.removeLocalJob(target->mac);
    if (progress.status != vantrell::TargetStatus::Done) {
        std::fprintf(stderr, "job failed: %s\n", progress.statusText.c_str());
        return std::nullopt;
    }
    return seconds;
}

// Empty parts are dropped: "64,,512," gives 64 and 512, and an empty text gives an empty list.
std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> words;
    std::stringstream in(text);
    for (std::string word; std::getline(in, word, ',');) {
        if (!word.empty()) {
            words.push_back(word);
        }
    }
    return words;
}

bool onTmpfs(const std::string& dir) {
    std::ifstream mounts("/proc/self/mounts");
    std::string device, point, type, rest;
    std::string best;
    bool tmpfs = false;
    // The mount table lists resolved paths, so symbolic links in dir have to be resolved before
    // prefixes are compared.
    std::string canonical = std::filesystem::canonical(dir).string();
    while (mounts >> device >> point >> type && std::getline(mounts, rest)) {
        // The longest matching mount point decides. For a directory under /dev/shm, "/" matches
        // first, then "/dev" and "/dev/shm" replace it. An equal length also replaces, so a later
        // mount on the same point hides the earlier one.
        if (canonical.rfind(point, 0) == 0 && point.size() >= best.size()) {
            best = point;
            tmpfs = type == "tmpfs";
        }
    }
    return tmpfs;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> sizes = {"64", "512", "1024"};
    std::vector<std::string> dirs = {"/var/tmp", "/dev/shm"};
    int rounds = 3;
    size_t files = 8;
    // getopt_long returns these values for the long options. An unknown option or a missing
    // argument returns '?', which matches none of them and ends in the usage text, as does a count
    // that is zero, negative or not a number.
    enum { kSizes, kDirs, kRounds, kFiles };
    const option options[] = {{"sizes-mib", required_argument, nullptr, kSizes},
                              {"dirs", required_argument, nullptr, kDirs},
                              {"rounds", required_argument, nullptr, kRounds},
                              {"files", required_argument, nullptr, kFiles},
                              {nullptr, 0, nullptr, 0}};
    for (int opt; (opt = getopt_long(argc, argv, "", options, nullptr)) != -1;) {
        if (opt == kSizes) {
            sizes = split(optarg);
        } else if (opt == kDirs) {
            dirs = split(optarg);
        } else if (opt == kRounds && std::atoi(optarg) > 0) {
            rounds = std::atoi(optarg);
        } else if (opt == kFiles && std::atoi(optarg) > 0) {
            files = static_cast<size_t>(std::atoi(optarg));
        } else {
            std::fprintf(stderr,
                         "usage: localdisk_fair_bench [--sizes-mib 64,512,1024] "
                         "[--dirs /var/tmp,/dev/shm] [--rounds R] [--files N]\n");
            return 2;
        }
    }
    figureStream();
    // The ratios before the job was reworked, measured the same way (disk, tmpfs).
    const std::map<std::string, std::pair<const char*, const char*>> before = {
        {"64", {"1.47x", "0.84x"}}, {"512", {"1.02x", "1.08x"}}, {"1024", {"1.26x", "1.06x"}}};

    std::fprintf(figureStream(),
                 "local install job against the fair verified write (mkfs.fat + mcopy + sync + "
                 "drop the image's cache + mcopy every file back, SHA-256 compared), %zu files, "
                 "median of %d rounds, sides rotated:\n",
                 files, rounds);
    std::fprintf(figureStream(), "  %-10s %-6s %6s %10s %10s %8s %8s\n", "where", "fs", "MiB",
                 "fair s", "job s", "ratio", "before");
    for (const std::string& base : dirs) {
        std::string dir = base + "/localdisk-fair-XXXXXX";
        // mkdtemp replaces the six X characters in place, so from here on dir holds the real,
        // unique path.
        if (::mkdtemp(dir.data()) == nullptr) {
            std::perror(base.c_str());
            return 1;
        }
        bool tmpfs = onTmpfs(dir);
        for (const std::string& sizeText : sizes) {
            // Shifting by 20 turns MiB into bytes: 64 becomes 67108864, which eight files share as
            // 8 MiB each.
            uint64_t total = std::stoull(sizeText) << 20;
            std::string packages = dir + "/packages";
            std::string store = dir + "/store";
            std::filesystem::remove_all(packages);
            std::filesystem::create_directories(packages);
            std::filesystem::create_directories(store);
            std::vector<std::string> names;
            for (size_t i = 0; i < files; ++i) {
                names.push_back("package-" + std::to_string(i) + ".npk");
                // The index is the seed, so the files differ from one another but are the same in
                // every run of the benchmark.
                writePattern(packages + "/" + names.back(), total / files,
                             static_cast<unsigned>(i));
            }
            // These files are small beside the packages, so the job's additional copying hardly
            // moves its time.
            writePattern(store + "/120", 64 << 10, 100);
            writePattern(store + "/124", 128, 101);
            writePattern(store + "/132", 64 << 10, 102);
            vantrell::DiskContext disks;
            disks.images = std::make_shared<vantrell::BootImageStore>(store);
            // An eighth of the package size plus 16 MiB is left for the volume's own structures,
            // with a floor of 64 MiB: 64 MiB of packages get an 88 MiB image, while 16 MiB would
            // come to 34 and are raised to 64.
            uint64_t imageBytes = std::max<uint64_t>(total + total / 8 + (16 << 20), 64 << 20);
            std::string image = dir + "/disk.img";
            std::vector<double> fair, jobs;
            for (int round = 0; round < rounds; ++round) {
                for (int side = 0; side < 2; ++side) {
                    // Even rounds run the fair write first, odd rounds the job: round 0 with side
                    // 0 gives 0, round 1 with side 0 gives 1. Both sides use the same image path,
                    // which each recreates for itself.
                    bool fairNow = (round + side) % 2 == 0;
                    std::optional<double> seconds =
                        fairNow ? fairWrite(image, imageBytes, packages, names)
                                : job(disks, image, imageBytes, packages, names, total);
                    // A single failed run ends the whole benchmark, since a median over the
                    // remaining rounds would hide it. Rows already printed stay.
                    if (!seconds) {
                        std::fprintf(stderr, "%s failed at %s MiB in %s\n",
                                     fairNow ? "the fair write" : "the job", sizeText.c_str(),
                                     dir.c_str());
                        std::filesystem::remove_all(dir);
                        return 1;
                    }
                    (fairNow ? fair : jobs).push_back(*seconds);
                }
            }
            // The lookup is by the text as typed, so a size without an earlier figure shows "-".
            auto known = before.find(sizeText);
            std::fprintf(
                figureStream(), "  %-10s %-6s %6s %10.3f %10.3f %7.2fx %8s\n", base.c_str(),
                tmpfs ? "tmpfs" : "disk", sizeText.c_str(), median(fair), median(jobs),
                median(jobs) / median(fair),
                known == before.end() ? "-" : (tmpfs ? known->second.second : known->second.first));
            // Frees the image's space before the next, possibly larger, size writes its packages.
            std::filesystem::remove(image);
        }
        std::filesystem::remove_all(dir);
    }
    return 0;
}
