#pragma once

#include <memory>
#include <string>

#include "localdisk/DiskIdentity.h"
#include "runtime/Sync.h"

namespace vantrell {

// One local install's hold on a drive, taken before its first check or question and kept until
// the job has ended, so that two installs never run on one disk. Two locks make it:
// - a lock file in the runtime directory named by the disk's identity, which only this
//   program's installs take: one held there is another install's, and fails at once;
// - the BSD lock of the device itself, which other programs honour. udev holds it shared for
//   the moment it probes a disk, as just after it is plugged in: that is waited out, up to 2 s.
// The second also keeps out an install of this program run by another user.
class DriveLock {
public:
    // Takes both locks of the drive at path, which must still be the disk identity describes.
    // Nothing, with the reason in refusal: "Drive is in use" (the log says by whom), "Cannot open
    // device", "Drive was removed" (the path names another disk now); or with refusal empty
    // when cancel was set while it waited.
    static std::shared_ptr<DriveLock> take(const std::string& path, const DiskIdentity& identity,
                                           std::string& refusal, Event* cancel = nullptr);

    ~DriveLock();
    DriveLock(const DriveLock&) = delete;
    DriveLock& operator=(const DriveLock&) = delete;

    // A descriptor open on the drive (read only) that holds its lock; -1 once released.
    int descriptor() const { return m_device; }
    const std::string& path() const { return m_path; }

    // Gives both locks up; the drive may be taken by another install from here on.
    void release();

private:
    DriveLock() = default;

    std::string m_path;
    std::string m_lockFile;
    int m_marker = -1;
    int m_device = -1;
};

}  // namespace vantrell
