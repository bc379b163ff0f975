#include "localdisk/LocalInstallJob.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <vector>

#include "bootimages/BootImageStore.h"
#include "localdisk/BootLoaderInstaller.h"
#include "localdisk/DiskPreparation.h"
#include "localdisk/DriveTable.h"
#include "localdisk/FatVolume.h"
#include "localdisk/InstallCheck.h"
#include "localdisk/LocalScript.h"
#include "localdisk/SystemFiles.h"
#include "runtime/Clock.h"
#include "runtime/Log.h"
#include "runtime/Sha256.h"

namespace vantrell {
namespace {

constexpr uint32_t kBootLoaderPollMs = 100;
constexpr size_t kSectorSize = 512;
constexpr uint64_t kProgressPostMicros = 200000;
constexpr const char* kDriveRemoved = "Drive was removed";
constexpr off_t kSignatureOffset = 510;  // 55 AA: a sector a firmware boots
constexpr size_t kDigestPiece = 1 << 20;
constexpr uint64_t kRemovalSettleMs = 200;
constexpr useconds_t kRemovalPollMicros = 20000;

// The SHA-256 of a host file; nothing when it cannot be read or cancel is set.
std::optional<std::string> fileDigest(const std::string& path, Event& cancel) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    Sha256 digest;
    std::vector<char> piece(kDigestPiece);
    std::optional<std::string> result;
    for (;;) {
        ssize_t got = ::read(fd, piece.data(), piece.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 || cancel.isSet()) {
            break;
        }
        if (got == 0) {
            result = digest.hex();
            break;
        }
        digest.add(piece.data(), static_cast<size_t>(got));
    }
    ::close(fd);
    return result;
}

// The SHA-256 of a buffer.
std::string bufferDigest(const void* data, size_t size) {
    Sha256 digest;
    digest.add(data, size);
    return digest.hex();
}

}  // namespace

void LocalInstallJob::begin(Step step) {
    if (m_context.hooks.step) {
        m_context.hooks.step(m_target.mac, step);
    }
}

LocalInstallJob::LocalInstallJob(const Target& target, DiskContext context,
                                 std::optional<DiskIdentity> chosen,
                                 std::shared_ptr<DriveLock> lock)
    : m_target(target),
      m_context(std::move(context)),
      m_lock(std::move(lock)),
      m_chosen(std::move(chosen)) {
    m_target.status = static_cast<uint32_t>(TargetStatus::Installing);
    m_target.statusText = "Preparing for installation...";
    // One scale over the copy and the check that reads it all back, so that the percentage
    // never goes back: the packages' bytes count once copied and once read back.
    m_packageBytes = m_target.progressTotal;
    m_target.progressTotal = 2 * m_packageBytes;
    post();
}

void LocalInstallJob::post() {
    InstallProgress report = progressOf(m_target);
    report.bytesPerSecond = m_copying ? m_rate.bytesPerSecond(systemClock().micros()) : 0;
    {
        ScopedLock lock(m_mailboxLock);
        if (m_mailbox) {
            m_mailbox.reset();
        } else {
            m_mailboxEvent.set();
        }
        m_mailbox = report;
        if (m_unread.size() == kUnreadReports) {
            m_unread.pop_front();
        }
        m_unread.push_back(report);
    }
    m_reported.set();
    if (m_context.hooks.report) {
        m_context.hooks.report(m_target.mac, report);
    }
}

InstallProgress LocalInstallJob::latestReport() {
    if (!m_mailboxEvent.isSet()) {
        return {};
    }
    ScopedLock lock(m_mailboxLock);
    return m_mailbox.value_or(InstallProgress{});
}

std::vector<InstallProgress> LocalInstallJob::takeReports() {
    ScopedLock lock(m_mailboxLock);
    std::vector<InstallProgress> reports(m_unread.begin(), m_unread.end());
    m_unread.clear();
    return reports;
}

bool LocalInstallJob::waitReport(uint32_t ms) {
    if (!m_reported.waitSignalled(ms)) {
        return false;
    }
    // A report posted from here on sets it again; the one read next is at least as new.
    m_reported.reset();
    return true;
}

void LocalInstallJob::publish(const std::string& text, uint64_t bytes) {
    m_target.statusText = text;
    m_target.progressDone += bytes;
    if (m_copying) {
        m_rate.record(systemClock().micros(), m_target.progressDone);
    }
    post();
}

bool LocalInstallJob::fail(const std::string& text) {
    m_target.statusText = text;
    m_copying = false;
    if (m_handle != kNoDevice) {
        closeDevice(m_handle);
        m_handle = kNoDevice;
    }
    return false;
}

bool LocalInstallJob::sameDrive(const std::string& device, DeviceHandle open) {
    std::optional<DiskIdentity> now = DiskIdentity::at(device);
    std::string change = now ? m_identity->changeTo(*now) : "it is gone";
    for (DeviceHandle held : {open, m_claim}) {
        if (change.empty() && held >= 0) {
            std::optional<DiskIdentity> disk = DiskIdentity::of(held);
            change = disk ? m_identity->changeTo(*disk) : "its open descriptor cannot be examined";
        }
    }
    if (change.empty()) {
        return true;
    }
    logLine(device +
            (m_chosen ? " is no longer the drive that was chosen: "
                      : " is no longer the drive the job began with: ") +
            change);
    m_removed = true;
    return false;
}

bool LocalInstallJob::stillTheDrive(const std::string& device, DeviceHandle open) {
    return sameDrive(device, open) || fail("Drive was removed");
}

FatVolume LocalInstallJob::volumeOf(const std::string& device) {
    return FatVolume(device, m_context.tools, &m_cancel,
                     [this, device] { return sameDrive(device); });
}

bool LocalInstallJob::driveWasRemoved() {
    if (m_removed) {
        return true;
    }
    if (!m_identity) {
        return false;  // the job never saw the drive
    }
    // A drive being unplugged fails its I/O a moment before the kernel takes its node away;
    // before the first write nothing failed for the drive's I/O.
    uint64_t start = tickMillis();
    for (;;) {
        std::optional<DiskIdentity> now = DiskIdentity::at(m_device);
        if (!now || !m_identity->changeTo(*now).empty()) {
            logLine(m_device + (now ? " names another disk now" : " is gone"));
            return true;
        }
        if (m_written.empty() || tickMillis() - start >= kRemovalSettleMs) {
            return false;
        }
        ::usleep(kRemovalPollMicros);
    }
}

bool LocalInstallJob::cancelled() {
    return m_cancel.isSet();
}

void LocalInstallJob::cancel(const std::string& reason) {
    {
        ScopedLock lock(m_mailboxLock);
        if (!m_cancel.isSet()) {
            m_cancelReason = reason;
        }
    }
    m_cancel.set();
}

std::string LocalInstallJob::cancelText() {
    ScopedLock lock(m_mailboxLock);
    return m_cancelReason;
}

void LocalInstallJob::run() {
    bool done = installSequence();
    if (!done) {
        // A step that failed because its drive was taken away says so, whether or not the
        // window's drive refresh has noticed yet. A drive still there that the job has begun
        // to write is left so that it does not boot half made: still under the lock.
        // The window cancels a job whose drive it saw go with that text.
        if (cancelled() ? m_target.statusText == kDriveRemoved : driveWasRemoved()) {
            m_target.statusText = kDriveRemoved;
        } else if (!m_written.empty() && !m_removed && leaveUnbootable()) {
            m_target.statusText += "; the drive was left unbootable";
        }
    }
    // The drive is free for the next install before this one reports its end.
    m_claim = -1;
    if (m_lock) {
        m_lock->release();
        m_lock.reset();
    }
    begin(Step::Ended);
    m_copying = false;
    m_target.fileNumber = 0;
    if (done) {
        m_target.statusText = "Installation completed";
        m_target.status = static_cast<uint32_t>(TargetStatus::Done);
        m_target.progressDone = m_target.progressTotal;
        post();
    } else {
        logLine("failed: " + m_target.statusText);
        m_target.status = static_cast<uint32_t>(TargetStatus::Failed);
        m_target.progressDone = 0;
        post();
    }
    stopEvent().waitSignalled(kInfinite);
}

// Clears the boot sector's signature, so that no machine starts what a failed or cancelled job
// left on the drive (the kernel, the loader and part of the packages); true when it is gone.
bool LocalInstallJob::leaveUnbootable() {
    if (!sameDrive(m_device)) {
        return false;
    }
    DeviceHandle disk = openDevice(m_device);
    if (disk == kNoDevice) {
        return false;
    }
    bool cleared = sameDrive(m_device, disk) && ::pwrite(disk, "\0\0", 2, kSignatureOffset) == 2 &&
                   ::fsync(disk) == 0;
    closeDevice(disk);
    if (!cleared) {
        logLine("cannot clear the boot sector's signature of " + m_device);
    }
    return cleared;
}

bool LocalInstallJob::installSequence() {
    // The drive is the disk the operator chose, or else the one its path names as the job
    // begins: a disk that takes the name later, even before the first step, is never written.
    // The first check of claimDrive compares the path with it.
    std::optional<std::string> device = m_context.drives->devicePath(m_target.mac);
    if (device) {
        m_device = *device;
        m_identity = m_chosen ? m_chosen : DiskIdentity::at(*device);
    }
    begin(Step::Checks);
    if (!device) {
        logLine("no drive for " + m_target.mac.toString());
        return fail("Cannot open device");
    }
    if (!claimDrive(*device)) {
        return false;
    }
    publish("Formatting drive...", 0);
    std::string mbr;
    if (!prepareDisk(*device, mbr)) {
        return false;
    }
    if (cancelled()) {
        return fail(cancelText());
    }
    begin(Step::Format);
    if (!stillTheDrive(*device)) {
        return false;
    }
    if (!formatVolume(*device, m_context.tools, &m_cancel)) {
        return fail(cancelled() ? cancelText() : "Cannot format device");
    }
    publish("Copying system files...", 0);
    begin(Step::SystemFiles);
    if (!copySystemFiles(*device, mbr)) {
        return false;
    }
    begin(Step::BootLoader);
    if (!installBootLoader(*device)) {
        return false;
    }
    begin(Step::Packages);
    if (!copyPackages(*device)) {
        return false;
    }
    begin(Step::Script);
    if (!writeLocalScript(volumeOf(*device), m_target)) {
        return fail(cancelled() ? cancelText() : "Cannot copy config");
    }
    begin(Step::Flush);
    // Everything written may still be in the cache: on a slow stick this takes a while.
    publish("Writing to the drive...", 0);
    if (!finishDisk(*device)) {
        return false;
    }
    if (m_context.hooks.verify) {
        m_context.hooks.verify(*device);
    }
    begin(Step::Verify);
    return verifyDisk(*device, mbr);
}

// Takes the drive's lock and checks, under it, that the job can finish; nothing is written.
bool LocalInstallJob::claimDrive(const std::string& device) {
    if (!m_identity) {
        return fail("Cannot open device");
    }
    if (!stillTheDrive(device)) {
        return false;
    }
    // One job at a time on a drive, whichever program runs it: the lock is taken before the
    // first check, or handed over by the caller that took it before its own checks and question,
    // and held until the job's sequence ends. The tools the job runs take no such lock.
    if (!m_lock) {
        std::string refusal;
        m_lock = DriveLock::take(device, *m_identity, refusal, &m_cancel);
        if (!m_lock) {
            return fail(cancelled() ? cancelText() : refusal);
        }
    }
    m_claim = m_lock->descriptor();
    // The lock is the drive's only when the descriptor that holds it is the drive's.
    if (!stillTheDrive(device)) {
        return false;
    }
    // Nothing is written before the job knows it can finish: the disk is not in use, and the
    // store's files, the packages, the script and the room they need on the volume are there.
    std::string refusal = checkLocalDevice(device, m_target, m_context);
    if (!refusal.empty()) {
        return fail(refusal);
    }
    return true;
}

// Keeps the first sector and wipes it. On this platform the volume is the whole disk, so the
// volume and the physical disk are one device.
bool LocalInstallJob::prepareDisk(const std::string& device, std::string& mbr) {
    m_handle = openDevice(device);
    if (m_handle == kNoDevice) {
        return fail("Cannot open device");
    }
    if (isBlockDevice(m_handle)) {
        deviceNumber(m_handle, m_context.drives->source().sysfsRoot);
    }
    closeDevice(m_handle);
    m_handle = openDevice(device);
    if (m_handle == kNoDevice) {
        return fail("Cannot open physical device");
    }
    // The first sector is read and wiped through this descriptor.
    if (!stillTheDrive(device, m_handle)) {
        return false;
    }
    if (!seekDevice(m_handle, 0)) {
        return fail("Cannot seek physical device");
    }
    mbr.assign(kSectorSize, '\0');
    if (readDevice(m_handle, mbr.data(), mbr.size()) != static_cast<int64_t>(kSectorSize)) {
        return fail("Cannot seek read device");
    }
    m_written = device;
    if (!wipeFirstSector(m_handle)) {
        return fail("Cannot MBR on device");
    }
    closeDevice(m_handle);
    m_handle = kNoDevice;
    return true;
}

bool LocalInstallJob::copySystemFiles(const std::string& device, const std::string& mbr) {
    m_target.statusText = "Cannot copy system files";
    FatVolume volume = volumeOf(device);
    bool copied = true;
    for (const SystemFile& file : kSystemFiles) {
        copied = copied && writeImageFile(volume, file.name, *m_context.images, file.id);
    }
    copied = copied && writeBufferFile(volume, "mbr", mbr.data(), mbr.size());
    if (cancelled()) {
        return fail(cancelText());
    }
    return copied || fail(m_target.statusText);
}

bool LocalInstallJob::installBootLoader(const std::string& device) {
    if (!stillTheDrive(device)) {
        return false;
    }
    BootLoaderInstaller installer(m_context.tools.bootInstaller);
    installer.run(device);
    while (installer.isRunning()) {
        if (cancelled()) {
            installer.cancel();
            return fail(cancelText());
        }
        logLine("still syslinux");
        // Waits out the poll interval, but no longer than the installer runs.
        installer.waitEnded(kBootLoaderPollMs);
    }
    // A disk without its boot code does not start: a failed installer fails the job.
    std::optional<int> status = installer.exitStatus();
    if (!status || *status != 0) {
        logLine("syslinux failed: exit status " + (status ? std::to_string(*status) : "none"));
        return fail(m_target.statusText);
    }
    return readBootFiles(device);
}

// What boots the disk, as the installer left it, for the check at the end: the boot sector and
// "ldlinux.sys" (the installer writes both for this volume's layout) read back now, and the
// loader's module "ldlinux.c32" as the installer carries it.
bool LocalInstallJob::readBootFiles(const std::string& device) {
    std::optional<std::string> sector = bootSector(device);
    std::optional<std::string> loader = volumeOf(device).digestOf("ldlinux.sys");
    std::optional<std::string> module =
        BootLoaderInstaller::carriedModule(m_context.tools.bootInstaller);
    if (module) {
        m_bootFiles.module = bufferDigest(module->data(), module->size());
    } else {
        // Another build of the installer: its copy as written is all there is to compare with.
        logLine("the installer " + m_context.tools.bootInstaller +
                " carries no ldlinux.c32 that can be read; the one it wrote is compared");
        m_bootFiles.module = volumeOf(device).digestOf("ldlinux.c32");
    }
    if (cancelled()) {
        return fail(cancelText());
    }
    if (!sector || !loader || !m_bootFiles.module) {
        logLine("the boot files cannot be read back after the boot loader step");
        return fail(m_target.statusText);
    }
    m_bootFiles.sector = *sector;
    m_bootFiles.loader = *loader;
    return true;
}

std::optional<std::string> LocalInstallJob::bootSector(const std::string& device) {
    if (!sameDrive(device)) {
        return std::nullopt;
    }
    int fd = ::open(device.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string sector(kSectorSize, '\0');
    ssize_t got = ::pread(fd, sector.data(), sector.size(), 0);
    ::close(fd);
    if (got != static_cast<ssize_t>(kSectorSize)) {
        return std::nullopt;
    }
    return sector;
}

// Counts bytes of a package as they pass, and posts a report at most every fifth of a second.
void LocalInstallJob::advance(uint64_t bytes) {
    m_target.progressDone += bytes;
    uint64_t now = systemClock().micros();
    m_rate.record(now, m_target.progressDone);
    if (now - m_lastProgressPost >= kProgressPostMicros) {
        m_lastProgressPost = now;
        post();
    }
}

bool LocalInstallJob::copyPackages(const std::string& device) {
    FatVolume volume = volumeOf(device);
    m_copying = true;
    m_target.fileCount = static_cast<uint32_t>(m_target.packages.size());
    m_target.fileNumber = 0;
    for (const std::string& name : m_target.packages) {
        std::string source = m_target.packageDir + "/" + name;
        ++m_target.fileNumber;
        // progressDone counts the bytes of the packages copied before, and then this one's as
        // the copier reads it.
        publish("Copying file: " + name, 0);
        if (!FatVolume::validName(name)) {
            logLine("invalid package name: " + name);
            return fail("Cannot copy packages");
        }
        std::optional<uint64_t> size = fileSize(source);
        if (!size) {
            return fail("Cannot get package size");
        }
        uint64_t start = m_target.progressDone;
        auto read = [&](uint64_t bytes) {
            uint64_t counted = m_target.progressDone - start;
            advance(std::min(bytes, *size) > counted ? std::min(bytes, *size) - counted : 0);
        };
        if (!volume.copyFile(source, name, read)) {
            return fail(cancelled() ? cancelText() : "Cannot copy packages");
        }
        read(*size);
    }
    m_copying = false;
    m_target.fileNumber = 0;
    return true;
}

// Opens the device once more and flushes it, so every byte is on the drive before the operator
// is told to take it out, and drops the cached copy, so the check reads back what the drive holds.
bool LocalInstallJob::finishDisk(const std::string& device) {
    m_handle = openDevice(device);
    if (m_handle == kNoDevice) {
        return fail("Cannot open device");
    }
    if (!stillTheDrive(device, m_handle)) {
        return false;
    }
    if (::fsync(m_handle) != 0) {
        logLine("Flushing device failed");
        return fail("Cannot open device");
    }
    ::posix_fadvise(m_handle, 0, 0, POSIX_FADV_DONTNEED);
    closeDevice(m_handle);
    m_handle = kNoDevice;
    return true;
}

// Reads every file the job wrote back from the volume and compares its SHA-256 with its source.
// progressDone counts the package bytes checked.
bool LocalInstallJob::verifyDisk(const std::string& device, const std::string& mbr) {
    // The copy's half of the scale is done; the read-back counts the second.
    m_target.progressDone = m_packageBytes;
    m_copying = true;
    m_target.fileNumber = 0;
    publish("Verifying...", 0);
    FatVolume volume = volumeOf(device);
    // The source is hashed on a thread of its own while the copy streams back from the volume,
    // so checking a file takes one hash's time, not two.
    using Digest = std::optional<std::string>;
    auto matches = [&](const std::string& name, std::function<Digest()> source,
                       const FatVolume::Pieces& pieces = {}) {
        std::future<Digest> hashing = std::async(std::launch::async, std::move(source));
        Digest written = volume.digestOf(name, pieces);
        Digest expected = hashing.get();
        if (cancelled()) {
            return fail(cancelText());
        }
        if (!expected) {
            logLine("cannot read the source of " + name);
            return fail("Verification failed: " + name);
        }
        if (written != expected) {
            logLine(name + ": " + written.value_or("unreadable") + " on the volume, " + *expected +
                    " expected");
            return fail("Verification failed: " + name);
        }
        return true;
    };
    // What boots first: the boot sector, then the loader and its module.
    std::optional<std::string> sector = bootSector(device);
    if (cancelled()) {
        return fail(cancelText());
    }
    if (sector != m_bootFiles.sector) {
        logLine("the boot sector differs from the one the boot loader step left");
        return fail("Verification failed: boot sector");
    }
    if (!matches("ldlinux.sys", [&] { return Digest(m_bootFiles.loader); }) ||
        !matches("ldlinux.c32", [&] { return m_bootFiles.module; })) {
        return false;
    }
    for (const SystemFile& file : kSystemFiles) {
        std::optional<ImageView> image = m_context.images->lookup(file.id);
        if (!matches(file.name, [image]() -> Digest {
                return image ? Digest(bufferDigest(image->data, image->size)) : std::nullopt;
            })) {
            return false;
        }
    }
    if (!matches("mbr", [&] { return Digest(bufferDigest(mbr.data(), mbr.size())); })) {
        return false;
    }
    for (const std::string& name : m_target.packages) {
        std::string source = m_target.packageDir + "/" + name;
        ++m_target.fileNumber;
        uint64_t start = m_target.progressDone;
        uint64_t size = fileSize(source).value_or(0);
        auto readBack = [&, start, size](const char*, size_t bytes) {
            uint64_t counted = m_target.progressDone - start;
            advance(std::min<uint64_t>(bytes, size - counted));
        };
        if (!matches(
                name, [&] { return fileDigest(source, m_cancel); }, readBack)) {
            return false;
        }
        m_target.progressDone = start + size;
        publish("Verifying...", 0);
    }
    m_copying = false;
    m_target.fileNumber = 0;
    std::optional<std::string> script = localScriptBytes(m_target);
    return matches("autorun.scr", [&]() -> Digest {
        return script ? Digest(bufferDigest(script->data(), script->size())) : std::nullopt;
    });
}

}  // namespace vantrell
