#pragma once

#include <cstdint>
#include <string>

namespace vantrell {

// Counts things dropped on purpose and says so in the log at most once a second, so a flood
// costs one line a second rather than one per datagram. The first drop after a quiet second is
// logged at once.
//
//   DropCounter oversize("* datagrams longer than 4096 bytes dropped: ", "");
//   oversize.drop(nowMicros);   // in the receive path
//   oversize.flush(nowMicros);  // once per loop pass
class DropCounter {
public:
    // Each line is before, the count, after.
    DropCounter(std::string before, std::string after)
        : m_before(std::move(before)), m_after(std::move(after)) {}

    void drop(uint64_t nowMicros);
    // Logs the drops not yet reported once a second has passed since the last line.
    void flush(uint64_t nowMicros);
    uint64_t total() const { return m_total; }

private:
    std::string m_before;
    std::string m_after;
    uint64_t m_total = 0;
    uint64_t m_unreported = 0;
    uint64_t m_lastLogMicros = 0;
    bool m_logged = false;
};

}  // namespace vantrell
