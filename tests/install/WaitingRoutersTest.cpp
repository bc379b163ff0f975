/*
 * Checks the bounded, first-come list of announcing routers and the record of when each address
 * was first heard. announced() derives the address from a number, so two records with the same
 * number are one router whatever their label or time. takeAll() drains a list, and the labels it
 * returns show both the order and which record survived.
 */
#include "install/WaitingRouters.h"

#include <gtest/gtest.h>

#include <vector>

namespace vantrell {
namespace {

Target announced(uint16_t n, uint64_t lastSeen, const std::string& label = "") {
    Target t;
    t.isRouter = 1;
    // High byte first: 5000 is 0x1388, so that address ends in 13:88.
    t.mac = MacAddress{{0x02, 0x52, 0x53, 0x00, uint8_t(n >> 8), uint8_t(n)}};
    t.lastSeen = lastSeen;
    t.label = label;
    return t;
}

std::vector<std::string> takeAll(WaitingRouters& waiting, uint64_t now) {
    std::vector<std::string> labels;
    while (std::optional<Target> t = waiting.takeFirst(now)) {
        labels.push_back(t->label);
    }
    return labels;
}

TEST(WaitingRoutersTest, RoutersLeaveInTheOrderTheyFirstAnnouncedThemselves) {
    WaitingRouters waiting;
    waiting.announce(announced(3, 100, "c"));
    waiting.announce(announced(1, 200, "a"));
    waiting.announce(announced(2, 300, "b"));
    // A later announcement refreshes the record and keeps its place.
    waiting.announce(announced(3, 400, "c again"));
    EXPECT_EQ(waiting.size(), 3u);
    waiting.remove(announced(1, 0).mac);
    // Gone and back: at the end of the line.
    waiting.announce(announced(1, 500, "a back"));
    EXPECT_EQ(takeAll(waiting, 600), (std::vector<std::string>{"c again", "b", "a back"}));
    EXPECT_TRUE(waiting.empty());
}

TEST(WaitingRoutersTest, SilentRoutersAreForgottenAndTheListIsBounded) {
    WaitingRouters waiting;
    const uint64_t now = 100'000'000;
    // One microsecond past the limit is forgotten, while a silence of exactly the limit still
    // counts as heard.
    waiting.announce(announced(1, now - WaitingRouters::kForgetMicros - 1, "silent"));
    waiting.announce(announced(2, now - WaitingRouters::kForgetMicros, "just heard"));
    EXPECT_EQ(takeAll(waiting, now), std::vector<std::string>{"just heard"});

    // takeAll() emptied the list, so kLimit new addresses fit. Router 5000 must lie above those
    // numbers, or it would only be refreshed.
    for (uint16_t n = 0; n < WaitingRouters::kLimit; ++n) {
        EXPECT_TRUE(waiting.announce(announced(n, now)));
    }
    EXPECT_FALSE(waiting.announce(announced(5000, now)));
    // One that waits already is still refreshed.
    EXPECT_TRUE(waiting.announce(announced(7, now + 1)));
    EXPECT_EQ(waiting.size(), WaitingRouters::kLimit);
}

TEST(WaitingRoutersTest, FirstAnnouncementsAreRememberedForABoundedNumberOfRouters) {
    FirstSeen seen;
    const MacAddress first = announced(1, 0).mac;
    EXPECT_EQ(seen.note(first, 100), 100u);
    EXPECT_EQ(seen.note(first, 900), 100u);  // its first announcement stays
    // These addresses begin 02:46 and the first router's 02:52, so none of them notes it again;
    // together they push it out.
    for (uint32_t n = 0; n < FirstSeen::kRemembered; ++n) {
        seen.note(MacAddress{{0x02, 0x46, 0, uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)}}, 1000);
    }
    EXPECT_EQ(seen.note(first, 5000), 5000u) << "the oldest is forgotten";

    WaitingRouters small(2);
    EXPECT_TRUE(small.announce(announced(1, 0)));
    EXPECT_FALSE(small.full());
    EXPECT_TRUE(small.announce(announced(2, 0)));
    EXPECT_TRUE(small.full());
    EXPECT_FALSE(small.announce(announced(3, 0)));
}

}  // namespace
}  // namespace vantrell
