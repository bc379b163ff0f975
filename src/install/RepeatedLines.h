#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "targets/Target.h"

namespace vantrell {

// Bytes from the network as log text: printable ASCII as it is, every other byte (and "\") as
// \xNN, cut after max bytes with "... (N bytes)" added, so no datagram writes terminal control
// sequences or unbounded lines into the log.
std::string escapedBytes(const uint8_t* data, size_t size, size_t max = 64);

// Folds repeated log lines of one kind from one source: the first of a second is logged, the
// others are counted and told in one line, "<kind> from <MAC>: N more in the last second",
// once the second is over. A flood from many sources keeps at most kSources of them apart;
// the rest share one count.
//
//   if (folded.admit("bad packet received", source, now)) logLine(...);
//   folded.flush(now);  // once per loop pass
class RepeatedLines {
public:
    static constexpr size_t kSources = 256;

    // Whether a line of this kind from source is logged now.
    bool admit(std::string_view kind, const MacAddress& source, uint64_t nowMicros);
    // Tells the counts of the seconds that are over.
    void flush(uint64_t nowMicros);

private:
    struct Window {
        uint64_t openedAt = 0;
        uint64_t folded = 0;
    };
    void report(const std::pair<std::string, MacAddress>& key, Window& window);

    std::map<std::pair<std::string, MacAddress>, Window> m_windows;
};

}  // namespace vantrell
