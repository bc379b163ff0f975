#include "install/InstallerService.h"

#include "runtime/LogHistory.h"

#include <algorithm>

#include "install/Announcement.h"

namespace vantrell {

std::string installCapText(size_t maxInstalls) {
    return std::to_string(maxInstalls) +
           " routers are being installed, as many as can be at once. Install this one when "
           "one of them has finished.";
}

InstallerService::InstallerService(std::shared_ptr<Link> link, const Clock* clock)
    : m_link(std::move(link)), m_clock(clock) {
    // The buffers are allocated once and reused on each pass; their number is also the limit that
    // receiveBatch gets for one wake.
    size_t slots = m_link->ioOptions().batching ? kLinkBatchSize : 1;
    m_receiveBuffers.resize(slots);
    m_receivedLengths.resize(slots);
}

void InstallerService::setMaxInstalls(size_t maxInstalls) {
    ScopedLock lock(m_mapLock);
    // A cap of 0 would leave no room for a first install, so it becomes 1.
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

uint64_t InstallerService::strayBroadcastsDropped() {
    ScopedLock lock(m_mapLock);
    return m_strayBroadcasts.total();
}

uint64_t InstallerService::unusableSourceDropped() {
    ScopedLock lock(m_mapLock);
    return m_unusableSources.total();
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

int64_t InstallerService::fireTimeouts(uint64_t now) {
    bool batching = m_link->ioOptions().batching;
    if (batching && now < m_earliestDeadline) {
        uint64_t left = m_earliestDeadline - now;
        return static_cast<int64_t>(std::min(left, kServiceWaitMicros));
    }
    int64_t next = static_cast<int64_t>(kServiceWaitMicros);
    uint64_t earliest = UINT64_MAX;
    for (auto& [mac, installator] : m_installs) {
        if (installator->deadline() == 0) {
            continue;
        }
        int64_t remaining =
            static_cast<int64_t>(installator->deadline()) - static_cast<int64_t>(now);
        if (remaining <= 0) {
            LogSubject subject(mac.toString());
            installator->onTimeout();
            if (installator->deadline() == 0) {
                continue;
            }
            remaining = static_cast<int64_t>(installator->deadline()) - static_cast<int64_t>(now);
        }
        earliest = std::min(earliest, installator->deadline());
        next = std::min(next, remaining);
    }
    m_earliestDeadline = earliest;
    return next;
}

// Only ever lowers the noted value. One left too early, for example by a removed install, costs no
// more than an extra scan, which then sets it afresh; one too late would delay a time-out.
void InstallerService::noteDeadline(const Installator& installator) {
    if (installator.deadline() != 0) {
        m_earliestDeadline = std::min(m_earliestDeadline, installator.deadline());
    }
}

void InstallerService::runOnce() {
    uint64_t now = nowMicros();
    int64_t next = 0;
    {
        ScopedLock lock(m_mapLock);
        next = fireTimeouts(now);
        m_unusableSources.flush(now);
        m_strayBroadcasts.flush(now);
        m_repeatedLines.flush(now);
    }
    {
        ScopedLock lock(m_queueLock);
        m_queueDrops.flush(now);
    }
    uint64_t wait = static_cast<uint64_t>(std::max<int64_t>(next, 1));

    size_t count = m_link->receiveBatch(m_receiveBuffers, m_receivedLengths, wait);
    if (count == 0) {
        return;
    }
    ScopedLock lock(m_mapLock);
    // The answers to the whole batch go out together once it is handled.
    m_link->hold();
    for (size_t i = 0; i < count; ++i) {
        handleDatagram(m_receiveBuffers[i], m_receivedLengths[i]);
    }
    m_link->flush();
}

void InstallerService::handleDatagram(const Datagram& d, size_t n) {
    if (n < kLinkHeaderSize) {
        return;
    }
    LinkHeader header = d.header();
    if (n != kLinkHeaderSize + header.payloadLength) {
        return;
    }
    // Anyone on the segment may write any source; one no card can have must not become a
    // target, nor be taken for a router's answer.
    if (!canBeRouterAddress(header.source)) {
        m_unusableSources.drop(nowMicros());
        return;
    }
    if (header.destination.isZero()) {
        handleBroadcast(d, n);
        return;
    }
    auto found = m_installs.find(header.source);
    if (found != m_installs.end()) {
        LogSubject subject(header.source.toString());
        found->second->onDatagram(d.data(), n);
        noteDeadline(*found->second);
    }
}

void InstallerService::handleBroadcast(const Datagram& d, size_t n) {
    LinkHeader header = d.header();
    // What an announcement logs, and what its install does, is the announcing router's.
    LogSubject subject(header.source.toString());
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

    if (!announced) {
        // Only an announcement says a router started over; anyone on the segment can send
        // anything else under a router's address.
        m_strayBroadcasts.drop(now);
        return;
    }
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
        if (installator.repeatOffer()) {
            return;
        }
        if (installator.job().lastSeen + kRestartGraceMicros >= now) {
            return;
        }
        // The router has restarted its installer agent: the install is over, and says so until
        // the window has read it; the router's next announcement then clears it.
        installator.fail(kRouterRestartedReason);
        return;
    }
    {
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

bool InstallerService::makeRoom(bool displace, uint64_t displaceAfter) {
    size_t unfinished = 0;
    Installator* oldestOffer = nullptr;
    uint64_t now = nowMicros();
    for (auto& [mac, installator] : m_installs) {
        if (installator->finished()) {
            continue;
        }
        ++unfinished;
        if (installator->state() == InstallState::OfferSent &&
            installator->offerSentAt() + displaceAfter <= now &&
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

bool InstallerService::canStartInstall(uint64_t displaceAfter) {
    ScopedLock lock(m_mapLock);
    return makeRoom(false, displaceAfter);
}

bool InstallerService::startInstall(const Target& job, uint64_t displaceAfter) {
    ScopedLock lock(m_mapLock);
    if (m_installs.count(job.mac) == 0 && !makeRoom(true, displaceAfter)) {
        return false;
    }
    LogSubject subject(job.mac.toString());
    auto installator = std::make_unique<Installator>(job, *m_link, *m_clock);
    installator->foldRepeatedLinesInto(&m_repeatedLines);
    auto [entry, added] = m_installs.emplace(job.mac, std::move(installator));
    if (added) {
        noteDeadline(*entry->second);
    }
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
        LogSubject subject(mac.toString());
        found->second->sendReboot();
    }
}

void InstallerService::removeInstall(const MacAddress& mac) {
    ScopedLock lock(m_mapLock);
    LogSubject subject(mac.toString());
    m_installs.erase(mac);
}

std::optional<Target> InstallerService::takeDiscovered() {
    // Checked without the queue lock, so polling an empty queue is cheap; the queue is looked at
    // again under the lock.
    if (!m_queueEvent.isSet()) {
        return std::nullopt;
    }
    ScopedLock lock(m_queueLock);
    if (m_queue.empty()) {
        m_queueEvent.reset();
        return std::nullopt;
    }
    // The last record is about to leave, so the event is reset under the same lock that
    // handleBroadcast holds when it sets it. Otherwise a set could be lost between the two.
    if (m_queue.size() == 1) {
        m_queueEvent.reset();
    }
    Target record = std::move(m_queue.front());
    m_queue.pop_front();
    return record;
}

}  // namespace vantrell
