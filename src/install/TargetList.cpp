/*
 * Holds the targets twice, as entries keyed by MAC and as a list of MACs in display order, and
 * passes each visible change on to the view. The two must hold the same MACs: addOrUpdate adds to
 * both, removeEntry takes from both, and row numbers given to the view are indexes into the
 * display list. Announcements arrive through addOrUpdate, install progress through setStatus, and
 * expire clears out silent routers when called.
 */
#include "install/TargetList.h"

#include <algorithm>

namespace vantrell {
namespace {

constexpr uint32_t kFixedDisk = 3;

TargetStatus statusOf(const Target& target) {
    return static_cast<TargetStatus>(target.status);
}

}  // namespace

TargetPicture initialPicture(const Target& target) {
    if (target.isRouter) {
        return TargetPicture::Router;
    }
    return target.driveType == kFixedDisk ? TargetPicture::HardDisk : TargetPicture::RemovableMedia;
}

TargetRow targetRow(const Target& target, TargetPicture picture) {
    TargetRow row;
    row.picture = picture;
    row.label = target.label;
    if (target.isRouter) {
        row.address = target.mac.toString();
    } else {
        row.address = target.driveType == kFixedDisk ? "Hard disk" : "Removable media";
    }
    row.status = rowStatusText(target);
    return row;
}

std::string rowStatusText(const Target& target) {
    // At 4 silent seconds the row still shows its percentage, and at 5 it reads "no answer for 5
    // s".
    if (statusOf(target) == TargetStatus::Installing &&
        target.silentSeconds >= kNoAnswerShownSeconds) {
        // A router that stopped answering shows so, not a percentage that no longer moves.
        return "no answer for " + std::to_string(target.silentSeconds) + " s";
    }
    std::string text = statusText(statusOf(target));
    if (statusOf(target) == TargetStatus::Installing) {
        text +=
            " " + std::to_string(progressPercent(target.progressDone, target.progressTotal)) + "%";
    }
    return text;
}

TargetList::TargetList(TargetListView& view, const Clock& clock) : m_view(view), m_clock(clock) {}

// Decides by the status of the listed copy, not by the one the record carries.
bool TargetList::addOrUpdate(const Target& record) {
    uint64_t now = m_clock.micros();
    auto found = m_targets.find(record.mac);
    if (found != m_targets.end()) {
        Target& listed = found->second.target;
        TargetStatus status = statusOf(listed);
        if (status == TargetStatus::Ready) {
            // The rest of the record is ignored here, so a package choice made on the listed copy
            // survives repeated announcements.
            listed.lastSeen = now;
            return false;
        }
        // setStatus does not touch lastSeen, so progress reports do not extend this period. With
        // lastSeen at 20,000,000, announcements are ignored up to 29,999,999, and one at
        // 30,000,000 replaces the row.
        if (status == TargetStatus::Installing && now < listed.lastSeen + kInstallingGraceMicros) {
            return false;
        }
        // Erases the entry, so found and listed are invalid from here on. The target comes back
        // below as a new last row.
        removeEntry(record.mac);
    }
    Entry entry{record, initialPicture(record)};
    // A new row always reads "Ready", whatever status the record carries.
    TargetRow row = targetRow(entry.target, entry.picture);
    row.status = statusText(TargetStatus::Ready);
    // Moves entry away, which is why the row texts were built before this line.
    m_targets.emplace(record.mac, std::move(entry));
    m_rows.push_back(record.mac);
    m_view.insertRow(m_rows.size() - 1, row);
    m_view.scrollToRow(m_rows.size() - 1);
    return true;
}

void TargetList::setStatus(const MacAddress& mac, const InstallProgress& progress) {
    auto found = m_targets.find(mac);
    if (found == m_targets.end()) {
        return;
    }
    Entry& entry = found->second;
    // A changed status redraws the whole row, since the picture may change with it. An unchanged
    // one goes on to the cheaper path below.
    if (static_cast<uint32_t>(progress.status) != entry.target.status) {
        if (entry.target.isRouter) {
            if (progress.status == TargetStatus::Done) {
                entry.picture = TargetPicture::RouterInstalled;
            } else if (progress.status == TargetStatus::Failed) {
                entry.picture = TargetPicture::RouterFailed;
            }
        }
        entry.target.status = static_cast<uint32_t>(progress.status);
        copyProgress(entry.target, progress);
        // The cast relies on a listed target always having a row, because rowOf returns -1 for a
        // MAC without one.
        m_view.updateRow(static_cast<size_t>(rowOf(mac)), targetRow(entry.target, entry.picture));
        return;
    }
    // Taken before the new progress is copied in, so that the text before and after can be
    // compared. Progress that stays within the same percentage then causes no call to the view.
    std::string shown = rowStatusText(entry.target);
    copyProgress(entry.target, progress);
    // A new percentage changes the status column only: the row is the same target.
    std::string now = rowStatusText(entry.target);
    if (now != shown) {
        m_view.updateStatus(static_cast<size_t>(rowOf(mac)), now);
    }
}

// Copies only what an install reports. Identity, address, package choice and lastSeen stay as the
// list has them.
void TargetList::copyProgress(Target& target, const InstallProgress& progress) {
    target.status = static_cast<uint32_t>(progress.status);
    target.progressTotal = progress.progressTotal;
    target.progressDone = progress.progressDone;
    target.statusText = progress.statusText;
    target.fileNumber = progress.fileNumber;
    target.fileCount = progress.fileCount;
    target.bytesPerSecond = progress.bytesPerSecond;
    target.silentSeconds = progress.silentSeconds;
}

void TargetList::remove(const MacAddress& mac) {
    if (m_targets.count(mac) != 0) {
        removeEntry(mac);
    }
}

void TargetList::removeEntry(const MacAddress& mac) {
    // The row number is kept for the view, which is told last, when both containers have already
    // dropped the target.
    long row = rowOf(mac);
    m_targets.erase(mac);
    if (row >= 0) {
        m_rows.erase(m_rows.begin() + row);
        m_view.removeRow(static_cast<size_t>(row));
    }
}

bool TargetList::expire() {
    uint64_t now = m_clock.micros();
    // Collected first and removed afterwards, because erasing from the map inside the loop would
    // invalidate its iterator.
    std::vector<MacAddress> silent;
    for (const auto& [mac, entry] : m_targets) {
        const Target& target = entry.target;
        // Local drives and routers in any status but Ready never expire here. A router last seen
        // at 1,000,000 goes once the clock is past 61,000,000.
        if (target.isRouter && statusOf(target) == TargetStatus::Ready &&
            target.lastSeen + kTargetExpiryMicros < now) {
            silent.push_back(mac);
        }
    }
    for (const MacAddress& mac : silent) {
        removeEntry(mac);
    }
    return !silent.empty();
}

Target* TargetList::selected() {
    std::vector<size_t> rows = m_view.selectedRows();
    // The bounds check covers a view that reports a row the list does not have.
    if (rows.size() != 1 || rows[0] >= m_rows.size()) {
        return nullptr;
    }
    // The pointer leads into a map entry. Adding other targets leaves it valid, but removing or
    // replacing this one does not.
    return find(m_rows[rows[0]]);
}

void TargetList::setPackageDir(const std::string& directory) {
    Target* target = selected();
    // Once an install has started or ended, the package choice is no longer changed here.
    if (target == nullptr || statusOf(*target) != TargetStatus::Ready) {
        return;
    }
    // The set name and package list are emptied together with the change of directory, so nothing
    // of an earlier choice stays beside the new one.
    target->packageSetName.clear();
    target->packageDir = directory;
    target->packages.clear();
}

void TargetList::select(const MacAddress& mac) {
    long row = rowOf(mac);
    if (row >= 0) {
        m_view.selectRow(static_cast<size_t>(row));
    }
}

Target* TargetList::find(const MacAddress& mac) {
    auto found = m_targets.find(mac);
    return found == m_targets.end() ? nullptr : &found->second.target;
}

std::vector<const Target*> TargetList::targets() const {
    std::vector<const Target*> result;
    for (const auto& [mac, entry] : m_targets) {
        result.push_back(&entry.target);
    }
    return result;
}

std::vector<const Target*> TargetList::rowTargets() const {
    std::vector<const Target*> result;
    for (const MacAddress& mac : m_rows) {
        // at throws if a row has no entry, so a mismatch between the two containers does not pass
        // silently.
        result.push_back(&m_targets.at(mac).target);
    }
    return result;
}

long TargetList::rowOf(const MacAddress& mac) const {
    // A linear search, so its cost grows with the number of rows. The number it gives holds only
    // until a row above it is removed.
    auto found = std::find(m_rows.begin(), m_rows.end(), mac);
    return found == m_rows.end() ? -1 : static_cast<long>(found - m_rows.begin());
}

}  // namespace vantrell
