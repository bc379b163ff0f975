#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "localdisk/DiskIdentity.h"
#include "netboot/BootServer.h"
#include "targets/Target.h"

namespace vantrell {

// What the confirmation before a local job names about the drive.
struct DriveDescription {
    std::string device;  // "/dev/sdb", or the path of an image file
    std::string model;   // may be empty
    uint64_t sizeBytes = 0;
};

// The background services as the main window reaches them: the installer service, the local
// job registry, the boot server with its beacon, and the drive listing. The program runs them
// on their threads (ThreadedServices); tests put fakes in their place.
class WindowServices {
public:
    virtual ~WindowServices() = default;

    virtual std::optional<Target> takeDiscovered() = 0;
    virtual InstallProgress queryProgress(const MacAddress& mac) = 0;
    virtual void removeInstall(const MacAddress& mac) = 0;
    virtual void startInstall(const Target& job) = 0;
    virtual void sendReboot(const MacAddress& mac) = 0;

    virtual InstallProgress queryLocalJob(const MacAddress& mac) = 0;
    virtual void removeLocalJob(const MacAddress& mac) = 0;
    // chosen: the drive's disk as the operator chose it, which the job writes only (nothing:
    // the disk its path names when the job begins).
    virtual void startLocalJob(const Target& job, const std::optional<DiskIdentity>& chosen) = 0;
    // Takes the drive's lock for an install about to be checked and asked about (chosen: the
    // disk as listed); the next startLocalJob of the drive hands it to its job, which holds it
    // to its end. Empty when taken (or there is none to take), else the refusal: another
    // install holds the drive ("Drive is in use"), or it is gone.
    virtual std::string lockDrive(const MacAddress& mac,
                                  const std::optional<DiskIdentity>& chosen) {
        (void)mac;
        (void)chosen;
        return {};
    }
    // Lets a lock that lockDrive took go without a job; nothing when no job took it.
    virtual void unlockDrive(const MacAddress& mac) { (void)mac; }
    // Ends every local job and the programs it runs, before the process ends.
    virtual void endLocalJobs() {}
    // Ends a drive's job at its next step; it then reports Failed with the reason.
    virtual void cancelLocalJob(const MacAddress& mac, const std::string& reason) {
        (void)mac;
        (void)reason;
    }

    // clientCount addresses from clientAddress up, one per booting router; 1 for the one address.
    virtual void postBootSettings(bool enabled, uint32_t clientAddress, uint32_t clientCount) = 0;
    // What the boot server does now: serving or not, where, and the ports it was refused.
    virtual BootServerState bootServerState() { return {}; }
    virtual void setBeacon(bool on) = 0;
    virtual void sendBeacon() = 0;

    // The local drives offered as targets.
    virtual std::vector<Target> listDrives() = 0;
    // The device behind a drive target; nothing for an address no drive has.
    virtual std::optional<DriveDescription> describeDrive(const MacAddress& mac) = 0;
    // The disk a drive target's path names now; nothing when it cannot be examined.
    virtual std::optional<DiskIdentity> driveIdentity(const MacAddress& mac) = 0;
    // Why no router install can start now (as many as may run at once are under way); empty
    // when one can.
    virtual std::string checkRouterInstall() { return {}; }
    // Why a local job could not finish on its drive, checked without writing; empty when it can.
    virtual std::string checkLocalJob(const Target& job) {
        (void)job;
        return {};
    }
};

}  // namespace vantrell
