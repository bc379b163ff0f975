#include "install/InstallerService.h"

#include <algorithm>

#include "install/Announcement.h"

namespace vantrell {

std::string installCapText(size_t maxInstalls) {
    return std::to_string(maxInstalls) +
           " routers are being installed, as many as can be at once. Install this one when "
           "one of them has finished.";
}

InstallerService::InstallerService(std::shared_ptr<Link> link, const Clock* clock)
    : m_link(std::move(link)), m_clock(clock) {}

void InstallerService::setMaxInstalls(size_t maxInstalls) {
    ScopedLock lock(m_mapLock);
    m_maxInstalls = std::max<size_t>(maxInstalls, 1);
}

size_t InstallerService::maxInstalls() {
    ScopedLock lock(m_mapLock);
    return m_maxInstalls;
}

uint64_t InstallerService::discoveryDropped() {
    ScopedLock lock(m_queueLock);
    return m_queueDrops.total();
}

InstallerService::~InstallerService() {
    ScopedLock lock(m_mapLock);
    m_installs.clear();
}

void InstallerService::run() {
    // isSet tests without waiting; a zero-time wait would still pass through the scheduler.
    while (!stopEvent().isSet()) {
        runOnce();
    }
}

void InstallerService::runOnce() {
    uint64_t now = nowMicros();
    int64_t next = static_cast<int64_t>(kServiceWaitMicros);
    {
        ScopedLock lock(m_mapLock);
        for (auto& [mac, installator] : m_installs) {
            if (installator->deadline() == 0) {
                continue;
            }
            int64_t remaining =
                static_cast<int64_t>(installator->deadline()) - static_cast<int64_t>(now);
            if (remaining <= 0) {
                installator->onTimeout();
                if (installator->deadline() == 0) {
                    continue;
                }
                remaining =
                    static_cast<int64_t>(installator->deadline()) - static_cast<int64_t>(now);
            }
            next = std::min(next, remaining);
        }
    }
    {
        ScopedLock lock(m_queueLock);
        m_queueDrops.flush(now);
    }
    uint64_t wait = static_cast<uint64_t>(std::max<int64_t>(next, 1));

    long n = m_link->receive(m_receiveBuffer, wait);
    if (n < static_cast<long>(kLinkHeaderSize)) {
        return;
    }
    LinkHeader header = m_receiveBuffer.header();
    if (static_cast<size_t>(n) != kLinkHeaderSize + header.payloadLength ||
        header.source.isZero()) {
        return;
    }
    if (header.destination.isZero()) {
        handleBroadcast(m_receiveBuffer, static_cast<size_t>(n));
        return;
    }
    ScopedLock lock(m_mapLock);
    auto found = m_installs.find(header.source);
    if (found != m_installs.end()) {
        found->second->onDatagram(m_receiveBuffer.data(), static_cast<size_t>(n));
    }
}

void InstallerService::handleBroadcast(const Datagram& d, size_t n) {
    LinkHeader header = d.header();
    uint64_t now = nowMicros();
    const uint8_t* payload = d.payload();
    size_t length = n - kLinkHeaderSize;
    std::optional<Target> announced;
    if (hasKeyword(payload, length, kKeywordDiscover)) {
        announced = parseAnnouncement(payload, length, header.source, now);
        if (!announced) {
            return;  // an architecture we do not know: ignored completely
        }
    }

    ScopedLock lock(m_mapLock);
    auto found = m_installs.find(header.source);
    if (found != m_installs.end()) {
        Installator& installator = *found->second;
        if (installator.finished()) {
            // The router starts over; its next announcement is queued.
            m_installs.erase(found);
            return;
        }
        // An announcement instead of an answer to the offer is the router's way of repeating
        // itself: it missed the offer.
        if (announced && installator.repeatOffer()) {
            return;
        }
        if (announced && installator.job().lastSeen + kRestartGraceMicros >= now) {
            return;
        }
        // The router has restarted its installer agent: the install is over, and says so until
        // the window has read it; the router's next announcement then clears it.
        installator.fail(kRouterRestartedReason);
        return;
    }
    if (announced) {
        ScopedLock queueLock(m_queueLock);
        if (m_queue.empty()) {
            m_queueEvent.set();
        }
        if (m_queue.size() >= kDiscoveryQueueLimit) {
            // A flood from made-up addresses must not grow the queue without bound; a real
            // router announces itself again within a second.
            m_queue.pop_front();
            m_queueDrops.drop(now);
        }
        m_queue.push_back(std::move(*announced));
    }
}

bool InstallerService::makeRoom(bool displace) {
    size_t unfinished = 0;
    Installator* oldestOffer = nullptr;
    uint64_t now = nowMicros();
    for (auto& [mac, installator] : m_installs) {
        if (installator->finished()) {
            continue;
        }
        ++unfinished;
        if (installator->state() == InstallState::OfferSent &&
            installator->offerSentAt() + kOfferDisplaceMicros <= now &&
            (oldestOffer == nullptr || installator->offerSentAt() < oldestOffer->offerSentAt())) {
            oldestOffer = installator.get();
        }
    }
    if (unfinished < m_maxInstalls) {
        return true;
    }
    if (oldestOffer == nullptr) {
        return false;
    }
    if (displace) {
        oldestOffer->fail(kOfferDisplacedReason);
    }
    return true;
}

bool InstallerService::canStartInstall() {
    ScopedLock lock(m_mapLock);
    return makeRoom(false);
}

bool InstallerService::startInstall(const Target& job) {
    ScopedLock lock(m_mapLock);
    if (m_installs.count(job.mac) == 0 && !makeRoom(true)) {
        return false;
    }
    auto installator = std::make_unique<Installator>(job, *m_link, *m_clock);
    m_installs.emplace(job.mac, std::move(installator));
    return true;
}

InstallProgress InstallerService::queryProgress(const MacAddress& mac) {
    ScopedLock lock(m_mapLock);
    auto found = m_installs.find(mac);
    if (found == m_installs.end()) {
        return {};
    }
    return found->second->progress();
}

void InstallerService::sendReboot(const MacAddress& mac) {
    ScopedLock lock(m_mapLock);
    auto found = m_installs.find(mac);
    if (found != m_installs.end()) {
        found->second->sendReboot();
    }
}

void InstallerService::removeInstall(const MacAddress& mac) {
    ScopedLock lock(m_mapLock);
    m_installs.erase(mac);
}

std::optional<Target> InstallerService::takeDiscovered() {
    if (!m_queueEvent.isSet()) {
        return std::nullopt;
    }
    ScopedLock lock(m_queueLock);
    if (m_queue.empty()) {
        m_queueEvent.reset();
        return std::nullopt;
    }
    if (m_queue.size() == 1) {
        m_queueEvent.reset();
    }
    Target record = std::move(m_queue.front());
    m_queue.pop_front();
    return record;
}

}  // namespace vantrell
