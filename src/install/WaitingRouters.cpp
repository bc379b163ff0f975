#include "install/WaitingRouters.h"

namespace vantrell {

bool WaitingRouters::announce(const Target& record) {
    auto it = m_routers.find(record.mac);
    if (it != m_routers.end()) {
        it->second.latest = record;
        return true;
    }
    if (m_routers.size() >= m_limit) {
        return false;
    }
    if (m_order.size() >= 2 * m_limit) {
        // Turns of routers that left pile up only when many leave; drop them now and then.
        std::erase_if(m_order, [&](const auto& turn) {
            auto entry = m_routers.find(turn.first);
            return entry == m_routers.end() || entry->second.turn != turn.second;
        });
    }
    m_routers[record.mac] = Entry{record, m_nextTurn};
    m_order.emplace_back(record.mac, m_nextTurn++);
    return true;
}

std::optional<Target> WaitingRouters::takeFirst(uint64_t nowMicros) {
    while (!m_order.empty()) {
        auto [mac, turn] = m_order.front();
        m_order.pop_front();
        auto it = m_routers.find(mac);
        // A router removed at turn 4 and announced again at turn 9 is skipped at 4 and served at
        // 9.
        if (it == m_routers.end() || it->second.turn != turn) {
            continue;
        }
        Target first = std::move(it->second.latest);
        m_routers.erase(it);
        if (first.lastSeen + kForgetMicros >= nowMicros) {
            return first;
        }
    }
    return std::nullopt;
}

bool WaitingRouters::contains(const MacAddress& mac) const {
    return m_routers.count(mac) != 0;
}

void WaitingRouters::remove(const MacAddress& mac) {
    m_routers.erase(mac);
}

uint64_t FirstSeen::note(const MacAddress& mac, uint64_t nowMicros) {
    auto [it, added] = m_seen.emplace(mac, nowMicros);
    if (added) {
        m_order.push_back(mac);
        if (m_order.size() > kRemembered) {
            m_seen.erase(m_order.front());
            m_order.pop_front();
        }
    }
    return it->second;
}

}  // namespace vantrell
