#include "netboot/BootpResponder.h"

#include <gtest/gtest.h>

#include <map>

#include "runtime/HostInterfaces.h"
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
// every lease is taken: a new client then takes the lease used longest ago, once that lease's
// hold time is over.
TEST_F(BootpResponderTest, WithARangeEachClientKeepsALeaseOfItsOwn) {
    ManualClock clock;
    m_responder->useClock(clock);
    m_responder->setLeaseCount(3);
    struct Step {
        uint64_t afterMs;  // the clock moves on by this much first
        uint8_t mac;
        const char* vendorClass;  // null: no option 60
        bool accepted;
        uint32_t lease;
        int image;
    };
    const uint64_t hold = BootpResponder::kHoldMs;
    const Step steps[] = {
        {0, 1, "Powerboot", true, 0, 129}, {0, 2, "ARM64__boot", true, 1, 139},
        {0, 1, nullptr, true, 0, 129},     {0, 3, "Mips_boot", true, 2, 131},
        {0, 2, nullptr, true, 1, 139},     {0, 2, "foo-class", true, 1, -1},
        {0, 4, "Powerboot", false, 0, 0},  {hold, 4, "Powerboot", true, 0, 129},
        {0, 1, nullptr, false, 0, 0},      {0, 3, "tile_boot", true, 2, 136},
        {0, 9, nullptr, false, 0, 0},
    };
    int n = 0;
    for (const Step& step : steps) {
        clock.advance(step.afterMs);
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
    // Back to one address: the first lease is all that is left, and a new client takes it over
    // at once, as with the single client address.
    m_responder->setLeaseCount(1);
    EXPECT_TRUE(handle(BootpRequest(4).end()));
    EXPECT_EQ(m_responder->lease(), 0u);
    EXPECT_FALSE(handle(BootpRequest(3).end()));
}

// A burst of routers, more than the range holds: each address goes to one router, and the rest
// are refused, as exhausted, until the hold time of the address used longest ago is over. A
// router that asks again keeps its own address all along.
TEST_F(BootpResponderTest, ABurstBeyondTheRangeNeverHandsOnAnAddressThatIsHeld) {
    ManualClock clock;
    m_responder->useClock(clock);
    m_responder->setLeaseCount(48);
    auto routerRequest = [](uint32_t router) {
        BootpRequest request(static_cast<uint8_t>(router));
        request.bytes[32] = static_cast<uint8_t>(router >> 8);
        return request;
    };
    std::map<uint32_t, uint32_t> holder;  // lease -> the router that got it
    int refused = 0;
    for (uint32_t router = 0; router < 300; ++router) {
        clock.advance(router % 7 == 0 ? 1 : 0);
        if (!handle(routerRequest(router).vendorClass("Powerboot").end())) {
            EXPECT_TRUE(m_responder->rangeExhausted()) << router;
            ++refused;
            continue;
        }
        EXPECT_FALSE(holder.contains(m_responder->lease())) << "router " << router;
        holder[m_responder->lease()] = router;
    }
    EXPECT_EQ(holder.size(), 48u);
    EXPECT_EQ(refused, 300 - 48);

    // The first router asks again and keeps its address; a refusal for a bad header is no
    // exhaustion.
    ASSERT_TRUE(handle(routerRequest(0).end()));
    EXPECT_EQ(m_responder->lease(), 0u);
    BootpRequest relayed = routerRequest(0);
    relayed.bytes[3] = 1;
    EXPECT_FALSE(handle(relayed.vendorClass("Powerboot")));
    EXPECT_FALSE(m_responder->rangeExhausted());

    // Once the hold is over, a new router gets the address used longest ago: lease 1 (lease 0
    // was asked for again just now).
    clock.advance(BootpResponder::kHoldMs);
    ASSERT_TRUE(handle(routerRequest(0x777).vendorClass("Powerboot").end()));
    EXPECT_EQ(m_responder->lease(), 1u);
}

}  // namespace
}  // namespace vantrell
