// vantrell-cli disk: a local install onto a drive or a disk image file, followed as the window
// follows it.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bootimages/BootImageStore.h"
#include "cli/ArgumentReader.h"
#include "cli/Command.h"
#include "cli/PackageClicks.h"
#include "cli/SizeText.h"
#include "install/InstallPlan.h"
#include "localdisk/DiskContext.h"
#include "localdisk/DiskIdentity.h"
#include "localdisk/DriveListing.h"
#include "localdisk/DriveLock.h"
#include "localdisk/DriveTable.h"
#include "localdisk/InstallCheck.h"
#include "localdisk/LocalJobRegistry.h"
#include "localdisk/SystemFiles.h"
#include "packages/MemoryViews.h"
#include "packages/PackageCatalogue.h"
#include "runtime/Clock.h"
#include "runtime/Format.h"

namespace vantrell::cli {
namespace {

constexpr const char* kName = "disk";
// How long the command waits for its job's next report before it looks at the signals again.
constexpr uint32_t kSignalSliceMs = 100;

volatile sig_atomic_t g_stopSignal = 0;

// SIGINT, SIGTERM and SIGHUP cancel the running job instead of ending the process under it,
// while the object lives.
class StopSignals {
public:
    StopSignals() {
        struct sigaction action {};
        action.sa_handler = [](int signal) { g_stopSignal = signal; };
        sigemptyset(&action.sa_mask);
        for (size_t i = 0; i < kSignals.size(); ++i) {
            ::sigaction(kSignals[i], &action, &m_previous[i]);
        }
    }
    ~StopSignals() {
        for (size_t i = 0; i < kSignals.size(); ++i) {
            ::sigaction(kSignals[i], &m_previous[i], nullptr);
        }
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    static constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};
    std::array<struct sigaction, 3> m_previous{};
};

struct Options {
    std::string target;
    std::string directory;
    std::vector<std::string> files;
    std::optional<std::string> script;
    uint32_t baud = 0;
    std::optional<uint64_t> size;
    bool yes = false;
};

std::optional<Options> parseOptions(const std::vector<std::string>& args, int& exitCode) {
    Options options;
    std::vector<std::string> positional;
    auto fail = [&](const std::string& message) {
        exitCode = usageError(kName, message);
        return std::nullopt;
    };
    ArgumentReader reader(args);
    while (reader.next()) {
        const std::string& option = reader.option();
        if (option == "--script") {
            options.script = reader.value();
            if (!options.script || options.script->empty()) {
                return fail("--script needs a file");
            }
        } else if (option == "--baud") {
            std::optional<std::string> text = reader.value();
            std::optional<uint64_t> baud = text ? parseDecimal(*text, 4000000) : std::nullopt;
            if (!baud) {
                return fail("--baud needs a rate in bits per second (0 leaves the rate alone)");
            }
            options.baud = static_cast<uint32_t>(*baud);
        } else if (option == "--size") {
            std::optional<std::string> text = reader.value();
            constexpr uint64_t kLargest = UINT64_C(1) << 50;
            options.size = text ? parseDecimal(*text, kLargest) : std::nullopt;
            if (!options.size || *options.size < 512) {
                return fail(strprintf("--size needs a byte count from 512 to %llu",
                                      static_cast<unsigned long long>(kLargest)));
            }
        } else if (option == "--yes" && !reader.hasAttachedValue()) {
            options.yes = true;
        } else if (option == "--" && !reader.hasAttachedValue()) {
            std::vector<std::string> rest = reader.rest();
            positional.insert(positional.end(), rest.begin(), rest.end());
        } else if (option.size() > 1 && option[0] == '-') {
            return fail("unknown option '" + reader.word() + "'");
        } else {
            positional.push_back(reader.word());
        }
    }
    if (positional.size() < 3) {
        return fail("a target, a package directory and at least one package file are needed");
    }
    options.target = positional[0];
    options.directory = positional[1];
    options.files.assign(positional.begin() + 2, positional.end());
    return options;
}

// Names the target and asks; true on "yes" or "y". The question goes to the standard output, with
// the command's progress: the diagnostic log on the standard error stays apart from it.
bool confirm(const std::string& target, const std::string& details) {
    std::printf("This erases everything on %s (%s).\nType 'yes' to go on: ", target.c_str(),
                details.c_str());
    std::fflush(stdout);
    std::string answer;
    if (!std::getline(std::cin, answer)) {
        return false;
    }
    return answer == "yes" || answer == "y";
}

bool confirm(const DriveInfo& drive) {
    return confirm(drive.device, (drive.model.empty() ? "unknown model" : drive.model) + ", " +
                                     sizeText(drive.sizeBytes) + ", " +
                                     (drive.removable ? "removable" : "fixed"));
}

// True when there is no refusal; otherwise prints it, that nothing was written, and sets the
// exit code.
bool passes(const std::string& refusal, int& exitCode) {
    if (refusal.empty()) {
        return true;
    }
    std::fprintf(stderr, "vantrell-cli disk: %s; nothing was written.\n", refusal.c_str());
    exitCode = kExitFailed;
    return false;
}

// True when now (what path names, or the file opened there) is still the disk chosen; otherwise
// prints what changed, that nothing was written, and sets the exit code. The disk written is
// the one that was named and checked, not another that took its name since, as a stick swapped
// while the question waited.
bool stillChosen(const std::string& path, const DiskIdentity& chosen,
                 const std::optional<DiskIdentity>& now, const char* how, int& exitCode) {
    std::string change = now ? chosen.changeTo(*now) : "it is gone";
    return passes(
        change.empty() ? "" : path + " is no longer the disk that was " + how + ": " + change,
        exitCode);
}

// Takes the drive's lock for the job before anything of the drive is checked or asked: another
// install of the disk is refused here, and none can start until this command's job has ended.
bool lockDrive(const std::string& path, const DiskIdentity& chosen,
               std::shared_ptr<DriveLock>& lock, int& exitCode) {
    std::string refusal;
    lock = DriveLock::take(path, chosen, refusal);
    return passes(refusal, exitCode);
}

// The drive Target for a device from the listing, in chosen the disk's identity as it was
// named, and in lock the drive's lock; nothing after an error message. Every check that can
// refuse comes before the operator is asked, and after the lock.
std::optional<Target> deviceTarget(const Options& options, const Target& job,
                                   const DiskContext& disks, std::optional<DiskIdentity>& chosen,
                                   std::shared_ptr<DriveLock>& lock, int& exitCode) {
    std::error_code error;
    std::string device = std::filesystem::canonical(options.target, error).string();
    // Taken before the disk's details are read: a disk that still has it when the answer comes
    // is the one the details and the checks were of.
    chosen = DiskIdentity::at(device);
    if (!chosen) {
        passes(options.target + " is gone", exitCode);
        return std::nullopt;
    }
    for (const std::string& disk : systemDisks(disks.drives->source())) {
        if (device == "/dev/" + disk) {
            std::fprintf(stderr,
                         "vantrell-cli disk: %s holds the running system; it is never "
                         "written.\n",
                         device.c_str());
            exitCode = kExitFailed;
            return std::nullopt;
        }
    }
    std::vector<DriveInfo> drives = listDriveInfo(disks.drives->source());
    for (const DriveInfo& drive : drives) {
        if (drive.device != device) {
            continue;
        }
        if (!lockDrive(device, *chosen, lock, exitCode)) {
            return std::nullopt;
        }
        // Refused before the operator is asked and before the job opens the device: the kernel
        // knows what holds a disk even when the mount tables read describe another machine.
        std::string busy = deviceInUse(device, disks.drives->source());
        if (!busy.empty()) {
            // "/dev/sdb1 is mounted" names the device itself; "is held by ..." does not.
            passes(busy.rfind("/dev/", 0) == 0 ? busy : device + " " + busy, exitCode);
            return std::nullopt;
        }
        if (!passes(checkLocalInstall(job, drive.sizeBytes, *disks.images), exitCode)) {
            return std::nullopt;
        }
        if (!options.yes && !confirm(drive)) {
            std::fprintf(stderr, "vantrell-cli disk: not confirmed; nothing was written.\n");
            exitCode = kExitFailed;
            return std::nullopt;
        }
        if (!options.yes &&
            !stillChosen(device, *chosen, DiskIdentity::at(device), "confirmed", exitCode)) {
            return std::nullopt;
        }
        for (const Target& target : disks.drives->listDrives()) {
            if (target.label == device) {
                return target;
            }
        }
    }
    exitCode = usageError(
        kName, options.target + " is not a drive to install onto (see 'vantrell-cli drives')");
    return std::nullopt;
}

// What a disk image file at path may take of its file system: the bytes free there, as df shows
// them, and those the file holds already. A sparse image grows as the job writes it.
std::optional<ImageRoom> imageRoom(const std::string& path, const struct stat* existing) {
    struct statvfs fileSystem {};
    std::string where = existing ? path : std::filesystem::path(path).parent_path().string();
    if (::statvfs(where.c_str(), &fileSystem) != 0) {
        return std::nullopt;
    }
    uint64_t room = static_cast<uint64_t>(fileSystem.f_bavail) * fileSystem.f_frsize;
    if (existing) {
        room += static_cast<uint64_t>(existing->st_blocks) * 512;
    }
    return ImageRoom{path, room};
}

// What the image file is of the files the job copies, by its inode, so that another path or a
// link to it counts: "the package NAME", "the script PATH", "boot image N"; empty when it is none.
// Sizing or formatting it would change the job's own sources, or the boot image store.
std::string sourceItIs(const struct stat& image, const Target& job, const BootImageStore& store) {
    auto same = [&](const std::string& path) {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 && info.st_dev == image.st_dev &&
               info.st_ino == image.st_ino;
    };
    for (const SystemFile& file : kSystemFiles) {
        if (same(store.entryPath(file.id))) {
            return strprintf("boot image %d", static_cast<int>(file.id));
        }
    }
    for (const std::string& name : job.packages) {
        if (same(job.packageDir + "/" + name)) {
            return "the package " + name;
        }
    }
    if (job.useScript && same(job.scriptPath)) {
        return "the script " + job.scriptPath;
    }
    return "";
}

// Makes the image file new at path, empty, and takes its lock; -1 after the reason. A file that
// another program put at the path meanwhile is not taken for it.
int makeImage(const std::string& target, const std::string& path,
              std::optional<DiskIdentity>& chosen, std::shared_ptr<DriveLock>& lock,
              int& exitCode) {
    int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_CREAT | O_EXCL, 0666);
    if (fd < 0) {
        std::fprintf(stderr, "vantrell-cli disk: cannot make %s: %s\n", target.c_str(),
                     std::strerror(errno));
        exitCode = kExitFailed;
        return -1;
    }
    chosen = DiskIdentity::of(fd);
    std::string refusal = chosen ? "" : "cannot examine " + target;
    if (chosen) {
        lock = DriveLock::take(path, *chosen, refusal);
    }
    if (!refusal.empty()) {
        ::close(fd);
        // Another install that took the new file meanwhile keeps it; else it goes again.
        if (refusal != "Drive is in use") {
            ::unlink(target.c_str());
        }
        passes(refusal, exitCode);
        return -1;
    }
    return fd;
}

// The drive Target for a disk image file, in chosen the file's identity as it was named or
// made, and in lock the drive's lock. An existing file is locked before it is examined; a new
// one as it is made, after the checks that do not need it. The file is extended to --size only
// under the lock, after every check passed: a refused image stays as it was.
std::optional<Target> imageTarget(const Options& options, const Target& job,
                                  const DiskContext& disks, std::optional<DiskIdentity>& chosen,
                                  std::shared_ptr<DriveLock>& lock, int& exitCode) {
    // Taken before the file is examined, as for a device.
    chosen = DiskIdentity::at(options.target);
    struct stat info {};
    bool exists = chosen && ::stat(options.target.c_str(), &info) == 0;
    if (exists && !S_ISREG(info.st_mode)) {
        exitCode = usageError(kName, options.target + " is neither a drive nor a disk image file");
        return std::nullopt;
    }
    if (!exists && !options.size) {
        exitCode = usageError(kName, options.target + " does not exist; --size BYTES makes it");
        return std::nullopt;
    }
    std::string path = std::filesystem::absolute(options.target).lexically_normal().string();
    if (exists) {
        if (!lockDrive(path, *chosen, lock, exitCode)) {
            return std::nullopt;
        }
        std::string source = sourceItIs(info, job, *disks.images);
        if (!passes(
                source.empty() ? "" : options.target + " is " + source + ", which the job copies",
                exitCode)) {
            return std::nullopt;
        }
        std::string busy = deviceInUse(path, disks.drives->source());
        if (!busy.empty()) {
            passes(options.target + " " + busy, exitCode);
            return std::nullopt;
        }
    }
    uint64_t current = exists ? static_cast<uint64_t>(info.st_size) : 0;
    uint64_t capacity = std::max(current, options.size.value_or(0));
    std::optional<ImageRoom> room = imageRoom(path, exists ? &info : nullptr);
    if (!room) {
        std::fprintf(stderr, "vantrell-cli disk: cannot examine the file system of %s: %s\n",
                     options.target.c_str(), std::strerror(errno));
        exitCode = kExitFailed;
        return std::nullopt;
    }
    if (!passes(checkLocalInstall(job, capacity, *disks.images, room), exitCode)) {
        return std::nullopt;
    }
    // An image that holds data may be a disk someone kept: it is named and asked about as a
    // device is. An empty, sparse or zero-filled one has nothing to lose.
    bool asked = exists && !options.yes && holdsData(path);
    if (asked && !confirm(path, "disk image file, " + sizeText(current))) {
        std::fprintf(stderr, "vantrell-cli disk: not confirmed; nothing was written.\n");
        exitCode = kExitFailed;
        return std::nullopt;
    }
    const char* how = asked ? "confirmed" : "checked";
    if (asked && !stillChosen(path, *chosen, DiskIdentity::at(path), how, exitCode)) {
        return std::nullopt;
    }
    if (capacity > current || !exists) {
        // An existing file is grown only when it is still the file checked and locked.
        int fd = exists ? ::open(options.target.c_str(), O_WRONLY | O_CLOEXEC)
                        : makeImage(options.target, path, chosen, lock, exitCode);
        if (fd < 0 && !exists) {
            return std::nullopt;
        }
        if (fd >= 0 && exists && !stillChosen(path, *chosen, DiskIdentity::of(fd), how, exitCode)) {
            ::close(fd);
            return std::nullopt;
        }
        bool sized = fd >= 0 && ::ftruncate(fd, static_cast<off_t>(capacity)) == 0;
        int error = errno;
        if (fd >= 0) {
            ::close(fd);
        }
        if (!sized) {
            if (!exists) {
                lock.reset();
                ::unlink(options.target.c_str());  // made here: taken away again
            }
            std::fprintf(stderr, "vantrell-cli disk: cannot make %s %llu bytes long: %s\n",
                         options.target.c_str(), static_cast<unsigned long long>(capacity),
                         std::strerror(error));
            exitCode = kExitFailed;
            return std::nullopt;
        }
    }
    std::optional<Target> target = disks.drives->addDevice(path);
    if (!target) {
        exitCode = kExitFailed;
    }
    return target;
}

// What the technician is told once the disk is made: what was written where, in how long, and
// that the drive may be taken out.
void printSummary(const Target& drive, uint64_t packageBytes, const BootImageStore& images,
                  uint64_t elapsedMs) {
    uint64_t bytes = packageBytes;
    for (const SystemFile& file : kSystemFiles) {
        bytes += images.entrySize(file.id).value_or(0);
    }
    uint64_t seconds = (elapsedMs + 500) / 1000;
    std::printf("Wrote %s to %s in %llu:%02llu and read it all back; it is safe to remove.\n",
                sizeText(bytes).c_str(), drive.label.c_str(),
                static_cast<unsigned long long>(seconds / 60),
                static_cast<unsigned long long>(seconds % 60));
}

// True when the descriptor is open on the file or device that info describes.
bool isFileOf(const struct stat& info, int fd) {
    struct stat open {};
    if (::fstat(fd, &open) != 0 || (open.st_mode & S_IFMT) != (info.st_mode & S_IFMT)) {
        return false;
    }
    if (S_ISBLK(info.st_mode)) {
        return open.st_rdev == info.st_rdev;
    }
    return open.st_dev == info.st_dev && open.st_ino == info.st_ino;
}

// Fills in the package list as the install command does: every FILE must be a package of the
// directory; each is a click on its row, so the selection rules add what it depends on; the
// install checks may refuse the list; then the total and the install order.
bool fillPackages(const Options& options, Target& target, int& exitCode) {
    MemoryPackageListView list;
    MemoryStatusLine status;
    ScriptedFolderPicker picker;
    PackageCatalogue catalogue(picker, list, status, options.directory);
    for (const std::string& file : options.files) {
        if (const PackageCatalogue::UnreadableFile* unreadable = catalogue.findUnreadable(file)) {
            std::fprintf(stderr, "vantrell-cli disk: %s\n", unreadable->text().c_str());
            exitCode = kExitFailed;
            return false;
        }
        if (catalogue.findByFileName(file) < 0) {
            exitCode = usageError(kName, "'" + file + "' is not a package of " + options.directory);
            return false;
        }
    }
    PackageClicks clicks = clickPackages(catalogue, options.files);
    target.packageDir = options.directory;
    target.packages = clicks.selection;
    CatalogueRules rules(catalogue);
    std::optional<InstallMessage> refusal = findRefusal(target, rules);
    // Nor is a disk made without a file given, or with a package that lacks what it needs.
    std::string problems = refusal ? refusal->text : clicks.problemText();
    if (!problems.empty()) {
        std::fprintf(stderr, "vantrell-cli disk: %s\n", problems.c_str());
        exitCode = kExitFailed;
        return false;
    }
    completeJob(target, rules);
    return true;
}

int run(const std::vector<std::string>& args) {
    int exitCode = kExitOk;
    std::optional<Options> options = parseOptions(args, exitCode);
    if (!options) {
        return exitCode;
    }
    struct stat info {};
    bool exists = ::stat(options->target.c_str(), &info) == 0;
    bool isDevice = exists && S_ISBLK(info.st_mode);
    // Progress lines written into the disk being made would land on it, over what the job
    // wrote or after its read-back passed.
    if (exists && (isFileOf(info, STDOUT_FILENO) || isFileOf(info, STDERR_FILENO)) &&
        !passes(options->target + " is where this command's output goes", exitCode)) {
        return exitCode;
    }
    if (isDevice && options->size) {
        return usageError(kName, "--size is for disk image files, not devices");
    }
    if (options->script && ::access(options->script->c_str(), R_OK) != 0) {
        // The job would fail after formatting; say so before anything is written.
        return usageError(kName, "cannot read the script " + *options->script);
    }
    // The packages are checked before the operator is asked about the drive. A drive has no
    // lowest supported version, so only the list itself can be refused.
    Target job;
    if (!fillPackages(*options, job, exitCode)) {
        return exitCode;
    }
    job.useScript = options->script ? 1 : 0;
    job.scriptPath = options->script.value_or("");
    job.baudRate = options->baud;
    DiskContext disks;
    // The disk as it was named and checked (and confirmed, when asked): the job writes no other,
    // and holds its lock, taken before the first check, to its end.
    std::optional<DiskIdentity> chosen;
    std::shared_ptr<DriveLock> lock;
    std::optional<Target> target = isDevice
                                       ? deviceTarget(*options, job, disks, chosen, lock, exitCode)
                                       : imageTarget(*options, job, disks, chosen, lock, exitCode);
    if (!target) {
        return exitCode;
    }
    target->packageDir = job.packageDir;
    target->packages = job.packages;
    target->progressTotal = job.progressTotal;
    target->useScript = job.useScript;
    target->scriptPath = job.scriptPath;
    target->baudRate = job.baudRate;

    LocalJobRegistry registry(disks);
    StopSignals stopSignals;
    uint64_t started = tickMillis();
    registry.startLocalJob(*target, chosen, lock);
    lock.reset();
    InstallProgress shown;
    int shownPercent = -1;
    bool cancelled = false;
    for (;;) {
        if (g_stopSignal != 0 && !cancelled) {
            // The job ends its child programs and reports; its last line is then printed.
            registry.cancelLocalJob(target->mac);
            cancelled = true;
        }
        // A line for each step and each percent, with the speed and the time left; every report
        // the job posted is looked at, so no step goes unseen however fast it passes.
        for (const InstallProgress& now : registry.takeReports(target->mac)) {
            int percent = now.status == TargetStatus::Done && now.progressTotal == 0
                              ? 100
                              : progressPercent(now.progressDone, now.progressTotal);
            if (now.statusText != shown.statusText || percent != shownPercent ||
                now.status != shown.status) {
                std::string detail = progressDetail(now);
                std::printf("[%3d%%] %s%s\n", percent, now.statusText.c_str(),
                            detail.empty() ? "" : ("  (" + detail + ")").c_str());
                shown = now;
                shownPercent = percent;
            }
        }
        std::fflush(stdout);
        const InstallProgress& now = shown;
        if (now.status == TargetStatus::Done || now.status == TargetStatus::Failed) {
            registry.removeLocalJob(target->mac);
            bool done = now.status == TargetStatus::Done && !cancelled;
            if (done) {
                printSummary(*target, job.progressTotal, *disks.images, tickMillis() - started);
            }
            return done ? kExitOk : kExitFailed;
        }
        // The job's own report wakes the command; the slice only bounds how late a signal is
        // seen.
        registry.waitForReport(target->mac, kSignalSliceMs);
    }
}

const CommandRegistration registration({
    kName,
    "turn a drive or a disk image into a boot disk",
    "Usage: vantrell-cli disk TARGET DIR FILE... [--script FILE] [--baud N] [--size BYTES]\n"
    "                         [--yes]\n"
    "\n"
    "Makes TARGET a boot disk of the router operating system, as the window's Install does\n"
    "for a local drive: it keeps the first sector as \"mbr\", wipes it, formats the whole\n"
    "disk as one FAT32 volume, writes the kernel, the initial file system and the boot\n"
    "loader configuration from the boot image store, installs SYSLINUX, copies the package\n"
    "files of DIR and writes \"autorun.scr\". Then it reads every file back from the drive\n"
    "and compares its SHA-256 with its source (\"Verifying...\"); a file that differs fails\n"
    "the job with \"Verification failed: NAME\". It prints the progress on one scale over\n"
    "the copy and the read-back (with the speed and the time left while files pass), the\n"
    "flush as \"Writing to the drive...\", the job's final text and, once installed, a\n"
    "summary of what was written where and how long it took. The question goes to the\n"
    "standard output too; the diagnostic log stays on the standard error.\n"
    "\n"
    "Another install of the same disk (by this command or the window) is refused at once\n"
    "with \"Drive is in use\", as is a disk another program holds locked, before anything\n"
    "of it is checked, asked, grown or written.\n"
    "\n"
    "The packages are chosen as 'vantrell-cli install' chooses them: each FILE is a click on\n"
    "its row of the package list, so what it depends on comes along (and a second click on a\n"
    "selected package deselects it), and dependencies are copied first. A FILE that the\n"
    "clicks leave unselected (a later click or a conflict deselected it), or a selected\n"
    "package whose dependency no package provides, is refused with the reason.\n"
    "\n"
    "Nothing is written before the job is known to be able to finish: the boot image\n"
    "store's kernel, initial file system and boot loader configuration, every package\n"
    "and the script must be readable, and TARGET must hold them on a FAT32 volume (at\n"
    "least 34095104 bytes). Otherwise the command says what is missing or how much room\n"
    "is needed, and TARGET stays as it was. An image file that is one of the files the\n"
    "job copies (a package, the script, a boot image) is refused.\n"
    "\n"
    "TARGET is a device from 'vantrell-cli drives' or a disk image file. A device, and an\n"
    "image file that already holds data (a byte that is not zero), is written only after a\n"
    "confirmation that names it, its model and its size, and only while it is still that\n"
    "disk: one that took its name meanwhile (a stick swapped while the question waited)\n"
    "is refused. The disk that holds the running system, a disk with a mounted\n"
    "filesystem, an image file in use as swap, and a TARGET that the command's own output\n"
    "goes to, are always refused.\n"
    "\n"
    "SIGINT (Ctrl-C), SIGTERM and SIGHUP cancel the job: the programs it runs end with\n"
    "it, and the command prints \"Installation cancelled\" and exits with status 3. A job\n"
    "cancelled or failed once it has begun writing clears the boot sector's signature,\n"
    "so the half-made disk does not boot, and says \"the drive was left unbootable\". The\n"
    "programs also end when the command is killed outright.\n"
    "\n"
    "Options:\n"
    "  --script FILE  the first-boot script to put into \"autorun.scr\"\n"
    "  --baud N       add a line that sets the console to N bits per second\n"
    "  --size BYTES   make the image file, or extend it, to BYTES (64 MiB or more suits\n"
    "                 FAT32)\n"
    "  --yes          write the device or image file without asking\n"
    "\n"
    "Exit status: 0 installed, 1 fatal error, 2 usage error, 3 refused or failed.\n",
    run,
});

}  // namespace
}  // namespace vantrell::cli
