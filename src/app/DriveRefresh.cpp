/*
 * Compares the attached drives with the rows of the target list and applies the difference. A
 * refresh first walks the attached drives, making rows or making them anew, then the drive rows
 * that were not listed, removing them or marking them away. The away marks and recorded identities
 * outlive the call: they tell a returned drive or a swapped disk from one that simply stayed.
 */
#include "app/DriveRefresh.h"

#include <algorithm>

#include "runtime/Log.h"

namespace vantrell {

DriveRefresh::DriveRefresh(WindowServices& services, TargetList& targets,
                           std::function<void(Target&)> prepareNewDrive)
    : m_services(services), m_targets(targets), m_prepare(std::move(prepareNewDrive)) {}

bool DriveRefresh::anotherDisk(const Target& drive, const std::optional<DiskIdentity>& now) const {
    auto recorded = m_identities.find(drive.mac);
    // Without both identities the disk counts as the same, so a drive that cannot be examined for
    // a moment does not lose its row.
    if (recorded == m_identities.end() || !now) {
        return false;  // nothing to tell them apart by
    }
    std::string change = recorded->second.changeTo(*now);
    if (change.empty()) {
        return false;
    }
    logLine(drive.label + " holds another disk now: " + change);
    return true;
}

bool DriveRefresh::refresh() {
    if (m_holds > 0) {
        return false;
    }
    std::vector<Target> attached = m_services.listDrives();
    bool changed = false;
    std::set<MacAddress> listed;
    for (Target& drive : attached) {
        listed.insert(drive.mac);
        std::optional<DiskIdentity> now = m_services.driveIdentity(drive.mac);
        // Erasing clears the away mark and tells whether there was one. A returned drive skips the
        // disk comparison, because its row is prepared afresh below in either case.
        bool back = m_away.erase(drive.mac) != 0;
        const Target* row = m_targets.find(drive.mac);
        if (row != nullptr && !back && anotherDisk(drive, now)) {
            if (static_cast<TargetStatus>(row->status) == TargetStatus::Installing) {
                // The polling shows the failed report and removes the job; a later refresh
                // makes the row anew.
                m_services.cancelLocalJob(drive.mac, "Drive was removed");
                // The row and its recorded identity stay untouched, so the next refresh finds the
                // same difference again and replaces the row once its status is no longer
                // Installing.
                continue;
            }
            m_targets.remove(drive.mac);
            // The removed row must not be used again; null also leads into the branch that adds
            // the new one.
            row = nullptr;
            changed = true;
        }
        if (row == nullptr || back) {
            // A drive back after its job ended, or another disk, starts again as Ready.
            m_prepare(drive);
            if (m_targets.addOrUpdate(drive)) {
                changed = true;
                // The old disk's identity has to go first, since the step below records one only
                // where none is kept.
                m_identities.erase(drive.mac);
            }
        }
        // An identity is not overwritten here, so later refreshes compare with the disk the row
        // was made for. A drive that could not be examined at first gets its identity on a later
        // refresh.
        if (now && m_identities.count(drive.mac) == 0) {
            m_identities.emplace(drive.mac, *now);
        }
    }
    std::vector<MacAddress> gone;
    for (const Target* target : m_targets.targets()) {
        // The macs are collected first, so that no row is removed while the loop walks them.
        // Routers are not in the drive listing and are passed over.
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
            m_identities.erase(mac);
            changed = true;
        } else if (status == TargetStatus::Installing) {
            // The polling shows the failed report and removes the job.
            m_services.cancelLocalJob(mac, "Drive was removed");
            m_away.insert(mac);
        } else {
            // The row keeps its outcome; the mark makes the drive count as back when it is listed
            // again.
            m_away.insert(mac);
        }
    }
    return changed;
}

std::optional<DiskIdentity> DriveRefresh::listedIdentity(const MacAddress& mac) {
    auto recorded = m_identities.find(mac);
    if (recorded != m_identities.end()) {
        return recorded->second;
    }
    std::optional<DiskIdentity> now = m_services.driveIdentity(mac);
    // Recorded only for a mac that has a row, so the map gains no entry for a drive outside the
    // list.
    if (now && m_targets.find(mac) != nullptr) {
        m_identities.emplace(mac, *now);
    }
    return now;
}

}  // namespace vantrell
