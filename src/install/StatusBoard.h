#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "install/StationStatus.h"

namespace vantrell {

// The rows a command-line installer publishes: every router it heard of, in the order they
// first showed up, with its latest status. A finished router keeps its final row, the oldest
// finished going first once there are kFinishedLimit of them; a Ready router silent for
// kReadyForgetMicros goes, as it leaves the routers waiting for a place.
class StatusBoard {
public:
    static constexpr size_t kFinishedLimit = 512;
    static constexpr uint64_t kReadyForgetMicros = 10'000'000;

    // The router's identity and address from target, its status from progress.
    void show(const Target& target, const InstallProgress& progress, uint64_t nowMicros);
    // Only the progress of a router already shown; nothing for another.
    void progress(const MacAddress& mac, const InstallProgress& progress, uint64_t nowMicros);
    // Drops Ready rows silent too long.
    void expire(uint64_t nowMicros);

    // At most limit rows, the most telling (mostTellingRows), in the order they showed up.
    std::vector<StatusRow> rows(size_t limit = SIZE_MAX) const;
    StatusCounts counts() const;

private:
    struct Entry {
        StatusRow row;
        uint64_t order = 0;
        uint64_t lastSeen = 0;
    };
    void trimFinished();

    std::map<MacAddress, Entry> m_entries;
    uint64_t m_nextOrder = 0;
};

}  // namespace vantrell
