/*
 * Checks the TFTP packet functions on plain byte buffers, with no socket involved. Requests are
 * assembled byte by byte, parsed, and the parsed request is passed to option negotiation. The
 * negotiated options then feed the option acknowledgement, whose bytes are compared in full. Block
 * counting and DATA packets are checked apart from that path, with sizes chosen around the block
 * boundary. The tests share only the stateless helpers, so they can run in any order.
 */
#include "netboot/TftpPacket.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/LogCapture.h"

namespace vantrell {
namespace {

// Starts with opcode 1 in network order and puts a zero byte after each string. With `terminated`
// false only the last string loses its zero; the earlier ones still need theirs as separators.
std::vector<uint8_t> readRequest(const std::vector<std::string>& strings, bool terminated = true) {
    std::vector<uint8_t> bytes = {0, 1};
    for (size_t i = 0; i < strings.size(); ++i) {
        bytes.insert(bytes.end(), strings[i].begin(), strings[i].end());
        if (terminated || i + 1 < strings.size()) {
            bytes.push_back(0);
        }
    }
    return bytes;
}

TftpOptions negotiate(const std::vector<std::string>& strings) {
    std::vector<uint8_t> bytes = readRequest(strings);
    return negotiateOptions(parseReadRequest(bytes.data(), bytes.size()));
}

// Takes the length explicitly because packets contain zero bytes, which would end a C string
// early.
std::string text(const uint8_t* bytes, size_t length) {
    return std::string(reinterpret_cast<const char*>(bytes), length);
}

TEST(TftpReadRequest, TakesNameModeAndOptionsBoundedByTheDatagram) {
    std::vector<uint8_t> bytes = readRequest({"/image", "octet", "tsize", "0", "blksize", "1468"});
    TftpReadRequest request = parseReadRequest(bytes.data(), bytes.size());
    EXPECT_EQ(request.fileName, "/image");
    EXPECT_EQ(request.mode, "octet");
    // Has to stop the test on failure, since the next lines index the second option.
    ASSERT_EQ(request.options.size(), 2u);
    EXPECT_EQ(request.options[1].first, "blksize");
    EXPECT_EQ(request.options[1].second, "1468");

    // Without its zero byte the last string runs to the end of the datagram.
    std::vector<uint8_t> cut = readRequest({"boot.bin"}, false);
    EXPECT_EQ(parseReadRequest(cut.data(), cut.size()).fileName, "boot.bin");
    EXPECT_EQ(parseReadRequest(cut.data(), cut.size()).mode, "");
}

TEST(TftpOptions, NegotiatesBlockSizeTransferSizeAndWindow) {
    struct Case {
        std::vector<std::string> request;
        // Whether each option was accepted and so is to be answered. The sizes below hold even
        // when it was not: 512 bytes and a window of 1 are the defaults.
        bool tsize, blksize, window;
        uint32_t blockSize, windowSize;
    };
    // Option names match in any case, and large values are lowered instead of refused: 65464
    // becomes 1468 and a window of 64 becomes 32. The twenty-digit value does not fit in 64 bits
    // and must still end at 1468. An unsupported option such as timeout must not hide the tsize
    // after it.
    const Case cases[] = {
        {{"f", "octet"}, false, false, false, 512, 1},
        {{"f", "octet", "tsize", "0"}, true, false, false, 512, 1},
        {{"f", "octet", "blksize", "1468", "tsize", "0"}, true, true, false, 1468, 1},
        {{"f", "octet", "BLKSIZE", "65464"}, false, true, false, 1468, 1},
        {{"f", "octet", "BlkSize", "1432"}, false, true, false, 1432, 1},
        {{"f", "octet", "blksize", "99999999999999999999"}, false, true, false, 1468, 1},
        {{"f", "octet", "blksize", "8"}, false, true, false, 8, 1},
        // Below RFC 2348's least value the option is ignored: 512 and no answer for it.
        {{"f", "octet", "blksize", "7"}, false, false, false, 512, 1},
        {{"f", "octet", "blksize", "0"}, false, false, false, 512, 1},
        {{"f", "octet", "blksize", "x"}, false, false, false, 512, 1},
        {{"f", "octet", "timeout", "6", "TSIZE", "0"}, true, false, false, 512, 1},
        {{"f", "octet", "windowsize", "8"}, false, false, true, 512, 8},
        {{"f", "octet", "windowsize", "64"}, false, false, true, 512, 32},
        {{"f", "octet", "windowsize", "0"}, false, false, false, 512, 1},
    };
    for (const Case& c : cases) {
        TftpOptions options = negotiate(c.request);
        // Labels a failure with the first option only. A row with any option needs both its name
        // and value, because index 3 is read once there are more than two strings.
        std::string what = c.request.size() > 2 ? c.request[2] + " " + c.request[3] : "none";
        EXPECT_EQ(options.tsizeRequested, c.tsize) << what;
        EXPECT_EQ(options.blksizeRequested, c.blksize) << what;
        EXPECT_EQ(options.windowsizeRequested, c.window) << what;
        EXPECT_EQ(options.blockSize, c.blockSize) << what;
        EXPECT_EQ(options.windowSize, c.windowSize) << what;
    }
}

TEST(TftpOptions, LogsTheBlockSizeItTakes) {
    // Must exist before the negotiation so that it sees the line logged there.
    test::LogCapture log;
    negotiate({"f", "octet", "blksize", "65464"});
    EXPECT_TRUE(log.contains("blksize 1468"));
}

TEST(TftpOptionAck, CarriesWhatWasAccepted) {
    uint8_t packet[tftp::kPacketSize];
    TftpOptions both = negotiate({"f", "octet", "blksize", "1468", "tsize", "0"});
    size_t length = buildOptionAck(packet, both, 7871824);
    // The answer puts tsize first although the request named blksize first. The literal is split
    // after each \0 that precedes a digit, as "\07" would be read as one octal escape. The length
    // counts the zeros: 2 + 6 + 8 + 8 + 5 = 29.
    EXPECT_EQ(text(packet, length), std::string("\0\6tsize\0"
                                                "7871824\0blksize\0"
                                                "1468\0",
                                                29));

    // "tsize" of an empty payload is left out; with nothing else the OACK is the bare opcode.
    TftpOptions tsizeOnly = negotiate({"f", "octet", "tsize", "0"});
    length = buildOptionAck(packet, tsizeOnly, 0);
    EXPECT_EQ(text(packet, length), std::string("\0\6", 2));

    TftpOptions window = negotiate({"f", "octet", "windowsize", "40"});
    length = buildOptionAck(packet, window, 10);
    EXPECT_EQ(text(packet, length), std::string("\0\6windowsize\0"
                                                "32\0",
                                                16));
}

TEST(TftpBlocks, APayloadEndsWithAShortOrEmptyBlock) {
    EXPECT_EQ(blockCount(7871824, 1468), 5363u);  // 5,362 full blocks and one of 408 bytes
    EXPECT_EQ(blockCount(1024, 512), 3u);         // two full blocks and an empty one
    EXPECT_EQ(blockCount(0, 512), 1u);
    EXPECT_EQ(blockCount(511, 512), 1u);

    std::vector<uint8_t> payload(1024);
    for (size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<uint8_t>(i * 7);
    }
    uint8_t packet[tftp::kPacketSize];
    // Block numbers start at 1, so block 2 begins at offset 512: 4 header bytes and 512 of data.
    EXPECT_EQ(buildDataPacket(packet, payload.data(), 1024, 512, 2), 516u);
    EXPECT_EQ(packet[1], 3);
    EXPECT_EQ(packet[3], 2);
    EXPECT_EQ(packet[4], payload[512]);
    // Block 3 would begin at 1024, the very end of the payload, so only the header remains.
    EXPECT_EQ(buildDataPacket(packet, payload.data(), 1024, 512, 3), 4u);
    EXPECT_EQ(buildDataPacket(packet, payload.data(), 1000, 512, 2), 4u + 488u);
    // Block numbers wrap in their 16 wire bits.
    EXPECT_EQ(buildDataPacket(packet, payload.data(), 0, 512, 65537), 4u);
    // 65537 - 65536 leaves 1 on the wire.
    EXPECT_EQ(readNetwork16(packet + 2), 1);
}

}  // namespace
}  // namespace vantrell
