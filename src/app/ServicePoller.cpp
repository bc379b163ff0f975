#include "app/ServicePoller.h"

namespace vantrell {

ServicePoller::ServicePoller(WindowServices& services, TargetList& targets, PolledWindow& window)
    : m_services(services), m_targets(targets), m_window(window) {}

void ServicePoller::pollServices() {
    // Ticks 1 to 3 only count; the fourth sends and starts again from 0, which at 250 ms a tick
    // makes one beacon a second.
    if (++m_beaconTicks == 4) {
        m_services.sendBeacon();
        m_beaconTicks = 0;
    }

    while (std::optional<Target> record = m_services.takeDiscovered()) {
        // Done on the record before it enters the list, so the list receives it with the choices
        // already filled in.
        m_window.applyPreviousChoices(*record);
        if (m_targets.addOrUpdate(*record)) {
            m_window.refreshControls();
            m_window.refreshPackageMarks();
        }
    }

    if (m_targets.expire()) {
        m_window.refreshControls();
        m_window.refreshPackageMarks();
    }

    followInstalls();
}

void ServicePoller::followInstalls() {
    // The walk copies the macs first: setStatus and the refreshes may change the list.
    std::vector<MacAddress> running;
    std::vector<bool> routers;
    for (const Target* target : m_targets.targets()) {
        auto status = static_cast<TargetStatus>(target->status);
        if (status == TargetStatus::Installing || status == TargetStatus::WaitingReboot) {
            running.push_back(target->mac);
            routers.push_back(target->isRouter != 0);
        }
    }
    for (size_t i = 0; i < running.size(); ++i) {
        const MacAddress& mac = running[i];
        bool router = routers[i];
        InstallProgress progress =
            router ? m_services.queryProgress(mac) : m_services.queryLocalJob(mac);
        if (progress.status == TargetStatus::Absent) {
            continue;
        }
        m_targets.setStatus(mac, progress);
        if (progress.status == TargetStatus::Done || progress.status == TargetStatus::Failed) {
            if (router) {
                m_services.removeInstall(mac);
                const Target* failed = m_targets.find(mac);
                if (progress.status == TargetStatus::Failed && failed != nullptr) {
                    m_window.installFailed(*failed);
                }
            } else {
                m_services.removeLocalJob(mac);
            }
            m_window.refreshControls();
            continue;
        }
        Target* selected = m_window.selectedTarget();
        if (selected != nullptr && selected->mac == mac) {
            m_window.updateStatusLine(selected);
            if (static_cast<TargetStatus>(selected->status) == TargetStatus::WaitingReboot) {
                m_window.offerReboot();
            }
        }
    }
}

}  // namespace vantrell
