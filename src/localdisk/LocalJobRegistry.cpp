#include "localdisk/LocalJobRegistry.h"

#include "runtime/Log.h"

namespace vantrell {
namespace {
constexpr uint32_t kBodyWaitMs = 5000;
}

LocalJobRegistry::~LocalJobRegistry() {
    while (!m_jobs.empty()) {
        removeLocalJob(m_jobs.begin()->first);
    }
}

bool LocalJobRegistry::startLocalJob(const Target& target) {
    if (hasLocalJob(target.mac)) {
        logLine("a local job already runs for " + target.label);
        return false;
    }
    auto thread = std::make_unique<JobThread>("Unnamed", target);
    thread->start();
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

void LocalJobRegistry::removeLocalJob(const MacAddress& mac) {
    auto it = m_jobs.find(mac);
    if (it == m_jobs.end()) {
        return;
    }
    it->second->stop();
    m_jobs.erase(it);
}

}  // namespace vantrell
