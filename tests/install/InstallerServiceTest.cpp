#include "install/InstallerService.h"

#include <gtest/gtest.h>

#include "FakeLink.h"
#include "runtime/Thread.h"
#include "support/LogCapture.h"

namespace vantrell {
namespace {

using test::FakeLink;
using test::FakeRouter;
using test::LogCapture;
using test::payloadOf;
using test::rawDatagram;

const MacAddress kRouter{{0x02, 0x52, 0x53, 0x11, 0x22, 0x33}};
const MacAddress kSecond{{0x02, 0x52, 0x53, 0x11, 0x22, 0x34}};
const char* kAnnouncement = "DSCV\nx\ny\nLab 1\narm64\n6.49\n7.1\nyes\n";

// Every case runs with the link taking one datagram per wake and with batches.
class InstallerServiceTest : public ::testing::TestWithParam<bool> {
protected:
    static LinkIoOptions io() {
        LinkIoOptions options = LinkIoOptions::plain();
        options.batching = GetParam();
        return options;
    }
    InstallerServiceTest()
        : link(std::make_shared<FakeLink>(&clock, MacAddress{{2, 0, 0, 0, 0, 1}}, io())),
          service(link, &clock),
          router(kRouter, link->own()) {}

    // Hands one datagram to the loop.
    void receive(const std::vector<uint8_t>& d) {
        link->inbound.push_back(d);
        service.runOnce();
    }
    void announce(const MacAddress& mac, const char* payload = kAnnouncement) {
        receive(rawDatagram(mac, MacAddress{}, 0, 0, payload));
    }
    // An install for kRouter with nothing to send.
    void startInstall(uint64_t lastSeen) {
        Target job;
        job.isRouter = 1;
        job.mac = kRouter;
        job.applyDefaultConfig = 1;
        job.lastSeen = lastSeen;
        service.startInstall(job);
        router = FakeRouter(kRouter, link->own());
        router.heard(link->last);
    }
    void say(const char* payload) {
        receive(router.next(payload));
        router.heard(link->last);
    }
    TargetStatus status(const MacAddress& mac = kRouter) {
        return service.queryProgress(mac).status;
    }

    ManualClock clock;
    std::shared_ptr<FakeLink> link;
    InstallerService service;
    FakeRouter router;
};

TEST_P(InstallerServiceTest, AnnouncementsQueueInOrder) {
    EXPECT_FALSE(service.takeDiscovered());
    EXPECT_FALSE(service.discoveryEvent().isSet());
    announce(kRouter);
    EXPECT_TRUE(service.discoveryEvent().isSet());
    clock.advance(5);
    announce(kSecond);

    std::optional<Target> first = service.takeDiscovered();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->mac, kRouter);
    EXPECT_EQ(first->label, "Lab 1");
    EXPECT_EQ(first->arch, 7u);
    EXPECT_EQ(first->status, static_cast<uint32_t>(TargetStatus::Ready));
    EXPECT_EQ(first->lastSeen, clock.micros() - 5000);
    // The event stays signalled until the second record is taken.
    EXPECT_TRUE(service.discoveryEvent().isSet());
    std::optional<Target> second = service.takeDiscovered();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->mac, kSecond);
    EXPECT_FALSE(service.discoveryEvent().isSet());
    EXPECT_FALSE(service.takeDiscovered());
}

TEST_P(InstallerServiceTest, MalformedBroadcastsAreDropped) {
    announce(kRouter, "DSCV\nx\ny\nLab 1\nARM64\n");  // unknown architecture
    announce(kRouter, "HELLO");                       // no announcement
    announce(MacAddress{}, kAnnouncement);            // all-zero source
    std::vector<uint8_t> bad = rawDatagram(kRouter, MacAddress{}, 0, 0, kAnnouncement);
    bad.pop_back();  // length field disagrees
    receive(bad);
    receive(std::vector<uint8_t>(19, 1));
    EXPECT_FALSE(service.takeDiscovered());
}

// A host on the segment may put any address into the source field, but a broadcast, multicast
// or all-zero one is no card's own: such a datagram never becomes a target, nor reaches an
// install, and the drops are counted in one log line a second.
TEST_P(InstallerServiceTest, SourcesNoRouterCanHaveAreDroppedAndCounted) {
    const MacAddress forged[] = {
        MacAddress{{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},  // broadcast
        MacAddress{{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x45}},  // a local drive's key in the list
        MacAddress{{0x01, 0x00, 0x5E, 0x00, 0x00, 0x01}},  // IPv4 multicast
        MacAddress{{0x33, 0x33, 0x00, 0x00, 0x00, 0x01}},  // IPv6 multicast
        MacAddress{{0x03, 0x52, 0x53, 0x11, 0x22, 0x33}},  // a router's with the group bit set
        MacAddress{{0x03, 0x00, 0x00, 0x00, 0x00, 0x00}},  // locally administered group
        MacAddress{},                                      // all zero
    };
    LogCapture log;
    for (const MacAddress& mac : forged) {
        SCOPED_TRACE(mac.toString());
        announce(mac);
        EXPECT_FALSE(service.takeDiscovered());
        FakeRouter host(mac, link->own());
        receive(host.next("YACK"));
        receive(host.announcement("BYE!"));
        EXPECT_EQ(service.queryProgress(mac).status, TargetStatus::Absent);
    }
    EXPECT_EQ(link->sendCount, 0u);
    EXPECT_EQ(service.unusableSourceDropped(), 3 * std::size(forged));
    // One line at the first drop; the rest of that second are counted and told a second later.
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{
                  "* datagrams from a broadcast, multicast or zero hardware address dropped: 1"});
    clock.advance(1000);
    service.runOnce();
    EXPECT_TRUE(
        log.contains("* datagrams from a broadcast, multicast or zero hardware address dropped: " +
                     std::to_string(3 * std::size(forged) - 1)));

    // Routers' own addresses, universal and locally administered, still announce themselves.
    for (const MacAddress& mac : {kRouter, MacAddress{{0x02, 0x00, 0x00, 0x00, 0x00, 0x07}}}) {
        announce(mac);
        std::optional<Target> record = service.takeDiscovered();
        ASSERT_TRUE(record);
        EXPECT_EQ(record->mac, mac);
    }
    EXPECT_EQ(service.unusableSourceDropped(), 3 * std::size(forged));
}

TEST_P(InstallerServiceTest, QueryWithoutAnInstallIsAbsent) {
    InstallProgress p = service.queryProgress(kRouter);
    EXPECT_EQ(p.status, TargetStatus::Absent);
    EXPECT_EQ(p.progressTotal, 0u);
    EXPECT_EQ(p.progressDone, 0u);
    EXPECT_EQ(p.statusText, "");
    service.sendReboot(kRouter);  // nothing to do
    service.removeInstall(kRouter);
    EXPECT_EQ(link->sendCount, 0u);
}

TEST_P(InstallerServiceTest, DatagramsReachTheirInstall) {
    startInstall(clock.micros());
    EXPECT_EQ(payloadOf(link->last), "OFFR\n\n");
    EXPECT_EQ(status(), TargetStatus::Installing);
    say("YACK");
    EXPECT_EQ(service.queryProgress(kRouter).statusText, "Formatting harddrive...");
    say("STRT");
    say("RETR");
    EXPECT_EQ(status(), TargetStatus::WaitingReboot);
    say("WTRM");
    service.sendReboot(kRouter);
    EXPECT_EQ(payloadOf(link->last), "TERM\nInstallation successful\n");
    // Silence after the reboot command: the loop fires the time-out, the install is Done.
    for (int i = 0; i < 5 && status() != TargetStatus::Done; ++i) {
        service.runOnce();
    }
    EXPECT_EQ(status(), TargetStatus::Done);
    service.removeInstall(kRouter);
    EXPECT_EQ(status(), TargetStatus::Absent);
}

TEST_P(InstallerServiceTest, DatagramsFromRoutersWithoutAnInstallAreDropped) {
    startInstall(clock.micros());
    size_t sent = link->sendCount;
    FakeRouter other(kSecond, link->own());
    receive(other.next("YACK"));
    EXPECT_EQ(link->sendCount, sent);
    EXPECT_EQ(service.queryProgress(kRouter).statusText, "Sending offer...");
}

TEST_P(InstallerServiceTest, ASecondStartKeepsTheFirstInstall) {
    startInstall(clock.micros());
    say("YACK");
    LogCapture log;
    Target job;
    job.mac = kRouter;
    job.applyDefaultConfig = 1;
    size_t sent = link->sendCount;
    service.startInstall(job);
    EXPECT_EQ(link->sendCount, sent + 1);  // the discarded one's offer has gone out
    EXPECT_TRUE(log.contains("~Installator()"));
    EXPECT_EQ(service.queryProgress(kRouter).statusText, "Formatting harddrive...");
}

TEST_P(InstallerServiceTest, AnnouncementWhileTheOfferIsOutRepeatsTheOffer) {
    uint64_t seen = clock.micros();
    startInstall(seen);
    std::vector<uint8_t> offer = link->last;
    for (uint64_t after : {100, 6000, 20000}) {
        clock.set(seen / 1000 + after);
        size_t sent = link->sendCount;
        announce(kRouter);
        EXPECT_EQ(link->sendCount, sent + 1) << after;
        EXPECT_EQ(link->last, offer);
        EXPECT_EQ(status(), TargetStatus::Installing);
    }
    EXPECT_FALSE(service.takeDiscovered());
    say("YACK");
    EXPECT_EQ(service.queryProgress(kRouter).statusText, "Formatting harddrive...");
}

TEST_P(InstallerServiceTest, ReannouncementDuringAnInstall) {
    uint64_t seen = clock.micros();
    startInstall(seen);
    say("YACK");
    clock.set(seen / 1000 + 3000);
    announce(kRouter);
    EXPECT_EQ(status(), TargetStatus::Installing);  // 3 s: the agent is still the same
    EXPECT_FALSE(service.takeDiscovered());

    clock.set(seen / 1000 + 6000);
    LogCapture log;
    announce(kRouter);
    // 6 s: the agent restarted, and the install says so until the window has read it.
    InstallProgress p = service.queryProgress(kRouter);
    EXPECT_EQ(p.status, TargetStatus::Failed);
    EXPECT_EQ(p.statusText, "Installation failed: router restarted the installation");
    EXPECT_TRUE(log.contains("fail: router restarted the installation"));
    EXPECT_FALSE(service.takeDiscovered());
    service.removeInstall(kRouter);
    announce(kRouter);
    EXPECT_TRUE(service.takeDiscovered());
}

TEST_P(InstallerServiceTest, AFinishedInstallGivesWayToTheNextAnnouncement) {
    startInstall(clock.micros());
    service.queryProgress(kRouter);
    clock.advance(60000);
    service.runOnce();  // the offer times out
    ASSERT_EQ(status(), TargetStatus::Failed);
    announce(kRouter);
    EXPECT_EQ(status(), TargetStatus::Absent);
}

// Anyone on the segment can broadcast under a router's address; only an announcement says the
// router's agent started over. The others are dropped and counted, a line a second.
TEST_P(InstallerServiceTest, BroadcastsThatAreNoAnnouncementAreCountedAndLeaveTheInstallAlone) {
    startInstall(clock.micros());
    say("YACK");
    announce(kRouter, "DSCV\nx\ny\nLab 1\nArm\n");  // unknown architecture: ignored entirely
    LogCapture log;
    for (const char* payload : {"RETR\n", "BYE!", "WTRM", ""}) {
        announce(kRouter, payload);
        InstallProgress p = service.queryProgress(kRouter);
        EXPECT_EQ(p.status, TargetStatus::Installing) << payload;
        EXPECT_EQ(p.statusText, "Formatting harddrive...") << payload;
    }
    announce(kSecond, "RETR\n");  // from a router without an install: nothing is queued
    EXPECT_FALSE(service.takeDiscovered());
    EXPECT_EQ(service.strayBroadcastsDropped(), 5u);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"* broadcasts that are no announcement dropped: 1"});
    clock.advance(1000);
    service.runOnce();
    EXPECT_TRUE(log.contains("* broadcasts that are no announcement dropped: 4"));
    say("STRT");
    say("RETR");
    EXPECT_EQ(status(), TargetStatus::WaitingReboot);
}

TEST_P(InstallerServiceTest, AFinishedInstallIsClearedOnlyByAnAnnouncement) {
    startInstall(clock.micros());
    clock.advance(60000);
    service.runOnce();  // the offer times out
    ASSERT_EQ(status(), TargetStatus::Failed);
    announce(kRouter, "BYE!");
    EXPECT_EQ(status(), TargetStatus::Failed);
    // The router's next announcement clears the failed install; the one after it is queued.
    announce(kRouter);
    EXPECT_EQ(status(), TargetStatus::Absent);
    EXPECT_FALSE(service.takeDiscovered());
    announce(kRouter);
    EXPECT_TRUE(service.takeDiscovered());
}

TEST_P(InstallerServiceTest, AFloodOfAnnouncementsKeepsOnlyTheNewestAndLogsOnceASecond) {
    LogCapture log;
    const size_t flood = kDiscoveryQueueLimit + 100;
    auto fake = [](size_t i) {
        return MacAddress{{0x02, 0xFF, 0x00, uint8_t(i >> 16), uint8_t(i >> 8), uint8_t(i)}};
    };
    for (size_t i = 0; i < flood; ++i) {
        announce(fake(i));
    }
    EXPECT_EQ(service.discoveryDropped(), 100u);
    // One line for the first drop; the rest of that second is counted, not logged.
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"* discovery queue full, oldest announcements dropped: 1"});
    clock.advance(1000);
    service.runOnce();
    EXPECT_TRUE(log.contains("* discovery queue full, oldest announcements dropped: 99"));

    std::vector<MacAddress> taken;
    while (std::optional<Target> record = service.takeDiscovered()) {
        taken.push_back(record->mac);
    }
    ASSERT_EQ(taken.size(), kDiscoveryQueueLimit);
    EXPECT_EQ(taken.front(), fake(100));
    EXPECT_EQ(taken.back(), fake(flood - 1));
    EXPECT_FALSE(service.discoveryEvent().isSet());
}

TEST_P(InstallerServiceTest, TheCapOnInstallsGivesAnUnansweredOfferAwayOnlyAfterAWhile) {
    service.setMaxInstalls(2);
    auto job = [](uint8_t last) {
        Target t;
        t.isRouter = 1;
        t.mac = MacAddress{{0x02, 0xFF, 0x00, 0x00, 0x00, last}};
        t.applyDefaultConfig = 1;
        return t;
    };
    startInstall(clock.micros());
    say("YACK");  // kRouter answered: its install is never given away
    clock.advance(1000);
    ASSERT_TRUE(service.startInstall(job(1)));  // its offer stays unanswered

    size_t sent = link->sendCount;
    clock.advance(kOfferDisplaceMicros / 1000 - 1);
    EXPECT_FALSE(service.canStartInstall());
    EXPECT_FALSE(service.startInstall(job(2)));
    EXPECT_EQ(link->sendCount, sent) << "a refused start sent an offer";
    EXPECT_EQ(status(job(2).mac), TargetStatus::Absent);

    clock.advance(1);
    EXPECT_TRUE(service.canStartInstall());
    ASSERT_TRUE(service.startInstall(job(2)));
    InstallProgress displaced = service.queryProgress(job(1).mac);
    EXPECT_EQ(displaced.status, TargetStatus::Failed);
    EXPECT_EQ(displaced.statusText,
              "Installation failed: offer not answered, its place went to another router");
    EXPECT_EQ(status(), TargetStatus::Installing);
    EXPECT_EQ(status(job(2).mac), TargetStatus::Installing);
    // A finished install holds no place; the new offer is not yet old enough to give away.
    EXPECT_FALSE(service.startInstall(job(3)));
    service.removeInstall(kRouter);
    EXPECT_TRUE(service.startInstall(job(3)));
}

TEST_P(InstallerServiceTest, TheLoopWaitsForTheNearestDeadline) {
    // Nothing running: one second at a time.
    service.runOnce();
    service.runOnce();
    EXPECT_EQ(link->waits, (std::vector<uint64_t>{1000000, 1000000}));

    startInstall(clock.micros());
    say("YACK");
    say("STRT");  // 30 s from now
    say("RETR");  // "FILE\n" alone: 30 s
    say("WTRM");  // 3 s
    link->waits.clear();
    clock.advance(2500);
    service.runOnce();
    ASSERT_EQ(link->waits.size(), 1u);
    EXPECT_EQ(link->waits[0], 500000u);  // the fake waits it out on the clock
    service.runOnce();
    EXPECT_EQ(status(), TargetStatus::Done);
    EXPECT_EQ(link->waits.back(), 1000000u);
}

TEST_P(InstallerServiceTest, RunStopsOnItsStopEvent) {
    service.stopEvent().set();
    service.run();  // returns at once
    EXPECT_TRUE(link->waits.empty());
}

TEST_P(InstallerServiceTest, ADeadlinePushedOutIsNotFiredAtItsOldTime) {
    startInstall(clock.micros());
    say("YACK");  // the disk preparation may take a day; the offer's 60 s no longer count
    clock.advance(kOfferTimeoutMicros / 1000 + 10);
    service.runOnce();
    service.runOnce();
    EXPECT_EQ(status(), TargetStatus::Installing);
    EXPECT_EQ(link->waits.back(), 1000000u);
    say("STRT");  // 30 s now, nearer than anything noted before
    clock.advance(kTransferTimeoutMicros / 1000 - 100);
    link->waits.clear();
    service.runOnce();
    ASSERT_FALSE(link->waits.empty());
    EXPECT_EQ(link->waits[0], 100000u);
    service.runOnce();
    EXPECT_EQ(status(), TargetStatus::Failed);
}

TEST_P(InstallerServiceTest, EveryDatagramOfABatchIsHandledAndAnsweredTogether) {
    startInstall(clock.micros());
    FakeRouter second(kSecond, link->own());
    Target job;
    job.isRouter = 1;
    job.mac = kSecond;
    job.applyDefaultConfig = 1;
    service.startInstall(job);
    second.heard(link->last);
    const MacAddress third{{0x02, 0x52, 0x53, 0x11, 0x22, 0x35}};
    size_t sent = link->sendCount;

    // Both routers accept, a third announces itself, and a cut datagram lies between them.
    link->inbound.push_back(router.next("YACK"));
    link->inbound.push_back(std::vector<uint8_t>(19, 1));
    link->inbound.push_back(rawDatagram(third, MacAddress{}, 0, 0, kAnnouncement));
    link->inbound.push_back(second.next("YACK"));
    size_t wakes = GetParam() ? 1 : 4;
    for (size_t i = 0; i < wakes; ++i) {
        service.runOnce();
    }
    EXPECT_TRUE(link->inbound.empty());
    EXPECT_EQ(service.queryProgress(kRouter).statusText, "Formatting harddrive...");
    EXPECT_EQ(service.queryProgress(kSecond).statusText, "Formatting harddrive...");
    std::optional<Target> announced = service.takeDiscovered();
    ASSERT_TRUE(announced);
    EXPECT_EQ(announced->mac, third);
    ASSERT_EQ(link->sendCount, sent + 2);
    EXPECT_EQ(test::headerOf(link->sent[sent]).destination, kRouter);
    EXPECT_EQ(test::headerOf(link->sent[sent + 1]).destination, kSecond);
    if (GetParam()) {
        EXPECT_EQ(link->flushes, std::vector<size_t>{2});
    }
}

INSTANTIATE_TEST_SUITE_P(OneAndBatched, InstallerServiceTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return param.param ? "Batched" : "OneAtATime";
                         });

// The body as the desktop program hosts it: its own thread, the main window's operations from
// another.
TEST(InstallerServiceThread, RunsAsABodyThread) {
    auto clock = std::make_shared<ManualClock>();
    auto link = std::make_shared<FakeLink>(clock.get());
    link->sleepWhenIdle = true;
    BodyThread<InstallerService, std::shared_ptr<Link>, const Clock*> thread("Router installer",
                                                                             link, clock.get());
    thread.start();
    InstallerService* service = thread.body(5000);
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(service->queryProgress(kRouter).status, TargetStatus::Absent);
    thread.stop();
    EXPECT_TRUE(thread.isFinished());
}

}  // namespace
}  // namespace vantrell
