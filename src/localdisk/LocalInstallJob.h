#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "localdisk/DiskContext.h"
#include "localdisk/DiskIdentity.h"
#include "localdisk/DriveLock.h"
#include "localdisk/FatVolume.h"
#include "localdisk/RawDevice.h"
#include "runtime/Sync.h"
#include "runtime/Thread.h"
#include "runtime/TransferRate.h"
#include "targets/Target.h"

namespace vantrell {

// Turns one drive into a boot disk of the router operating system, on a thread of its own: it
// keeps the disk's first sector as "mbr", wipes it, formats the whole disk as one FAT32 volume,
// writes the kernel "linux", "initrd.rgz" and "syslinux.cfg" from the boot image store, makes the
// volume bootable with SYSLINUX, copies the packages and writes "autorun.scr", then reads every
// file back and compares its SHA-256 with its source. Its progress is a mailbox that holds the
// latest report.
class LocalInstallJob : public ThreadBody {
public:
    // The drive, the images and the programs come from the context. chosen is the drive's
    // identity when the operator chose it; the job writes only that disk. Without one, the
    // drive is the disk its path names as the job begins. lock is the drive's lock when the
    // caller took it before its own checks and question (of the chosen disk); the job holds it
    // to its end. Without one, the job takes it before its first check.
    LocalInstallJob(const Target& target, DiskContext context,
                    std::optional<DiskIdentity> chosen = std::nullopt,
                    std::shared_ptr<DriveLock> lock = nullptr);

    // Runs the install sequence, then waits for the stop event.
    void run() override;

    // Ends the sequence at its next step, and a running child program at once; the job then
    // fails with the reason as its text (the first reason given). The job stays until stopped,
    // so its last report can still be read.
    void cancel(const std::string& reason);

    // The report waiting in the mailbox; status 0 with zeros and no text before the first.
    InstallProgress latestReport();

    // Waits up to ms for a report posted since the last wait (or the start) to come; true when
    // one came. For one waiter, which then takes the reports.
    bool waitReport(uint32_t ms);

    // Every report posted since the last take, oldest first (the newest kUnreadReports at
    // most): the command prints each step, where the window shows only the latest.
    std::vector<InstallProgress> takeReports();
    static constexpr size_t kUnreadReports = 256;

    // The steps of the install sequence, as the context's step hook is told of them.
    using Step = LocalInstallStep;

private:
    bool installSequence();
    bool claimDrive(const std::string& device);
    bool prepareDisk(const std::string& device, std::string& mbr);
    bool copySystemFiles(const std::string& device, const std::string& mbr);
    bool installBootLoader(const std::string& device);
    bool readBootFiles(const std::string& device);
    // The first sector of the drive as it reads now; nothing when it cannot be read or the path
    // names another disk.
    std::optional<std::string> bootSector(const std::string& device);
    bool copyPackages(const std::string& device);
    bool finishDisk(const std::string& device);
    bool verifyDisk(const std::string& device, const std::string& mbr);

    bool fail(const std::string& text);
    bool leaveUnbootable();
    bool cancelled();
    // True when the path still names the drive the job began with, and so do the descriptor
    // given and the one that holds the drive's lock; otherwise logs what changed and marks the
    // drive removed. Checked before every step that opens the drive by its path, so a disk that
    // has taken the drive's name is never written.
    bool sameDrive(const std::string& device, DeviceHandle open = kNoDevice);
    // sameDrive, or the failure "Drive was removed".
    bool stillTheDrive(const std::string& device, DeviceHandle open = kNoDevice);
    // A volume of the device whose every copy first checks sameDrive.
    FatVolume volumeOf(const std::string& device);
    // True when the drive the job began with is gone (an image file deleted, a drive unplugged,
    // a loop device detached) or its name went to another disk, allowing the kernel a moment to
    // take its node away.
    bool driveWasRemoved();
    std::string cancelText();
    void publish(const std::string& text, uint64_t bytes);
    void advance(uint64_t bytes);
    void post();
    void begin(Step step);

    Target m_target;
    DiskContext m_context;
    DeviceHandle m_handle = kNoDevice;
    std::shared_ptr<DriveLock> m_lock;  // the drive's, while the sequence runs
    int m_claim = -1;                   // its descriptor, open on the drive
    // The drive's path, and the drive as the operator chose it or else as the job began,
    // before its first step (nothing when the path named nothing then).
    std::string m_device;
    std::optional<DiskIdentity> m_chosen;
    std::optional<DiskIdentity> m_identity;
    bool m_removed = false;  // a step found the drive gone or its name given to another disk
    Mutex m_mailboxLock;
    Event m_mailboxEvent;
    Event m_reported;  // set by every report, reset by waitReport
    std::optional<InstallProgress> m_mailbox;
    std::deque<InstallProgress> m_unread;  // under the mailbox lock
    Event m_cancel;
    std::string m_written;       // the device, once the job has begun writing it
    std::string m_cancelReason;  // under the mailbox lock
    // What boots the disk, as the boot loader step left it: the boot sector, and the SHA-256 of
    // "ldlinux.sys" and of the loader's module "ldlinux.c32" as the installer carries it.
    struct BootFiles {
        std::string sector;
        std::string loader;
        std::optional<std::string> module;
    } m_bootFiles;
    // The packages' copying: its speed, while it lasts.
    bool m_copying = false;
    TransferRate m_rate;
    uint64_t m_lastProgressPost = 0;
    uint64_t m_packageBytes = 0;  // the packages' bytes as the job was given them
};

}  // namespace vantrell
