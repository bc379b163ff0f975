#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "localdisk/DiskIdentity.h"
#include "localdisk/LocalInstallJob.h"
#include "runtime/Thread.h"
#include "targets/Target.h"

namespace vantrell {

// The running local install jobs by drive address, each on a thread named for its drive
// ("local install /dev/sdb"). Used on one
// thread only (the window's, or the command line's). Every job gets the registry's context,
// whose drive table gave out the drives' addresses.
class LocalJobRegistry {
public:
    explicit LocalJobRegistry(DiskContext context) : m_context(std::move(context)) {}
    ~LocalJobRegistry();
    LocalJobRegistry(const LocalJobRegistry&) = delete;
    LocalJobRegistry& operator=(const LocalJobRegistry&) = delete;

    // Starts a job on a copy of the drive target; with chosen, the drive's identity when the
    // operator chose it, which the job writes only, and with lock the drive's lock that the
    // caller took before its checks and question, which the job then holds to its end. A drive
    // that already has a job is refused (false), so no job ever runs unregistered.
    bool startLocalJob(const Target& target, const std::optional<DiskIdentity>& chosen = {},
                       std::shared_ptr<DriveLock> lock = nullptr);

    // The job's latest report; status 0, zeros and no text for a drive without a job or before
    // the job's first report.
    InstallProgress queryLocalJob(const MacAddress& mac);

    // Waits up to ms for the drive's job to post a report since the last wait; true when one
    // came (false at once for a drive without a job). The command follows its job this way.
    bool waitForReport(const MacAddress& mac, uint32_t ms);
    // The reports the drive's job posted since the last take, oldest first; none for a drive
    // without a job.
    std::vector<InstallProgress> takeReports(const MacAddress& mac);

    // Stops and forgets the drive's job; nothing for a drive without one. The thread of a job
    // that has reported its end ends here; a job still working stops at its next step and ends
    // its running child program, and its thread then ends by itself.
    void removeLocalJob(const MacAddress& mac);

    // Ends the drive's job at its next step, and its running child program at once; the job
    // stays registered and fails with the reason as its text. Nothing for a drive without a job.
    void cancelLocalJob(const MacAddress& mac,
                        const std::string& reason = "Installation cancelled");

    // Cancels every job and waits, up to waitMs in all, until each has reported its end; then
    // removes them all. A job's child programs have ended when it reports.
    void endAllLocalJobs(uint32_t waitMs);

    bool hasLocalJob(const MacAddress& mac) const { return m_jobs.count(mac) != 0; }
    const DiskContext& context() const { return m_context; }

private:
    using JobThread = BodyThread<LocalInstallJob, Target, DiskContext, std::optional<DiskIdentity>,
                                 std::shared_ptr<DriveLock>>;
    DiskContext m_context;
    std::map<MacAddress, std::unique_ptr<JobThread>> m_jobs;
};

}  // namespace vantrell
