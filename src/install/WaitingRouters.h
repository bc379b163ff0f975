#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <utility>

#include "targets/Target.h"

namespace vantrell {

// Routers that announced themselves while every place for an install was taken, in the order
// they first announced themselves. Each keeps its latest announcement; one that has fallen
// silent is forgotten, and the list is bounded so a flood of made-up routers cannot grow it
// without end (a router left out announces itself again).
//
//   waiting.announce(record);                          // on every announcement
//   while (room) if (auto r = waiting.takeFirst(now))  // when places free up
class WaitingRouters {
public:
    // A router silent this long (its lastSeen) is no longer waiting.
    static constexpr uint64_t kForgetMicros = 10'000'000;
    static constexpr size_t kLimit = 1024;

    explicit WaitingRouters(size_t limit = kLimit) : m_limit(limit) {}

    // Enters the router at the end, or refreshes its announcement where it waits. False when
    // the list is full and the router was not in it.
    bool announce(const Target& record);
    // The first router still waiting, taken out of the list; nothing when none is.
    std::optional<Target> takeFirst(uint64_t nowMicros);
    bool contains(const MacAddress& mac) const;
    void remove(const MacAddress& mac);
    size_t size() const { return m_routers.size(); }
    bool empty() const { return m_routers.empty(); }
    bool full() const { return m_routers.size() >= m_limit; }

private:
    struct Entry {
        Target latest;
        uint64_t turn = 0;
    };
    // The order, by turn number; a turn whose router left (or came back later) is skipped.
    std::deque<std::pair<MacAddress, uint64_t>> m_order;
    std::map<MacAddress, Entry> m_routers;
    uint64_t m_nextTurn = 0;
    size_t m_limit;
};

// When each router first announced itself in this run, for the last kRemembered addresses: a
// flood of made-up addresses that announce for ever is told apart from a router that has just
// come, without holding more than a bounded number of addresses.
class FirstSeen {
public:
    static constexpr size_t kRemembered = 32768;

    // The router's first announcement's time, now when it is new (or forgotten).
    uint64_t note(const MacAddress& mac, uint64_t nowMicros);

private:
    std::map<MacAddress, uint64_t> m_seen;
    std::deque<MacAddress> m_order;  // oldest first, to forget
};

}  // namespace vantrell
