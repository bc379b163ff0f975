#include "netboot/TftpTransfer.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/LogCapture.h"
#include "support/NetbootFixtures.h"

namespace vantrell {
namespace {

using Packet = std::vector<uint8_t>;

// Opcode 4 is ACK, and both fields go out high byte first: ack(258) gives the bytes 0, 4, 1, 2.
Packet ack(uint16_t block) {
    return {0, 4, static_cast<uint8_t>(block >> 8), static_cast<uint8_t>(block)};
}

uint16_t opcode(const Packet& packet) {
    return readNetwork16(packet.data());
}
// Needs at least four bytes and is meaningful only for DATA and ACK. In an OACK the bytes after
// the opcode are option text, so callers test the opcode first.
uint16_t blockOf(const Packet& packet) {
    return readNetwork16(packet.data() + 2);
}

// A client played from the test: each packet the server sends may queue replies, and a receive
// with nothing queued is a time-out, returned at once.
class ScriptedClient : public TftpChannel {
public:
    std::vector<Packet> sent;
    std::deque<Packet> queued;
    // May stay empty; send then only records, and with nothing queued each receive is a time-out.
    std::function<void(const Packet&)> onPacket;

    void send(const uint8_t* data, size_t size) override {
        // The bytes are copied, so a later change to the server's buffer does not alter the
        // record. Recording comes before the callback, which gets a reference to the stored copy.
        sent.emplace_back(data, data + size);
        // A runaway transfer ends by time-out instead of running the test forever.
        if (onPacket && sent.size() < 200000) {
            onPacket(sent.back());
        }
    }
    std::optional<size_t> receive(uint8_t* buffer, size_t capacity, int ms) override {
        EXPECT_EQ(ms, TftpTransfer::kWaitMs);
        if (queued.empty()) {
            return std::nullopt;
        }
        Packet next = queued.front();
        queued.pop_front();
        // An oversized reply is cut to the buffer, as a datagram receive would do, rather than
        // written past its end.
        size_t size = std::min(capacity, next.size());
        std::copy(next.begin(), next.begin() + static_cast<long>(size), buffer);
        return size;
    }

    // Acknowledges the OACK and every DATA block it receives, keeping their bytes, up to and
    // including block `lastAck`.
    void ackEverything(uint32_t lastAck = UINT32_MAX) {
        // The callback keeps a pointer to this client, so the client must stay at the same address
        // while the callback, or a copy of it, can run.
        onPacket = [this, lastAck](const Packet& packet) {
            if (opcode(packet) == tftp::kOptionAck) {
                queued.push_back(ack(0));
            } else if (opcode(packet) == tftp::kData && acked < lastAck) {
                // The count is 32 bits wide while block numbers are 16, so the comparison wraps
                // with them: after 65535 blocks the next one expected is number 0.
                if (blockOf(packet) == static_cast<uint16_t>(acked + 1)) {
                    received.insert(received.end(), packet.begin() + 4, packet.end());
                    ++acked;
                }
                // A duplicate or out-of-order block adds no bytes and repeats the last
                // acknowledgement. Once acked reaches lastAck this branch is no longer entered, so
                // the client falls silent, even for resent blocks.
                queued.push_back(ack(static_cast<uint16_t>(acked)));
            }
        };
    }
    std::string received;
    uint32_t acked = 0;

    size_t countOf(uint16_t op) const {
        size_t n = 0;
        for (const Packet& packet : sent) {
            n += opcode(packet) == op;
        }
        return n;
    }
};

TftpOptions options(uint32_t blockSize, bool tsize = true, uint32_t window = 0) {
    TftpOptions result;
    result.tsizeRequested = tsize;
    // 512 is TFTP's block size without negotiation, so it is not marked as requested. With the
    // default arguments tsize still is, which is why options(512) leads to an OACK.
    result.blksizeRequested = blockSize != 512;
    result.blockSize = blockSize;
    if (window > 0) {
        result.windowsizeRequested = true;
        result.windowSize = window;
    }
    return result;
}

TEST(TftpTransfer, SendsThePowerbootImageInBlocksAfterTheOack) {
    test::LogCapture log;
    std::string payload = test::payloadOfSize(test::kPowerbootSize);
    ScriptedClient client;
    client.ackEverything();
    TftpTransfer transfer(client, options(1468), reinterpret_cast<const uint8_t*>(payload.data()),
                          static_cast<uint32_t>(payload.size()));
    ASSERT_TRUE(transfer.run());
    ASSERT_FALSE(client.sent.empty());
    EXPECT_EQ(opcode(client.sent[0]), tftp::kOptionAck);
    // At 1468 bytes a block, 7871824 bytes make 5362 full blocks (7871416 bytes) and one of 408. A
    // full packet is 1472 bytes because of the four-byte header.
    EXPECT_EQ(client.countOf(tftp::kData), 5363u);
    size_t full = 0;
    for (const Packet& packet : client.sent) {
        full += opcode(packet) == tftp::kData && packet.size() == 1472;
    }
    EXPECT_EQ(full, 5362u);
    EXPECT_EQ(client.sent.back().size(), 4u + 408u);
    // Comparing inside EXPECT_TRUE keeps a failure from printing both payloads of several
    // megabytes.
    EXPECT_TRUE(client.received == payload);
    EXPECT_TRUE(log.contains("sendFile 7871824"));
}

TEST(TftpTransfer, AWholeMultipleOfTheBlockSizeEndsWithAnEmptyBlock) {
    std::string payload = test::payloadOfSize(1024);
    ScriptedClient client;
    client.ackEverything();
    TftpTransfer transfer(client, options(512), reinterpret_cast<const uint8_t*>(payload.data()),
                          1024);
    ASSERT_TRUE(transfer.run());
    // 1024 bytes fill blocks 1 and 2 exactly. A TFTP receiver knows the end only by a block
    // shorter than the block size, so block 3 must follow with nothing but its header.
    ASSERT_EQ(client.countOf(tftp::kData), 3u);
    EXPECT_EQ(client.sent.back().size(), 4u);
    EXPECT_EQ(blockOf(client.sent.back()), 3);
    EXPECT_TRUE(client.received == payload);
}

TEST(TftpTransfer, WithoutOptionsDataOneGoesOutAtOnce) {
    std::string payload = test::payloadOfSize(700);
    ScriptedClient client;
    client.ackEverything();
    TftpTransfer transfer(client, TftpOptions{}, reinterpret_cast<const uint8_t*>(payload.data()),
                          700);
    ASSERT_TRUE(transfer.run());
    // With nothing requested there is nothing to confirm, so the first packet is DATA 1 and the
    // client has no ACK 0 to send.
    EXPECT_EQ(client.countOf(tftp::kOptionAck), 0u);
    EXPECT_EQ(opcode(client.sent[0]), tftp::kData);
    EXPECT_EQ(blockOf(client.sent[0]), 1);
    EXPECT_TRUE(client.received == payload);
}

TEST(TftpTransfer, ARepeatedAckResendsTheBlockAfterIt) {
    std::string payload = test::payloadOfSize(2000);
    ScriptedClient client;
    bool repeated = false;
    client.onPacket = [&](const Packet& packet) {
        if (opcode(packet) == tftp::kOptionAck) {
            client.queued.push_back(ack(0));
        } else if (blockOf(packet) == 1 && !repeated) {
            // The OACK went out only once, so this second ACK 0 cannot belong to a resent copy. It
            // has to be read as a request for block 1.
            repeated = true;
            client.queued.push_back(ack(0));  // as if DATA 1 was lost and ACK 0 resent
        } else {
            client.queued.push_back(ack(blockOf(packet)));
        }
    };
    TftpTransfer transfer(client, options(512), reinterpret_cast<const uint8_t*>(payload.data()),
                          2000);
    ASSERT_TRUE(transfer.run());
    std::vector<uint16_t> dataBlocks;
    for (const Packet& packet : client.sent) {
        if (opcode(packet) == tftp::kData) {
            dataBlocks.push_back(blockOf(packet));
        }
    }
    // 2000 bytes are three blocks of 512 and one of 464. Only block 1 appears twice; the repeat
    // must not carry over to the blocks after it.
    EXPECT_EQ(dataBlocks, (std::vector<uint16_t>{1, 1, 2, 3, 4}));
}

// A client that answers a packet only after the server sent it again acknowledges both copies, as
// curl and tftp-hpa do. The second acknowledgement is the copy's, not a request to resend: taken
// as one, every later block would go out twice (the sorcerer's apprentice), and each further late
// answer would add another copy of every block.
TEST(TftpTransfer, TheAcknowledgementOfAResentPacketsCopySendsNothingMore) {
    struct Case {
        const char* late;
        uint16_t opcode;
        uint16_t block;
    };
    const Case cases[] = {
        {"OACK", tftp::kOptionAck, 0},
        {"DATA 2", tftp::kData, 2},
        {"DATA 7", tftp::kData, 7},
    };
    for (const Case& c : cases) {
        std::string payload = test::payloadOfSize(10 * 512 + 100);  // 11 blocks
        ScriptedClient client;
        client.ackEverything();
        // Takes a copy of the normal behaviour before onPacket is replaced, so the new callback
        // can delegate to it without calling itself.
        std::function<void(const Packet&)> acknowledge = client.onPacket;
        int copies = 0;
        client.onPacket = [&](const Packet& packet) {
            bool late = opcode(packet) == c.opcode &&
                        (c.opcode != tftp::kData || blockOf(packet) == c.block);
            if (!late) {
                acknowledge(packet);
            } else if (++copies == 2) {
                acknowledge(packet);  // the first copy, answered late
                acknowledge(packet);  // the resent copy
            }
        };
        TftpTransfer transfer(client, options(512),
                              reinterpret_cast<const uint8_t*>(payload.data()),
                              static_cast<uint32_t>(payload.size()));
        ASSERT_TRUE(transfer.run()) << c.late;
        EXPECT_TRUE(client.received == payload) << c.late;
        // One resend of the late packet, and every other block once.
        EXPECT_EQ(client.sent.size(), 1u + 11u + 1u) << c.late;
    }
}

TEST(TftpTransfer, NoAnswerToTheOackEndsAfterFiftySends) {
    test::LogCapture log;
    ScriptedClient client;
    std::string payload = test::payloadOfSize(100);
    TftpTransfer transfer(client, options(1468), reinterpret_cast<const uint8_t*>(payload.data()),
                          100);
    EXPECT_FALSE(transfer.run());
    // The first send counts towards the fifty. No callback is set, so each OACK is followed by a
    // time-out.
    EXPECT_EQ(client.sent.size(), 50u);
    EXPECT_EQ(client.countOf(tftp::kOptionAck), 50u);
    EXPECT_TRUE(log.contains("TFTP timeout"));
}

TEST(TftpTransfer, AClientThatStopsAcknowledgingGetsTenWaits) {
    test::LogCapture log;
    ScriptedClient client;
    // 5000 bytes need ten blocks, so the silence after ACK 2 falls in the middle of the file. The
    // limit for an unanswered DATA block is ten sends, not the fifty of the OACK.
    client.ackEverything(2);
    std::string payload = test::payloadOfSize(5000);
    TftpTransfer transfer(client, options(512), reinterpret_cast<const uint8_t*>(payload.data()),
                          5000);
    EXPECT_FALSE(transfer.run());
    // DATA 3 goes out once after ACK 2, then once more for each of nine time-outs.
    size_t third = 0;
    for (const Packet& packet : client.sent) {
        third += opcode(packet) == tftp::kData && blockOf(packet) == 3;
    }
    EXPECT_EQ(third, 10u);
    EXPECT_TRUE(log.contains("TFTP timeout"));
}

TEST(TftpTransfer, AnErrorFromTheClientDoesNotEndTheTransfer) {
    ScriptedClient client;
    bool errored = false;
    std::string payload = test::payloadOfSize(600);
    client.onPacket = [&](const Packet& packet) {
        if (opcode(packet) == tftp::kOptionAck) {
            // An ERROR packet: opcode 5, code 0, the message "x" and its terminating zero. It is
            // queued ahead of ACK 0, so the server has to read past it to find the
            // acknowledgement.
            client.queued.push_back({0, 5, 0, 0, 'x', 0});
            errored = true;
            client.queued.push_back(ack(0));
        } else {
            client.queued.push_back(ack(blockOf(packet)));
        }
    };
    TftpTransfer transfer(client, options(512), reinterpret_cast<const uint8_t*>(payload.data()),
                          600);
    EXPECT_TRUE(transfer.run());
    EXPECT_TRUE(errored);
    EXPECT_EQ(client.countOf(tftp::kData), 2u);
}

TEST(TftpTransfer, AWindowSendsSeveralBlocksPerAck) {
    std::string payload = test::payloadOfSize(10 * 512 + 100);  // 11 blocks
    ScriptedClient client;
    std::vector<size_t> burst;
    size_t sinceAck = 0;
    client.onPacket = [&](const Packet& packet) {
        if (opcode(packet) == tftp::kOptionAck) {
            client.queued.push_back(ack(0));
            return;
        }
        ++sinceAck;
        // Bytes are appended without checking the block number, so a block sent twice would spoil
        // the final comparison as well as the burst counts.
        client.received.insert(client.received.end(), packet.begin() + 4, packet.end());
        uint16_t block = blockOf(packet);
        // Acknowledges blocks 4 and 8 as ends of a window, and block 11 because its 104 bytes are
        // fewer than the 516 of a full packet. That gives bursts of 4, 4 and 3.
        if (block % 4 == 0 || packet.size() < 516) {
            burst.push_back(sinceAck);
            sinceAck = 0;
            client.queued.push_back(ack(block));
        }
    };
    TftpTransfer transfer(client, options(512, false, 4),
                          reinterpret_cast<const uint8_t*>(payload.data()),
                          static_cast<uint32_t>(payload.size()));
    ASSERT_TRUE(transfer.run());
    EXPECT_EQ(burst, (std::vector<size_t>{4, 4, 3}));
    EXPECT_TRUE(client.received == payload);
}

TEST(TftpTransfer, AWindowResumesAfterTheLastBlockAcknowledged) {
    std::string payload = test::payloadOfSize(8 * 512 + 1);  // 9 blocks
    ScriptedClient client;
    std::vector<uint16_t> blocks;
    bool lost = false;
    uint16_t inOrder = 0;
    int sinceAck = 0;
    // As RFC 7440 clients do: acknowledge a whole window, the last block, or, on a gap, the last
    // block received in order.
    client.onPacket = [&](const Packet& packet) {
        if (opcode(packet) == tftp::kOptionAck) {
            client.queued.push_back(ack(0));
            return;
        }
        uint16_t block = blockOf(packet);
        // Noted before the simulated loss, so the list holds what the server sent and not what the
        // client accepted.
        blocks.push_back(block);
        if (block == 3 && !lost) {
            lost = true;
            return;
        }
        if (block != inOrder + 1) {
            client.queued.push_back(ack(inOrder));
            // The window restarts after the acknowledged block, so the count must restart too.
            // Otherwise blocks 1 and 2 would still count and the next acknowledgement would come
            // at block 4 instead of 6.
            sinceAck = 0;
            return;
        }
        inOrder = block;
        if (++sinceAck == 4 || packet.size() < 516) {
            client.queued.push_back(ack(block));
            sinceAck = 0;
        }
    };
    TftpTransfer transfer(client, options(512, false, 4),
                          reinterpret_cast<const uint8_t*>(payload.data()),
                          static_cast<uint32_t>(payload.size()));
    ASSERT_TRUE(transfer.run());
    // Block 3 is dropped, so block 4 shows a gap and draws ACK 2. The server goes back to 3 and
    // sends 3 to 6, which ACK 6 confirms as a full window, then 7 to 9, where the one-byte block 9
    // ends the transfer.
    EXPECT_EQ(blocks, (std::vector<uint16_t>{1, 2, 3, 4, 3, 4, 5, 6, 7, 8, 9}));
}

// A windowed client that acknowledges a whole window, the last block, or on a gap the last block
// in order, and also answers every duplicate block it receives with its last block in order; or
// one whose acknowledgement reaches the server in many copies. Either way one repeated
// acknowledgement brings one window again, not one per copy: DATA sent stays within a small
// multiple of the blocks.
TEST(TftpTransfer, RepeatedAcknowledgementsBringAWindowOnceNotOncePerCopy) {
    struct Case {
        const char* name;
        uint32_t window;
        bool ackDuplicates;  // answer every duplicate block
        int copies;          // copies of each acknowledgement of block 12 that reach the server
    };
    const Case cases[] = {
        {"duplicates acknowledged, window 4", 4, true, 1},
        {"duplicates acknowledged, window 32", 32, true, 1},
        {"one acknowledgement in 10000 copies, window 4", 4, false, 10000},
        {"one acknowledgement in 10000 copies, window 32", 32, false, 10000},
    };
    for (const Case& c : cases) {
        const uint32_t blocks = 64;
        std::string payload = test::payloadOfSize((blocks - 1) * 512 + 100);
        ScriptedClient client;
        uint16_t inOrder = 0;
        uint32_t sinceAck = 0;
        bool lost = false;
        auto acknowledge = [&](uint16_t block) {
            // The first acknowledgement of block 16 is lost on the way.
            if (c.ackDuplicates && block == 16 && !lost) {
                lost = true;
                return;
            }
            for (int i = 0; i < (block == 12 ? c.copies : 1); ++i) {
                client.queued.push_back(ack(block));
            }
        };
        client.onPacket = [&](const Packet& packet) {
            if (opcode(packet) == tftp::kOptionAck) {
                client.queued.push_back(ack(0));
                return;
            }
            if (opcode(packet) != tftp::kData) {
                return;
            }
            uint16_t block = blockOf(packet);
            if (block != static_cast<uint16_t>(inOrder + 1)) {
                if (c.ackDuplicates || block > inOrder) {
                    acknowledge(inOrder);
                    sinceAck = 0;
                }
                return;
            }
            inOrder = block;
            client.received.insert(client.received.end(), packet.begin() + 4, packet.end());
            if (++sinceAck == c.window || packet.size() < 516) {
                acknowledge(block);
                sinceAck = 0;
            }
        };
        TftpTransfer transfer(client, options(512, false, c.window),
                              reinterpret_cast<const uint8_t*>(payload.data()),
                              static_cast<uint32_t>(payload.size()));
        ASSERT_TRUE(transfer.run()) << c.name;
        EXPECT_TRUE(client.received == payload) << c.name;
        EXPECT_LE(client.countOf(tftp::kData), 3 * blocks + 2 * c.window) << c.name;
    }
}

// A windowed client that loses 2 % of its acknowledgements on the way, as a lossy link does: it
// acknowledges each window's last block, and again when that block comes a second time. Every
// lost acknowledgement costs one time-out and one window, and the transfer completes.
TEST(TftpTransfer, AWindowedClientLosingTwoPercentOfItsAcknowledgementsCompletes) {
    const uint32_t window = 8;
    std::string payload = test::payloadOfSize(8 * 1024 * 1024);
    ScriptedClient client;
    std::mt19937 random(23);
    uint16_t inOrder = 0;
    size_t lost = 0;
    auto acknowledge = [&](uint16_t block) {
        if (random() % 50 == 0) {
            ++lost;
            return;
        }
        client.queued.push_back(ack(block));
    };
    client.onPacket = [&](const Packet& packet) {
        if (opcode(packet) == tftp::kOptionAck) {
            acknowledge(0);
            return;
        }
        uint16_t block = blockOf(packet);
        bool last = packet.size() < 4 + 1468;
        if (block == static_cast<uint16_t>(inOrder + 1)) {
            inOrder = block;
            client.received.insert(client.received.end(), packet.begin() + 4, packet.end());
        } else if (block != inOrder) {
            return;
        }
        if (block % window == 0 || last) {
            acknowledge(inOrder);
        }
    };
    TftpTransfer transfer(client, options(1468, true, window),
                          reinterpret_cast<const uint8_t*>(payload.data()),
                          static_cast<uint32_t>(payload.size()));
    ASSERT_TRUE(transfer.run());
    EXPECT_TRUE(client.received == payload);
    EXPECT_GT(lost, 0u);
    const size_t blocks = payload.size() / 1468 + 1;
    EXPECT_LE(client.countOf(tftp::kData), blocks + (lost + 1) * window);
}

// A transfer ended before its last block tells its client with an ERROR packet, once.
TEST(TftpTransfer, AnEndedTransferSendsItsClientAnError) {
    std::string payload = test::payloadOfSize(5000);
    ScriptedClient client;
    TftpTransfer transfer(client, options(512), reinterpret_cast<const uint8_t*>(payload.data()),
                          5000);
    transfer.start();
    transfer.end("server stopping");
    transfer.end("again");
    transfer.onWaitOver();
    EXPECT_EQ(transfer.state(), TftpTransfer::State::Ended);
    ASSERT_EQ(client.sent.size(), 2u);
    const char expected[] = "\0\5\0\0server stopping";
    EXPECT_EQ(client.sent[1], Packet(expected, expected + sizeof expected));
}

}  // namespace
}  // namespace vantrell
