#pragma once

#include <map>
#include <memory>
#include <string>

#include "app/WindowServices.h"
#include "install/InstallerService.h"
#include "localdisk/DriveLock.h"
#include "localdisk/LocalJobRegistry.h"
#include "netboot/BootBeacon.h"
#include "netboot/BootServer.h"

namespace vantrell {

// The real services: the "Router installer" thread with the InstallerService, the local job
// registry and the "PXE Booter" thread with the BootServer, started in that order and stopped
// in the opposite one; the boot beacon. The disk context (the drive table, the boot image store
// the boot server shares, the disk tools) is this machine's unless a test gives its own.
class ThreadedServices : public WindowServices {
public:
    explicit ThreadedServices(const std::string& kernelOverridePath, DiskContext disks = {});
    ~ThreadedServices() override;

    std::optional<Target> takeDiscovered() override;
    InstallProgress queryProgress(const MacAddress& mac) override;
    void removeInstall(const MacAddress& mac) override;
    void startInstall(const Target& job) override;
    void sendReboot(const MacAddress& mac) override;

    InstallProgress queryLocalJob(const MacAddress& mac) override;
    void removeLocalJob(const MacAddress& mac) override;
    void startLocalJob(const Target& job, const std::optional<DiskIdentity>& chosen) override;
    std::string lockDrive(const MacAddress& mac,
                          const std::optional<DiskIdentity>& chosen) override;
    void unlockDrive(const MacAddress& mac) override;
    void endLocalJobs() override;
    void cancelLocalJob(const MacAddress& mac, const std::string& reason) override;

    void postBootSettings(bool enabled, uint32_t clientAddress, uint32_t clientCount) override;
    BootServerState bootServerState() override;
    void setBeacon(bool on) override;
    void sendBeacon() override;

    std::vector<Target> listDrives() override;
    std::optional<DriveDescription> describeDrive(const MacAddress& mac) override;
    std::optional<DiskIdentity> driveIdentity(const MacAddress& mac) override;
    std::string checkRouterInstall() override;
    std::string checkLocalJob(const Target& job) override;

    DriveTable& drives() { return *m_localJobs.context().drives; }

private:
    // The services appear on their threads; a missing one within 5 s is fatal "no code!!!".
    InstallerService& installer();
    BootServer& bootServer();

    BodyThread<InstallerService> m_installerThread;
    LocalJobRegistry m_localJobs;
    std::map<MacAddress, std::shared_ptr<DriveLock>> m_driveLocks;  // taken, no job yet
    BootServerThread m_bootThread;
    BeaconSwitch m_beacon;
};

}  // namespace vantrell
