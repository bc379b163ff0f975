#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "install/DropCounter.h"
#include "install/Installator.h"
#include "install/Link.h"
#include "install/LinkHeader.h"
#include "install/RepeatedLines.h"
#include "runtime/Clock.h"
#include "runtime/Sync.h"
#include "runtime/Thread.h"
#include "targets/Target.h"

namespace vantrell {

// How the service opens its link when it makes its own.
struct InstallerServiceOptions {
    // The address whose subnet picks the interface; nothing: the "PXE Client Address" setting.
    std::optional<uint32_t> clientAddress;
    // The interface (the segment) to serve instead; its own hardware address is the link's.
    // Empty: the one the client address picks.
    std::string interfaceName;
    uint16_t port = kInstallerPort;
    uint16_t backupPort = kBackupInstallerPort;
    // The most installs under way at once (see startInstall).
    size_t maxInstalls = 256;
};

// Announced records not yet taken by the window, oldest first.
using DiscoveryQueue = std::deque<Target>;
// The most records the queue holds; a flood of announcements pushes the oldest out.
inline constexpr size_t kDiscoveryQueueLimit = 1024;
// The most installs under way at once unless the caller says otherwise.
inline constexpr size_t kDefaultMaxInstalls = 256;
// An offer unanswered this long may give its place to a new install when the cap is reached: a
// router that got it answers at once, and one that missed it announces itself again.
inline constexpr uint64_t kOfferDisplaceMicros = 5'000'000;
// The same for a router that has just come while a flood of made-up routers holds every place:
// a router that got the offer answers within a round trip.
inline constexpr uint64_t kOfferDisplaceQuickMicros = 1'000'000;

// The longest the loop waits for a datagram; also how soon it notices the stop event.
inline constexpr uint64_t kServiceWaitMicros = 1'000'000;
// An unfinished install ignores its router's announcements this long after the job's lastSeen.
inline constexpr uint64_t kRestartGraceMicros = 5'000'000;

// Why an unfinished install ends when its router announces itself long after the install
// began: the router's agent started over.
inline constexpr const char* kRouterRestartedReason = "router restarted the installation";
// Why an install whose offer went unanswered ends when another router needs its place.
inline constexpr const char* kOfferDisplacedReason =
    "offer not answered, its place went to another router";

// What the operator is told when a start finds no room.
std::string installCapText(size_t maxInstalls);

// The body of the "Router installer" thread. It turns router announcements into Target records
// on the discovery queue, keeps one Installator per router and feeds it the router's datagrams
// and time-outs, and offers the main window its operations. Lock order: the map lock, then the
// queue lock; the map lock guards the router map, every Installator and every send on the link.
//
//   BodyThread<InstallerService> thread("Router installer");  // the desktop program
//   BodyThread<InstallerService, InstallerServiceOptions> cli("Router installer", options);
class InstallerService : public ThreadBody {
public:
    // The real link and clock: own address discovery, the stored client address, port 5000.
    InstallerService();
    explicit InstallerService(InstallerServiceOptions options);
    // An injected link and clock (tests, tools). clock must outlive the service.
    InstallerService(std::shared_ptr<Link> link, const Clock* clock);
    ~InstallerService() override;
    InstallerService(const InstallerService&) = delete;
    InstallerService& operator=(const InstallerService&) = delete;

    // The loop, until the stop event is signalled.
    void run() override;
    // One pass of the loop: fires the due time-outs, waits for a datagram no longer than the
    // nearest deadline and 1 s, and handles it; with a batching link, every datagram waiting
    // (up to kLinkBatchSize) under one hold of the map lock.
    void runOnce();

    // Creates an Installator for job.mac (which sends the offer) unless one exists already;
    // then the new one is discarded and the existing one stays. With maxInstalls unfinished
    // installs under way, the oldest whose offer has gone unanswered for displaceAfter
    // ends Failed to make room; when there is none, nothing is started and the result is
    // false.
    // displaceAfter: how long an offer must have gone unanswered to give its place.
    bool startInstall(const Target& job, uint64_t displaceAfter = kOfferDisplaceMicros);
    // Whether startInstall would find room now.
    bool canStartInstall(uint64_t displaceAfter = kOfferDisplaceMicros);
    // The cap on unfinished installs; at least 1.
    void setMaxInstalls(size_t maxInstalls);
    size_t maxInstalls();
    // Status Absent, zeros and an empty text when the router has no Installator.
    InstallProgress queryProgress(const MacAddress& mac);
    void sendReboot(const MacAddress& mac);
    // Drops the router's Installator; nothing is sent to the router.
    void removeInstall(const MacAddress& mac);
    // The oldest announced record not yet taken; never waits.
    std::optional<Target> takeDiscovered();

    // Signalled exactly while the discovery queue holds records.
    Event& discoveryEvent() { return m_queueEvent; }
    Link& link() { return *m_link; }
    // The interface (the segment) served; empty when the link serves every interface.
    const std::string& interfaceName() const { return m_link->interfaceName(); }
    uint64_t nowMicros() const { return m_clock->micros(); }

    // Announcements pushed out of the full discovery queue so far.
    uint64_t discoveryDropped();
    // Datagrams dropped so far for a source address no router can have (see canBeRouterAddress).
    uint64_t unusableSourceDropped();
    // Broadcasts dropped so far for not being an announcement.
    uint64_t strayBroadcastsDropped();

private:
    // Under the map lock: fires the due time-outs; the time to the nearest deadline, at most
    // kServiceWaitMicros.
    int64_t fireTimeouts(uint64_t now);
    // Under the map lock: one received datagram of n bytes.
    void handleDatagram(const Datagram& d, size_t n);
    void handleBroadcast(const Datagram& d, size_t n);
    // Under the map lock: the install's deadline may be the nearest now.
    void noteDeadline(const Installator& installator);
    // Under the map lock: room for one more install, displacing an unanswered offer if need be.
    // With displace false only looks.
    bool makeRoom(bool displace, uint64_t displaceAfter);

    std::shared_ptr<Link> m_link;
    const Clock* m_clock;
    Mutex m_queueLock;
    Event m_queueEvent;
    DiscoveryQueue m_queue;
    std::vector<Datagram> m_receiveBuffers;  // one, or kLinkBatchSize with a batching link
    std::vector<size_t> m_receivedLengths;
    Mutex m_mapLock;
    std::map<MacAddress, std::unique_ptr<Installator>> m_installs;
    // With a batching link: no install's deadline is earlier (UINT64_MAX: none), so the
    // deadlines are scanned only once it has passed instead of at every datagram.
    uint64_t m_earliestDeadline = UINT64_MAX;
    size_t m_maxInstalls = kDefaultMaxInstalls;
    DropCounter m_queueDrops{"* discovery queue full, oldest announcements dropped: ", ""};
    // Under the map lock.
    DropCounter m_unusableSources{
        "* datagrams from a broadcast, multicast or zero hardware address dropped: ", ""};
    // Under the map lock.
    RepeatedLines m_repeatedLines;  // under the map lock
    DropCounter m_strayBroadcasts{"* broadcasts that are no announcement dropped: ", ""};
};

}  // namespace vantrell
