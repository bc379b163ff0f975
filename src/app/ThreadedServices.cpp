#include "app/ThreadedServices.h"

#include <sys/stat.h>

#include "localdisk/DriveTable.h"
#include "localdisk/InstallCheck.h"
#include "netboot/BootBeacon.h"

namespace vantrell {
namespace {

constexpr uint32_t kBodyWaitMillis = 5000;
// A cancelled job kills its running program and reports at once; this bounds a stuck one.
constexpr uint32_t kEndJobsMillis = 5000;

}  // namespace

// Members are initialised in their declared order, so disks.images is read after m_localJobs took
// disks; moving disks into the registry would break that.
ThreadedServices::ThreadedServices(const std::string& kernelOverridePath, DiskContext disks)
    : m_installerThread("Router installer"),
      m_localJobs(disks),
      m_bootThread(BootServer::kThreadName, kernelOverridePath, disks.images) {
    m_installerThread.start();
    m_bootThread.start();
}

// Both threads are stopped before any member is destroyed, so the registry still exists while they
// wind down.
ThreadedServices::~ThreadedServices() {
    if (m_bootThread.isStarted()) {
        m_bootThread.stop();
    }
    if (m_installerThread.isStarted()) {
        m_installerThread.stop();
    }
}

InstallerService& ThreadedServices::installer() {
    return *m_installerThread.body(kBodyWaitMillis);
}

BootServer& ThreadedServices::bootServer() {
    return *m_bootThread.body(kBodyWaitMillis);
}

std::optional<Target> ThreadedServices::takeDiscovered() {
    return installer().takeDiscovered();
}

InstallProgress ThreadedServices::queryProgress(const MacAddress& mac) {
    return installer().queryProgress(mac);
}

void ThreadedServices::removeInstall(const MacAddress& mac) {
    installer().removeInstall(mac);
}

// An empty string means an install may start; otherwise the text names the cap. startInstall()
// does not ask again, so callers check first.
std::string ThreadedServices::checkRouterInstall() {
    InstallerService& service = installer();
    return service.canStartInstall() ? std::string() : installCapText(service.maxInstalls());
}

void ThreadedServices::startInstall(const Target& job) {
    installer().startInstall(job);
}

void ThreadedServices::sendReboot(const MacAddress& mac) {
    installer().sendReboot(mac);
}

InstallProgress ThreadedServices::queryLocalJob(const MacAddress& mac) {
    return m_localJobs.queryLocalJob(mac);
}

void ThreadedServices::removeLocalJob(const MacAddress& mac) {
    m_localJobs.removeLocalJob(mac);
}

void ThreadedServices::startLocalJob(const Target& job, const std::optional<DiskIdentity>& chosen) {
    std::shared_ptr<DriveLock> lock;
    auto held = m_driveLocks.find(job.mac);
    if (held != m_driveLocks.end()) {
        lock = std::move(held->second);
        m_driveLocks.erase(held);
    }
    m_localJobs.startLocalJob(job, chosen, std::move(lock));
}

std::string ThreadedServices::lockDrive(const MacAddress& mac,
                                        const std::optional<DiskIdentity>& chosen) {
    m_driveLocks.erase(mac);
    std::optional<std::string> path = drives().devicePath(mac);
    std::optional<DiskIdentity> disk = chosen;
    if (path && !disk) {
        disk = DiskIdentity::at(*path);
    }
    if (!path || !disk) {
        return "Cannot open device";
    }
    std::string refusal;
    std::shared_ptr<DriveLock> lock = DriveLock::take(*path, *disk, refusal);
    if (lock) {
        m_driveLocks[mac] = std::move(lock);
    }
    return refusal;
}

void ThreadedServices::unlockDrive(const MacAddress& mac) {
    m_driveLocks.erase(mac);
}

void ThreadedServices::endLocalJobs() {
    m_localJobs.endAllLocalJobs(kEndJobsMillis);
}

void ThreadedServices::cancelLocalJob(const MacAddress& mac, const std::string& reason) {
    m_localJobs.cancelLocalJob(mac, reason);
}

void ThreadedServices::postBootSettings(bool enabled, uint32_t clientAddress,
                                        uint32_t clientCount) {
    BootSettings settings;
    settings.enabled = enabled ? 1 : 0;
    settings.clientAddress = clientAddress;
    settings.clientCount = clientCount;
    bootServer().postSettings(settings);
}

BootServerState ThreadedServices::bootServerState() {
    return bootServer().state();
}

void ThreadedServices::setBeacon(bool on) {
    m_beacon.set(on);
}

void ThreadedServices::sendBeacon() {
    m_beacon.send();
}

std::vector<Target> ThreadedServices::listDrives() {
    return drives().listDrives();
}

// Empty only when the table has no path for mac. With a path, device is set even if model and size
// stay at their defaults.
std::optional<DriveDescription> ThreadedServices::describeDrive(const MacAddress& mac) {
    DriveTable& table = drives();
    std::optional<std::string> path = table.devicePath(mac);
    if (!path) {
        return std::nullopt;
    }
    DriveDescription description;
    description.device = *path;
    for (const DriveInfo& info : listDriveInfo(table.source())) {
        // The paths must match character for character; another spelling of the same device falls
        // through to stat below.
        if (info.device == *path) {
            description.model = info.model;
            description.sizeBytes = info.sizeBytes;
            return description;
        }
    }
    // An image file, or a device added by path: its size is what the file system says.
    struct stat st {};
    // Only regular files pass, as st_size is no capacity for a device node. A sparse 4 GiB image
    // gives 4294967296, its length, not the blocks it occupies.
    if (stat(path->c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        description.model = "disk image file";
        description.sizeBytes = static_cast<uint64_t>(st.st_size);
    }
    return description;
}

// Empty for an unknown mac and also when at() yields no identity; the caller cannot tell which.
std::optional<DiskIdentity> ThreadedServices::driveIdentity(const MacAddress& mac) {
    std::optional<std::string> path = drives().devicePath(mac);
    return path ? DiskIdentity::at(*path) : std::nullopt;
}

std::string ThreadedServices::checkLocalJob(const Target& job) {
    // The qualifier is needed: unqualified, the name finds this one-argument member, which hides
    // the free function.
    return vantrell::checkLocalJob(job, m_localJobs.context());
}

}  // namespace vantrell
