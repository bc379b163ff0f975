/*
 * Exercises the steps a BOOTP request goes through: its header is checked, the options are walked
 * for vendor class and architecture, and a reply is written over the request in the same buffer.
 * Requests come from the BootpRequest builder, whose bytes some tests alter directly to make
 * malformed ones. The boundary they share is offset 240, where the magic cookie ends and the
 * options start.
 */
#include "netboot/BootpMessage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/LogCapture.h"
#include "support/NetbootFixtures.h"

namespace vantrell {
namespace {

using test::BootpRequest;
using test::ipv4;

TEST(BootpRequestHeader, AcceptsOnlyPlainEthernetRequests) {
    struct Case {
        const char* what;
        size_t offset;
        uint8_t value;
        bool valid;
    };
    // Each row sets one byte of a good request, so a failure names one field. The client address
    // is probed at both ends, offsets 12 and 15, since a check of its first byte alone would miss
    // the second case.
    const Case cases[] = {
        {"as built", 0, 1, true},        {"a reply", 0, 2, false},
        {"not Ethernet", 1, 6, false},   {"a 16-byte address", 2, 16, false},
        {"one hop", 3, 1, false},        {"a client address", 12, 10, false},
        {"its last byte", 15, 1, false}, {"a gateway address", 24, 10, true},
    };
    for (const Case& c : cases) {
        BootpRequest request;
        request.bytes[c.offset] = c.value;
        EXPECT_EQ(isValidBootpRequest(request.bytes.data(), request.bytes.size()), c.valid)
            << c.what;
    }
    BootpRequest shortRequest;
    EXPECT_FALSE(isValidBootpRequest(shortRequest.bytes.data(), 239));
    EXPECT_TRUE(isValidBootpRequest(shortRequest.bytes.data(), 240));
}

TEST(BootpOptionWalk, ReadsVendorClassAndArchitecture) {
    test::LogCapture log;
    BootpRequest request;
    // A pad has no length byte. Reading one would take the 12 that follows as a length and skip
    // real options.
    request.bytes.push_back(0);  // pad
    request.option(12, "host")
        .vendorClass("PXEClient:Arch:00007:UNDI:003016")
        .architecture(7)
        .end();
    BootpOptions options = walkBootpOptions(request.bytes.data(), request.bytes.size());
    EXPECT_TRUE(options.hasVendorClass);
    // The walk reports 125 although architecture 7 stands beside it; turning the pair into 143 is
    // the work of applyClientArchitecture.
    EXPECT_EQ(options.vendorClassImage, 125);
    EXPECT_EQ(options.architecture, 7u);
    EXPECT_TRUE(log.contains("client system arch: 7"));
}

TEST(BootpOptionWalk, StopsAtTheEndOptionAndAtATruncatedOption) {
    struct Case {
        const char* what;
        BootpRequest request;
        bool vendorClass;
        int image;
    };
    std::vector<Case> cases;
    cases.push_back(
        {"after the end option", BootpRequest().end().vendorClass("Powerboot"), false, -1});
    {
        BootpRequest truncated;
        truncated.vendorClass("Powerboot");
        truncated.bytes.resize(truncated.bytes.size() - 1);  // the data runs past the end
        cases.push_back({"truncated data", truncated, false, -1});
    }
    {
        BootpRequest lengthOnly;
        lengthOnly.bytes.push_back(60);  // a code without its length byte
        cases.push_back({"no length byte", lengthOnly, false, -1});
    }
    cases.push_back({"a later class wins",
                     BootpRequest().vendorClass("Powerboot").vendorClass("Mips_boot"), true, 131});
    // The flag and the image part ways here: the later class replaces 129 with -1 but was still
    // sent, so -1 alone doesn't mean that option 60 was absent.
    cases.push_back({"a later unknown class wins",
                     BootpRequest().vendorClass("Powerboot").vendorClass("foo"), true, -1});
    cases.push_back({"no end option", BootpRequest().vendorClass("Powerboot"), true, 129});
    for (const Case& c : cases) {
        BootpOptions options = walkBootpOptions(c.request.bytes.data(), c.request.bytes.size());
        EXPECT_EQ(options.hasVendorClass, c.vendorClass) << c.what;
        EXPECT_EQ(options.vendorClassImage, c.image) << c.what;
    }
}

TEST(BootpOptionWalk, IgnoresAnArchitectureOptionTooShortForAValue) {
    BootpRequest request;
    // One byte can't hold the two-byte value, yet its length still moves the walk on to option 60.
    // The 0 left in architecture is a default, which hasArchitecture tells from a real 0.
    request.option(93, std::string(1, '\x07')).vendorClass("PXEClient");
    BootpOptions options = walkBootpOptions(request.bytes.data(), request.bytes.size());
    EXPECT_FALSE(options.hasArchitecture);
    EXPECT_EQ(options.architecture, 0u);
    EXPECT_EQ(options.vendorClassImage, 125);
}

// Puts the request at the start of a full-size buffer, as buildBootpReply edits in place and
// leaves most header fields as it finds them. The request must be no longer than kBufferSize.
std::vector<uint8_t> replyBuffer(const BootpRequest& request) {
    std::vector<uint8_t> buffer(bootp::kBufferSize, 0);
    std::memcpy(buffer.data(), request.bytes.data(), request.bytes.size());
    return buffer;
}

TEST(BootpReply, APlainReplyIs241BytesWithOnlyTheEndOption) {
    BootpRequest request;
    request.vendorClass("Powerboot").end();
    std::vector<uint8_t> buffer = replyBuffer(request);
    BootpReplyFields fields;
    fields.clientAddress = ipv4("192.168.88.20");
    fields.serverAddress = ipv4("192.168.88.10");
    fields.netmask = ipv4("255.255.255.0");
    ASSERT_EQ(buildBootpReply(buffer.data(), fields), 241u);
    EXPECT_EQ(buffer[0], 2);
    uint32_t yiaddr, siaddr;
    std::memcpy(&yiaddr, &buffer[16], 4);
    std::memcpy(&siaddr, &buffer[20], 4);
    EXPECT_EQ(yiaddr, fields.clientAddress);
    EXPECT_EQ(siaddr, fields.serverAddress);
    EXPECT_EQ(buffer[240], 255);
    // Everything else goes back as it came: header, xid, chaddr, sname, file, magic cookie.
    for (size_t i = 1; i < 240; ++i) {
        if (i >= 16 && i < 24) {
            continue;
        }
        EXPECT_EQ(buffer[i], request.bytes[i]) << "offset " << i;
    }
}

TEST(BootpReply, APxeReplyIs251BytesWithFileSizeAndMask) {
    BootpRequest request;
    request.vendorClass("PXEClient:Arch:00007:UNDI:003016").architecture(7).end();
    std::vector<uint8_t> buffer = replyBuffer(request);
    BootpReplyFields fields;
    fields.clientAddress = ipv4("192.168.88.20");
    fields.serverAddress = ipv4("192.168.88.10");
    fields.netmask = ipv4("255.255.255.0");
    fields.pxe = true;
    fields.bootFileName = "/image";
    fields.imageSize = test::kUefiSize;
    ASSERT_EQ(buildBootpReply(buffer.data(), fields), 251u);
    EXPECT_STREQ(reinterpret_cast<const char*>(&buffer[108]), "/image");
    // Starts at the terminator of the six-character name and runs to the end of the 128-byte file
    // field, offset 235.
    for (size_t i = 108 + 6; i < 236; ++i) {
        EXPECT_EQ(buffer[i], 0) << "file byte " << i;
    }
    // Option 13 holds 5826784 / 512 = 11380, plus one, high byte first: 0x2C75. With 4 bytes for
    // it, 6 for the mask in option 1 and 1 for the end, 240 grows to 251.
    const uint8_t options[] = {13, 2, 0x2C, 0x75, 1, 4, 255, 255, 255, 0, 255};
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 240, buffer.begin() + 251),
              std::vector<uint8_t>(std::begin(options), std::end(options)));
    EXPECT_EQ((0x2C << 8) | 0x75, 11381);
    EXPECT_EQ(buffer[236], 99);  // the magic cookie stays
}

TEST(BootpReply, BootFileSizeCountsBlocksPlusOneWithinSixteenBits) {
    EXPECT_EQ(bootFileSizeBlocks(0), 1);
    EXPECT_EQ(bootFileSizeBlocks(511), 1);
    EXPECT_EQ(bootFileSizeBlocks(512), 2);
    EXPECT_EQ(bootFileSizeBlocks(5826784), 11381);
    // Past 32 MiB the field holds its largest value rather than wrapping to a small one.
    EXPECT_EQ(bootFileSizeBlocks(65535u * 512), 65535);
    // Cut to sixteen bits, the 65536 of the line above would read 0, and the 204801 of these 100
    // MiB would read 8193.
    EXPECT_EQ(bootFileSizeBlocks(100u << 20), 65535);
}

TEST(BootpReply, ClientMacPrintsInUpperCaseHex) {
    BootpRequest request(0xAB);
    EXPECT_EQ(hardwareAddressText(bootpClientMac(request.bytes.data())), "02:00:5E:10:20:AB");
}

}  // namespace
}  // namespace vantrell
