#include "netboot/BootpResponder.h"

#include <gtest/gtest.h>

#include "netboot/HostInterfaces.h"
#include "support/LogCapture.h"
#include "support/NetbootFixtures.h"

namespace vantrell {
namespace {

using test::BootpRequest;
using test::ipv4;

// A responder on a host with no interfaces, bound to a free port: these tests feed it requests
// and never send.
class BootpResponderTest : public ::testing::Test {
protected:
    BootpResponderTest() {
        m_responder =
            std::make_unique<BootpResponder>("/image", ipv4("192.168.88.20"), m_store.images(), 0,
                                             nullptr, [] { return std::vector<InterfaceEntry>{}; });
    }

    bool handle(BootpRequest request) {
        return m_responder->handleRequest(request.bytes.data(), request.bytes.size());
    }
    int image() const { return m_responder->currentImage(); }

    test::TestStore m_store;
    std::unique_ptr<BootpResponder> m_responder;
};

constexpr uint8_t kM = 0x01;
constexpr uint8_t kOther = 0x02;

TEST_F(BootpResponderTest, RemembersTheClientWhoseClassMatched) {
    test::LogCapture log;
    EXPECT_EQ(image(), -1);
    ASSERT_TRUE(handle(BootpRequest(kM).vendorClass("Powerboot").end()));
    EXPECT_EQ(image(), 129);
    EXPECT_TRUE(log.contains("client: 02:00:5E:10:20:01"));

    // The same client without option 60 keeps its image; anyone else is refused.
    EXPECT_TRUE(handle(BootpRequest(kM).end()));
    EXPECT_EQ(image(), 129);
    EXPECT_FALSE(handle(BootpRequest(kOther).end()));
    EXPECT_EQ(image(), 129);

    // A new matching client takes over, and the former one is refused from then on.
    EXPECT_TRUE(handle(BootpRequest(kOther).vendorClass("Mips_boot")));
    EXPECT_EQ(image(), 131);
    EXPECT_FALSE(handle(BootpRequest(kM).end()));
}

TEST_F(BootpResponderTest, RefusesBadHeadersEvenFromTheKnownClient) {
    ASSERT_TRUE(handle(BootpRequest(kM).vendorClass("Powerboot")));
    BootpRequest withAddress(kM);
    withAddress.bytes[12] = 10;
    withAddress.bytes[15] = 1;
    EXPECT_FALSE(handle(withAddress));
    BootpRequest relayed(kM);
    relayed.bytes[3] = 1;
    EXPECT_FALSE(handle(relayed.vendorClass("Powerboot")));
    EXPECT_EQ(image(), 129);
}

TEST_F(BootpResponderTest, ArchitectureTurnsTheRememberedPxeImageIntoUefi) {
    m_store.add(125, 1000);
    m_store.add(143, 2000);
    ASSERT_TRUE(handle(BootpRequest(kM).vendorClass("PXEClient")));
    EXPECT_EQ(image(), 125);
    ASSERT_TRUE(handle(BootpRequest(kM).architecture(9)));
    EXPECT_EQ(image(), 143);
}

TEST_F(BootpResponderTest, AnUnknownClassFromTheKnownClientLeavesNoImage) {
    ASSERT_TRUE(handle(BootpRequest(kM).vendorClass("Powerboot")));
    EXPECT_TRUE(handle(BootpRequest(kM).vendorClass("foo")));
    EXPECT_EQ(image(), -1);
}

TEST_F(BootpResponderTest, AStrangersRefusedRequestChangesNothing) {
    m_store.add(125, 1000);
    m_store.add(143, 2000);
    ASSERT_TRUE(handle(BootpRequest(kM).vendorClass("PXEClient")));
    EXPECT_FALSE(handle(BootpRequest(kOther).vendorClass("foo")));
    EXPECT_FALSE(handle(BootpRequest(kOther).architecture(7)));
    EXPECT_TRUE(handle(BootpRequest(kM)));
    EXPECT_EQ(image(), 125);
}

TEST_F(BootpResponderTest, APxeClientWithoutItsEntryIsRefused) {
    test::LogCapture log;
    // Only the UEFI image is in the store: a BIOS client has nothing to boot.
    m_store.add(143, 2000);
    EXPECT_FALSE(handle(BootpRequest(kM).vendorClass("PXEClient:Arch:00000:UNDI:002001")));
    EXPECT_TRUE(log.contains("ResourceID=125"));
    EXPECT_EQ(image(), -1);
    EXPECT_TRUE(
        handle(BootpRequest(kM).vendorClass("PXEClient:Arch:00007:UNDI:003010").architecture(7)));
    EXPECT_EQ(image(), 143);
}

TEST_F(BootpResponderTest, WithNoInterfaceInTheSubnetTheSocketTakesAnyAddress) {
    EXPECT_EQ(m_responder->boundAddress(), 0u);
    EXPECT_TRUE(m_responder->socket().isOpen());
}

// With a range of addresses each matching client holds a lease (an address) of its own, until
// every lease is taken: a new client then takes the lease used longest ago.
TEST_F(BootpResponderTest, WithARangeEachClientKeepsALeaseOfItsOwn) {
    m_responder->setLeaseCount(3);
    struct Step {
        uint8_t mac;
        const char* vendorClass;  // null: no option 60
        bool accepted;
        uint32_t lease;
        int image;
    };
    const Step steps[] = {
        {1, "Powerboot", true, 0, 129}, {2, "ARM64__boot", true, 1, 139},
        {1, nullptr, true, 0, 129},     {3, "Mips_boot", true, 2, 131},
        {2, nullptr, true, 1, 139},     {2, "foo-class", true, 1, -1},
        {4, "Powerboot", true, 0, 129}, {1, nullptr, false, 0, 0},
        {3, "tile_boot", true, 2, 136}, {9, nullptr, false, 0, 0},
    };
    int n = 0;
    for (const Step& step : steps) {
        BootpRequest request(step.mac);
        if (step.vendorClass != nullptr) {
            request.vendorClass(step.vendorClass);
        }
        ++n;
        ASSERT_EQ(handle(request.end()), step.accepted) << "step " << n;
        if (step.accepted) {
            EXPECT_EQ(m_responder->lease(), step.lease) << "step " << n;
            EXPECT_EQ(image(), step.image) << "step " << n;
            EXPECT_EQ(m_responder->clientMac()[5], step.mac) << "step " << n;
        }
    }
    // Back to one address: the first lease is all that is left.
    m_responder->setLeaseCount(1);
    EXPECT_TRUE(handle(BootpRequest(4).end()));
    EXPECT_EQ(m_responder->lease(), 0u);
    EXPECT_FALSE(handle(BootpRequest(3).end()));
}

}  // namespace
}  // namespace vantrell
