#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "install/TargetListView.h"
#include "runtime/Clock.h"
#include "targets/Target.h"

namespace vantrell {

// A Ready router's row goes this long after its last announcement.
inline constexpr uint64_t kTargetExpiryMicros = 60'000'000;
// An announcement is ignored this long after an installing target's lastSeen.
inline constexpr uint64_t kInstallingGraceMicros = 10'000'000;

// The column texts and picture of a target, with rowStatusText in column 2.
TargetRow targetRow(const Target& target, TargetPicture picture);
// A router silent this long during its install shows it on its row.
inline constexpr uint32_t kNoAnswerShownSeconds = 5;

// The status column of a target: statusText(status), and for an install under way its
// percentage ("Installing 42%"), or "no answer for 7 s" once the router has been silent for
// kNoAnswerShownSeconds.
std::string rowStatusText(const Target& target);
// The picture of a new row: router, hard disk (driveType 3) or removable media.
TargetPicture initialPicture(const Target& target);

// The list of install targets: routers that announce themselves and local drives. It keeps its
// own copy of every Target keyed by mac, decides when an announcement is news and when a silent
// router goes, and tells its view what each row shows. Rows keep the order in which targets
// were added. Runs on one thread (the window's).
class TargetList {
public:
    // view and clock must outlive the list.
    TargetList(TargetListView& view, const Clock& clock);

    // Takes an announced router or a local drive; true when the list changed. A Ready target
    // only has its lastSeen refreshed; an Installing one is left alone for 10 s after its
    // lastSeen; any other is replaced by a fresh Ready row at the end.
    bool addOrUpdate(const Target& record);
    // Shows an install's progress: the status text (and for a router the Done or Failed
    // picture) when the status changes, the percentage of an install under way when it
    // changes, and the progress fields always.
    void setStatus(const MacAddress& mac, const InstallProgress& progress);
    // Deletes the row and the copy, if there is one.
    void remove(const MacAddress& mac);
    // Drops Ready routers silent for more than 60 s; true when a row went.
    bool expire();
    // The target of the one selected row; nullptr when none or several are selected. The
    // pointer is the list's own copy, which the window edits, valid until the list changes.
    Target* selected();
    // For a selected Ready target: no package set, the directory, no packages.
    void setPackageDir(const std::string& directory);
    // Selects mac's row, if it is listed.
    void select(const MacAddress& mac);

    // The list's copy of mac's target; nullptr when it is not listed.
    Target* find(const MacAddress& mac);
    // The targets in ascending mac order (the order the polling walks them).
    std::vector<const Target*> targets() const;
    // The targets in row order.
    std::vector<const Target*> rowTargets() const;
    size_t size() const { return m_rows.size(); }
    // The display row of mac, or -1 when it is not listed.
    long rowOf(const MacAddress& mac) const;

private:
    struct Entry {
        Target target;
        TargetPicture picture;
    };

    void removeEntry(const MacAddress& mac);
    static void copyProgress(Target& target, const InstallProgress& progress);

    TargetListView& m_view;
    const Clock& m_clock;
    std::map<MacAddress, Entry> m_targets;
    std::vector<MacAddress> m_rows;  // display order
};

}  // namespace vantrell
