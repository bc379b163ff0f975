#include "install/LinkState.h"

#include <gtest/gtest.h>

#include "FakeLink.h"
#include "support/LogCapture.h"

namespace vantrell {
namespace {

using test::LogCapture;
using test::rawDatagram;

const MacAddress kOwn{{0x02, 0, 0, 0, 0, 0x01}};
const MacAddress kPeer{{0x02, 0x52, 0x53, 0x11, 0x22, 0x33}};
const MacAddress kOther{{0x02, 0x52, 0x53, 0x11, 0x22, 0x34}};
// Plays two parts below: as a destination it marks an announcement, as the state's peer it means
// no peer is fixed yet.
const MacAddress kZero{};

TEST(LinkHeader, RoundTripsLittleEndianFields) {
    LinkHeader header;
    header.source = kPeer;
    header.destination = kOwn;
    header.payloadLength = 0x1234;
    header.seq = 0xBEEF;
    header.ack = 0x0102;
    uint8_t bytes[20] = {};
    header.write(bytes);
    EXPECT_EQ(bytes[0], 0x02);
    EXPECT_EQ(bytes[1], 0x52);
    EXPECT_EQ(bytes[11], 0x01);
    EXPECT_EQ(bytes[12], 0);
    EXPECT_EQ(bytes[13], 0);
    EXPECT_EQ(bytes[14], 0x34);
    EXPECT_EQ(bytes[15], 0x12);
    EXPECT_EQ(bytes[16], 0xEF);
    EXPECT_EQ(bytes[17], 0xBE);
    EXPECT_EQ(bytes[18], 0x02);
    EXPECT_EQ(bytes[19], 0x01);
    LinkHeader back = LinkHeader::read(bytes);
    EXPECT_EQ(back.source, kPeer);
    EXPECT_EQ(back.destination, kOwn);
    EXPECT_EQ(back.payloadLength, 0x1234);
    EXPECT_EQ(back.seq, 0xBEEF);
    EXPECT_EQ(back.ack, 0x0102);
}

TEST(LinkHeader, KeywordNeedsFourBytes) {
    const uint8_t payload[] = {'R', 'E', 'T', 'R', '\n'};
    EXPECT_TRUE(hasKeyword(payload, 5, kKeywordRetrieve));
    EXPECT_TRUE(hasKeyword(payload, 4, kKeywordRetrieve));
    // The array still holds the fourth letter, so the answer has to come from the length passed in
    // and not from the bytes behind it.
    EXPECT_FALSE(hasKeyword(payload, 3, kKeywordRetrieve));
    EXPECT_FALSE(hasKeyword(payload, 5, kKeywordStart));
}

TEST(LinkState, StampFillsHeaderAndCounts) {
    LinkState state;
    state.own = kOwn;
    state.peer = kPeer;
    state.ack = 7;
    Datagram d;
    // The counter is raised before it is written, so the first datagram carries 1 and not 0. The
    // argument is the payload length, and the datagram ends up 20 + 3 = 23 bytes long.
    state.stamp(d, 3);
    LinkHeader header = d.header();
    EXPECT_EQ(header.source, kOwn);
    EXPECT_EQ(header.destination, kPeer);
    EXPECT_EQ(header.payloadLength, 3);
    EXPECT_EQ(header.seq, 1);
    EXPECT_EQ(header.ack, 7);
    EXPECT_EQ(header.reserved, 0);
    EXPECT_EQ(state.seq, 1u);
    EXPECT_EQ(state.lastAckSent, 7u);
    EXPECT_EQ(d.size(), 23u);
}

// Only the wire fields are cut to 16 bits: 0xFFFF + 1 is kept as 0x10000 and sent as 0, and an ack
// of 0x10005 is sent as 5.
TEST(LinkState, StampCarriesLowSixteenBitsPastTheWrap) {
    LinkState state;
    state.seq = 0xFFFF;
    state.ack = 0x10005;
    Datagram d;
    state.stamp(d, 0);
    EXPECT_EQ(state.seq, 0x10000u);
    EXPECT_EQ(d.header().seq, 0);
    EXPECT_EQ(d.header().ack, 5);
}

// The received size and the length field are set apart so that they can disagree: 24 bytes hold a
// 4-byte payload, and a field of 5 is refused.
struct AcceptCase {
    const char* name;
    size_t size;      // bytes received
    int lengthField;  // payloadLength in the header
    MacAddress source;
    MacAddress destination;
    MacAddress peer;  // the state's peer
    bool accepted;
    const char* logged;  // the one line logged, or nullptr for none
};

// Without a peer, announcements and datagrams addressed to us are taken from other stations; with
// one, only its own datagrams to us are. A wrong length or a wrong source is logged, the other
// refusals are silent.
TEST(LinkState, AcceptTable) {
    const AcceptCase cases[] = {
        {"19 bytes", 19, 0, kPeer, kOwn, kPeer, false, nullptr},
        {"length mismatch", 24, 5, kPeer, kOwn, kPeer, false,
         "* size mismatch: size: 24, payload: 5"},
        {"short length field", 25, 4, kPeer, kOwn, kPeer, false,
         "* size mismatch: size: 25, payload: 4"},
        {"own broadcast heard again", 20, 0, kOwn, kZero, kZero, false, nullptr},
        {"announcement, no peer", 20, 0, kPeer, kZero, kZero, true, nullptr},
        {"announcement, peer fixed", 20, 0, kPeer, kZero, kPeer, false, nullptr},
        {"addressed to someone else", 20, 0, kPeer, kOther, kPeer, false, nullptr},
        {"addressed to us, no peer", 20, 0, kOther, kOwn, kZero, true, nullptr},
        {"from the peer", 20, 0, kPeer, kOwn, kPeer, true, nullptr},
        {"from another router", 20, 0, kOther, kOwn, kPeer, false, "* invalid source"},
    };
    for (const AcceptCase& c : cases) {
        SCOPED_TRACE(c.name);
        LinkState state;
        state.own = kOwn;
        state.peer = c.peer;
        std::vector<uint8_t> d = rawDatagram(c.source, c.destination, 1, 0, "", c.lengthField);
        // The buffer keeps at least a whole header even where 19 bytes are claimed, so accept must
        // refuse by the size it is given.
        d.resize(std::max<size_t>(c.size, 20));
        LogCapture log;
        EXPECT_EQ(state.accept(d.data(), c.size), c.accepted);
        if (c.logged != nullptr) {
            EXPECT_EQ(log.lines(), std::vector<std::string>{c.logged});
        } else {
            EXPECT_TRUE(log.lines().empty());
        }
    }
}

// A result of 1 is the next datagram in order, 0 one to ignore, -1 a refusal. The state's ack
// moves only with 1.
struct CheckCase {
    const char* name;
    uint32_t seq, ack;          // the state
    uint16_t wireSeq, wireAck;  // the datagram
    int result;
    uint32_t ackAfter;
};

// Wire numbers are read as the full value nearest the counter. With ack at 0xFFFF, a wire seq of 0
// means 0x10000, the next in order; with seq at 0xFFFF, a wire ack of 1 means 0x10001, which was
// never sent.
TEST(LinkState, CheckTable) {
    const CheckCase cases[] = {
        {"next in order", 5, 3, 4, 5, 1, 4},
        {"repeat of the last", 5, 4, 4, 5, 0, 4},
        {"ahead of order", 5, 3, 6, 5, 0, 3},
        {"older ack still fine", 5, 3, 4, 2, 1, 4},
        {"ack of a datagram never sent", 5, 3, 4, 6, -1, 3},
        // Past 65,535 the wire wraps; the counters keep growing.
        {"seq wraps to 0", 0x10002, 0xFFFF, 0x0000, 0x0002, 1, 0x10000},
        {"ack wraps", 0x10002, 0x10000, 0x0001, 0x0001, 1, 0x10001},
        {"repeat just before the wrap", 0x10002, 0x10000, 0xFFFF, 0x0001, 0, 0x10000},
        {"ack ahead across the wrap", 0xFFFF, 0xFFF0, 0xFFF1, 0x0001, -1, 0xFFF0},
        {"far past the wrap", 0x2A0005, 0x2A0003, 0x0004, 0x0004, 1, 0x2A0004},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        LinkState state;
        state.own = kOwn;
        state.peer = kPeer;
        state.seq = c.seq;
        state.ack = c.ack;
        std::vector<uint8_t> d = rawDatagram(kPeer, kOwn, c.wireSeq, c.wireAck, "RETR");
        LogCapture log;
        EXPECT_EQ(state.check(d.data(), d.size()), c.result);
        EXPECT_EQ(state.ack, c.ackAfter);
        // Receiving leaves the sending counter alone, whatever the result.
        EXPECT_EQ(state.seq, c.seq);
        EXPECT_EQ(log.containsPrefix("* recv ack bigger than sent seq"), c.result < 0);
    }
}

TEST(LinkState, CheckDumpsTheBadAck) {
    LinkState state;
    state.own = kOwn;
    state.peer = kPeer;
    state.seq = 5;
    state.ack = 3;
    std::vector<uint8_t> d = rawDatagram(kPeer, kOwn, 4, 6, "RETR");
    LogCapture log;
    EXPECT_EQ(state.check(d.data(), d.size()), -1);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "* recv ack bigger than sent seq",
                               "Src: 02:52:53:11:22:33\tDst: 02:00:00:00:00:01",
                               "Payload: 4",
                               "SeqNum: 4\tAckNum: 6",
                               "conn seqNum: 5, ackNum: 3",
                           }));
}

TEST(LinkState, CheckRejectsWhatAcceptRejects) {
    LinkState state;
    state.own = kOwn;
    state.peer = kPeer;
    // Seq 1 is the next in order for a new state, so an ack still at 0 shows that the source was
    // judged first.
    std::vector<uint8_t> d = rawDatagram(kOther, kOwn, 1, 0, "RETR");
    LogCapture log;
    EXPECT_EQ(state.check(d.data(), d.size()), -1);
    EXPECT_EQ(state.ack, 0u);
}

TEST(LinkState, ExtendSequencePicksTheNearestValue) {
    EXPECT_EQ(extendSequence(1, 1), 1u);
    EXPECT_EQ(extendSequence(0, 0x10000), 0x10000u);
    EXPECT_EQ(extendSequence(0xFFFF, 0x10000), 0xFFFFu);
    EXPECT_EQ(extendSequence(0x0001, 0xFFFF), 0x10001u);
    // A tie: 0x8000 and 0x18000 are both 32,768 away from 0x10000, and the lower one is taken.
    EXPECT_EQ(extendSequence(0x8000, 0x10000), 0x8000u);
    // Never below zero, even when the nearest value would be.
    EXPECT_EQ(extendSequence(0xFFFF, 1), 0xFFFFu);
    EXPECT_EQ(extendSequence(0xFFFF, 0), 0xFFFFu);
}

}  // namespace
}  // namespace vantrell
