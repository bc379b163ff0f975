/*
 * Runs the install jobs through one map from drive address to job thread. Each call looks up the
 * thread and passes the request to its body, the job itself; an address without an entry gives an
 * empty answer or does nothing. Entries leave through removeLocalJob, which cancels, stops and
 * then erases, and both the destructor and endAllLocalJobs empty the map with it.
 */
#include "localdisk/LocalJobRegistry.h"

#include <unistd.h>

#include "runtime/Clock.h"
#include "runtime/Log.h"

namespace vantrell {
namespace {
constexpr uint32_t kBodyWaitMs = 5000;
constexpr useconds_t kEndPollMicros = 10000;
constexpr int32_t kEndedStopMs = 5000;
}  // namespace

LocalJobRegistry::~LocalJobRegistry() {
    while (!m_jobs.empty()) {
        removeLocalJob(m_jobs.begin()->first);
    }
}

bool LocalJobRegistry::startLocalJob(const Target& target,
                                     const std::optional<DiskIdentity>& chosen,
                                     std::shared_ptr<DriveLock> lock) {
    if (hasLocalJob(target.mac)) {
        logLine("a local job already runs for " + target.label);
        return false;
    }
    auto thread = std::make_unique<JobThread>("local install " + target.label, target, m_context,
                                              chosen, std::move(lock));
    thread->start();
    // By default a stop does not wait for the thread, so removing a job that is still working
    // cannot hold up the caller; removeLocalJob raises the limit once the job has reported its
    // end.
    thread->setStopTimeout(0);
    m_jobs[target.mac] = std::move(thread);
    return true;
}

InstallProgress LocalJobRegistry::queryLocalJob(const MacAddress& mac) {
    auto it = m_jobs.find(mac);
    if (it == m_jobs.end()) {
        return {};
    }
    return it->second->body(kBodyWaitMs)->latestReport();
}

bool LocalJobRegistry::waitForReport(const MacAddress& mac, uint32_t ms) {
    auto it = m_jobs.find(mac);
    return it != m_jobs.end() && it->second->body(kBodyWaitMs)->waitReport(ms);
}

std::vector<InstallProgress> LocalJobRegistry::takeReports(const MacAddress& mac) {
    auto it = m_jobs.find(mac);
    if (it == m_jobs.end()) {
        return {};
    }
    return it->second->body(kBodyWaitMs)->takeReports();
}

void LocalJobRegistry::removeLocalJob(const MacAddress& mac) {
    auto it = m_jobs.find(mac);
    if (it == m_jobs.end()) {
        return;
    }
    LocalInstallJob* job = it->second->body(kBodyWaitMs);
    job->cancel("Installation cancelled");
    // A job that has reported its end only waits for its stop: its thread is waited for.
    TargetStatus status = job->latestReport().status;
    if (status == TargetStatus::Done || status == TargetStatus::Failed) {
        it->second->setStopTimeout(kEndedStopMs);
    }
    it->second->stop();
    // The erase comes last because mac may refer to the key inside this entry, as it does when the
    // map is being emptied.
    m_jobs.erase(it);
}

void LocalJobRegistry::cancelLocalJob(const MacAddress& mac, const std::string& reason) {
    auto it = m_jobs.find(mac);
    if (it != m_jobs.end()) {
        it->second->body(kBodyWaitMs)->cancel(reason);
    }
}

void LocalJobRegistry::endAllLocalJobs(uint32_t waitMs) {
    // All jobs are cancelled before any is waited for, so they wind down side by side.
    for (auto& [mac, thread] : m_jobs) {
        thread->body(kBodyWaitMs)->cancel("Installation cancelled");
    }
    // One start time serves all jobs: with waitMs 3000, a first job that takes 2000 leaves 1000
    // for the rest.
    uint64_t start = tickMillis();
    for (auto& [mac, thread] : m_jobs) {
        for (;;) {
            TargetStatus status = thread->body(kBodyWaitMs)->latestReport().status;
            if (status == TargetStatus::Done || status == TargetStatus::Failed ||
                tickMillis() - start >= waitMs) {
                break;
            }
            ::usleep(kEndPollMicros);
        }
    }
    while (!m_jobs.empty()) {
        removeLocalJob(m_jobs.begin()->first);
    }
}

}  // namespace vantrell
