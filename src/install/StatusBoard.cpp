/*
 * Keeps one row per MAC address in a map and hands out copies on request. Calls to show create or
 * refresh rows, progress changes rows that already exist, and both trim the finished rows when a
 * finished status arrives. Callers pass in the time, and expire drops silent Ready rows only when
 * it is called.
 */
#include "install/StatusBoard.h"

#include <algorithm>

#include "install/StatusPublisher.h"

namespace vantrell {
namespace {

bool finished(TargetStatus status) {
    return status == TargetStatus::Done || status == TargetStatus::Failed;
}

}  // namespace

void StatusBoard::show(const Target& target, const InstallProgress& progress, uint64_t nowMicros) {
    auto [it, added] = m_entries.try_emplace(target.mac);
    Entry& entry = it->second;
    // The order number is given once, on creation, so updates never move a row. A router that was
    // dropped and shows up again gets a new number and goes last.
    if (added) {
        entry.order = m_nextOrder++;
    }
    // Field by field: a router that announces itself every second reuses its row's strings.
    StatusRow& row = entry.row;
    row.mac = target.mac;
    row.label = target.label;
    row.isRouter = target.isRouter != 0;
    row.ipAddress = row.isRouter ? target.ipAddress : 0;
    row.prefixLength = row.isRouter ? target.prefixLength : 0;
    row.gateway = row.isRouter ? target.gateway : 0;
    row.progress = progress;
    entry.lastSeen = nowMicros;
    if (finished(progress.status)) {
        // Trimming may erase map entries, so entry and row must not be used after this call.
        trimFinished();
    }
}

void StatusBoard::progress(const MacAddress& mac, const InstallProgress& progress,
                           uint64_t nowMicros) {
    auto it = m_entries.find(mac);
    if (it == m_entries.end()) {
        return;
    }
    it->second.row.progress = progress;
    it->second.lastSeen = nowMicros;
    if (finished(progress.status)) {
        trimFinished();
    }
}

void StatusBoard::expire(uint64_t nowMicros) {
    std::erase_if(m_entries, [&](const auto& item) {
        // The comparison is strict: a Ready row last seen at 5,000,000 stays at 15,000,000 and
        // goes at 15,000,001.
        return item.second.row.progress.status == TargetStatus::Ready &&
               item.second.lastSeen + kReadyForgetMicros < nowMicros;
    });
}

void StatusBoard::trimFinished() {
    std::vector<std::pair<uint64_t, MacAddress>> done;
    for (const auto& [mac, entry] : m_entries) {
        if (finished(entry.row.progress.status)) {
            done.emplace_back(entry.lastSeen, mac);
        }
    }
    if (done.size() <= kFinishedLimit) {
        return;
    }
    // Pairs sort by time first and by MAC on a tie. With 514 finished rows the loop below erases
    // the first two.
    std::sort(done.begin(), done.end());
    for (size_t i = 0; i < done.size() - kFinishedLimit; ++i) {
        m_entries.erase(done[i].second);
    }
}

StatusCounts StatusBoard::counts() const {
    StatusCounts counts;
    for (const auto& item : m_entries) {
        counts.add(item.second.row.progress.status);
    }
    return counts;
}

std::vector<StatusRow> StatusBoard::rows(size_t limit) const {
    std::vector<const Entry*> ordered;
    ordered.reserve(m_entries.size());
    for (const auto& item : m_entries) {
        ordered.push_back(&item.second);
    }
    // The map iterates in MAC order, so the order of appearance has to be restored before rows are
    // chosen.
    std::sort(ordered.begin(), ordered.end(),
              [](const Entry* a, const Entry* b) { return a->order < b->order; });
    std::vector<const StatusRow*> rows;
    rows.reserve(ordered.size());
    for (const Entry* entry : ordered) {
        rows.push_back(&entry->row);
    }
    return mostTellingRows(rows, limit);
}

}  // namespace vantrell
