#include "app/DriveRefresh.h"

#include <algorithm>

namespace vantrell {

DriveRefresh::DriveRefresh(WindowServices& services, TargetList& targets,
                           std::function<void(Target&)> prepareNewDrive)
    : m_services(services), m_targets(targets), m_prepare(std::move(prepareNewDrive)) {}

bool DriveRefresh::refresh() {
    std::vector<Target> attached = m_services.listDrives();
    bool changed = false;
    std::set<MacAddress> listed;
    for (Target& drive : attached) {
        listed.insert(drive.mac);
        bool back = m_away.erase(drive.mac) != 0;
        if (m_targets.find(drive.mac) == nullptr || back) {
            // A drive back after its job ended starts again as Ready.
            m_prepare(drive);
            changed = m_targets.addOrUpdate(drive) || changed;
        }
    }
    std::vector<MacAddress> gone;
    for (const Target* target : m_targets.targets()) {
        if (!target->isRouter && listed.count(target->mac) == 0) {
            gone.push_back(target->mac);
        }
    }
    for (const MacAddress& mac : gone) {
        const Target* target = m_targets.find(mac);
        auto status = static_cast<TargetStatus>(target->status);
        if (status == TargetStatus::Ready) {
            m_targets.remove(mac);
            m_away.erase(mac);
            changed = true;
        } else if (status == TargetStatus::Installing) {
            // The polling shows the failed report and removes the job.
            m_services.cancelLocalJob(mac, "Drive was removed");
            m_away.insert(mac);
        } else {
            m_away.insert(mac);
        }
    }
    return changed;
}

}  // namespace vantrell
