/*
 * Sends datagrams between sockets of one process over loopback and checks what the receiver
 * reports and how waits end. The sockets mostly come from one helper that binds to port 0, so the
 * kernel picks a free port and senders learn it from localPort. A failing bindToDevice or bind
 * ends the process with the caller's message and is checked in a child process, while tryBind,
 * receives and waits report failure through their results.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "runtime/UdpSocket.h"

// Loopback only: the socket layer's own behaviour, without broadcasts.

namespace vantrell {
namespace {

// Kept in network byte order, the form in which the sockets take addresses and report them, so it
// compares directly with sourceAddress.
const uint32_t kLoopback = htonl(INADDR_LOOPBACK);

UdpSocket boundLoopbackSocket() {
    UdpSocket socket = UdpSocket::create("socket() failed");
    // The arrival interface and destination address come with a datagram only when packet info is
    // on, so it is enabled before the socket has a port to receive on.
    socket.enablePacketInfo("setsockopt() IP_PKTINFO failed");
    socket.bind(kLoopback, 0, "bind() failed");
    return socket;
}

TEST(UdpSocketTest, DatagramCarriesSenderAndArrivalDetails) {
    UdpSocket receiver = boundLoopbackSocket();
    UdpSocket sender = boundLoopbackSocket();
    ASSERT_NE(receiver.localPort(), 0);

    const std::string payload = "DSCV\nhello";
    ASSERT_EQ(sender.sendTo(payload.data(), payload.size(), kLoopback, receiver.localPort()),
              static_cast<ssize_t>(payload.size()));
    ASSERT_TRUE(receiver.waitReadable(2000));

    char buffer[64] = {};
    auto datagram = receiver.receive(buffer, sizeof buffer);
    ASSERT_TRUE(datagram.has_value());
    EXPECT_EQ(std::string(buffer, datagram->size), payload);
    EXPECT_EQ(datagram->sourceAddress, kLoopback);
    EXPECT_EQ(datagram->sourcePort, sender.localPort());
    // The index is looked up by name, so the test does not depend on loopback having a particular
    // number.
    EXPECT_EQ(datagram->interfaceIndex, static_cast<int>(if_nametoindex("lo")));
    EXPECT_EQ(datagram->destinationAddress, kLoopback);
}

TEST(UdpSocketTest, LongDatagramIsCutToTheBuffer) {
    UdpSocket receiver = boundLoopbackSocket();
    UdpSocket sender = boundLoopbackSocket();
    std::vector<char> big(5000, 'x');
    ASSERT_EQ(sender.sendTo(big.data(), big.size(), kLoopback, receiver.localPort()), 5000);
    ASSERT_TRUE(receiver.waitReadable(2000));

    // One byte more than the capacity passed to receive. The last byte, index 4096, starts as 0
    // and would become 'x' if the receive wrote too far.
    std::vector<char> buffer(4097, 0);
    auto datagram = receiver.receive(buffer.data(), 4096);
    ASSERT_TRUE(datagram.has_value());
    EXPECT_EQ(datagram->size, 4096u);
    EXPECT_EQ(buffer[4096], 0) << "nothing written past the capacity";
    // The rest of the datagram is gone, not left for the next receive.
    EXPECT_FALSE(receiver.waitReadable(0));
}

TEST(UdpSocketTest, ABatchTakesWhatIsWaitingAndMarksEachCutDatagram) {
    UdpSocket receiver = boundLoopbackSocket();
    UdpSocket sender = boundLoopbackSocket();
    // The 5000-byte payload sits between short ones, so a cut mark or size put in the wrong slot
    // shows up in a neighbour.
    std::vector<std::string> payloads = {"first", std::string(5000, 'x'), "third", "fourth"};
    std::vector<OutgoingDatagram> outgoing;
    // Iterates by reference because each entry is built from a pointer to the payload's bytes; a
    // copy made per iteration would be gone before sendEach runs.
    for (const std::string& p : payloads) {
        outgoing.push_back(OutgoingDatagram{p.data(), p.size()});
    }
    ASSERT_EQ(sender.sendEach(outgoing, kLoopback, receiver.localPort()), payloads.size());
    ASSERT_TRUE(receiver.waitReadable(2000));

    // Six slots for four datagrams, so the batch has to stop when the queue is empty and not when
    // the slots run out.
    std::vector<std::vector<char>> buffers(6, std::vector<char>(4096));
    std::vector<ReceiveSlot> slots(6);
    for (size_t i = 0; i < slots.size(); ++i) {
        slots[i].buffer = buffers[i].data();
        slots[i].capacity = buffers[i].size();
    }
    int got = 0;
    // A call may return fewer datagrams than were sent, so each call gets only the unfilled slots:
    // after 1 received, subspan(1) offers the other five. An empty result waits up to 20 ms before
    // the next try, and the attempt limit keeps a lost datagram from hanging the test.
    for (int attempt = 0; attempt < 100 && got < 4; ++attempt) {
        int more = receiver.receiveWaiting(std::span(slots).subspan(size_t(got)));
        ASSERT_GE(more, 0) << std::strerror(errno);
        got += more;
        if (more == 0) {
            receiver.waitReadable(20);
        }
    }
    ASSERT_EQ(got, 4);
    // Loopback keeps the order; only the long one is cut, and its neighbours are whole.
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(slots[i].datagram.truncated, i == 1);
        // The 5000-byte payload is expected as 4096 and "third" as its full 5 bytes.
        EXPECT_EQ(slots[i].datagram.size, std::min<size_t>(payloads[i].size(), 4096));
        EXPECT_EQ(slots[i].datagram.sourcePort, sender.localPort());
        if (i != 1) {
            EXPECT_EQ(std::string(buffers[i].data(), slots[i].datagram.size), payloads[i]);
        }
    }
    // Nothing waiting: no wait, no slot filled.
    EXPECT_EQ(receiver.receiveWaiting(slots), 0);
}

TEST(UdpSocketTest, WaitsEndWithoutDataAfterTheirTime) {
    UdpSocket quiet = boundLoopbackSocket();
    EXPECT_FALSE(quiet.waitReadable(0));
    EXPECT_FALSE(quiet.waitReadable(30));
    const UdpSocket* sockets[] = {&quiet};
    EXPECT_EQ(UdpSocket::waitAnyReadable(sockets, 30), UdpSocket::kWaitTimedOut);
}

TEST(UdpSocketTest, WaitAnyNamesTheReadableSocket) {
    UdpSocket first = boundLoopbackSocket();
    UdpSocket second = boundLoopbackSocket();
    UdpSocket closed;
    UdpSocket sender = boundLoopbackSocket();
    // The result is an index into this array. The closed socket is skipped but keeps its place 0,
    // so first is 1 and second is 2.
    const UdpSocket* sockets[] = {&closed, &first, &second};

    char byte = 'b';
    ASSERT_EQ(sender.sendTo(&byte, 1, kLoopback, second.localPort()), 1);
    EXPECT_EQ(UdpSocket::waitAnyReadable(sockets, 2000), 2);
    char buffer[8];
    // Takes the byte out of second, so that only first is readable in the next wait.
    ASSERT_TRUE(second.receive(buffer, sizeof buffer).has_value());

    ASSERT_EQ(sender.sendTo(&byte, 1, kLoopback, first.localPort()), 1);
    EXPECT_EQ(UdpSocket::waitAnyReadable(sockets, 2000), 1);
}

TEST(UdpSocketTest, AFailedWaitIsToldApartFromATimeOut) {
    UdpSocket first = boundLoopbackSocket();
    UdpSocket second = boundLoopbackSocket();
    const UdpSocket* sockets[] = {&first, &second};
    // poll refuses more descriptors than the process may hold open.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit one = saved;
    // Two descriptors against a limit of 1 make poll fail with EINVAL. Only the soft limit is
    // lowered, so the process may raise it again without privileges, and the sockets already open
    // stay open.
    one.rlim_cur = 1;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &one), 0);
    errno = 0;
    int ready = UdpSocket::waitAnyReadable(sockets, 30);
    // Saved at once, since the setrlimit call that follows may change errno.
    int error = errno;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(ready, UdpSocket::kWaitFailed);
    EXPECT_EQ(error, EINVAL);
    // With the limit restored the same sockets simply time out, which ties the failure above to
    // the limit and not to the sockets.
    EXPECT_EQ(UdpSocket::waitAnyReadable(sockets, 30), UdpSocket::kWaitTimedOut);
}

TEST(UdpSocketTest, NonBlockingReceiveWithNothingWaitingReturnsNothing) {
    UdpSocket socket = boundLoopbackSocket();
    // Without this the receive below would block, as nothing is ever sent to the socket.
    socket.setNonBlocking("fcntl() O_NONBLOCK failed");
    char buffer[8];
    errno = 0;
    EXPECT_FALSE(socket.receive(buffer, sizeof buffer).has_value());
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << std::strerror(errno);
}

TEST(UdpSocketTest, TryBindReportsABusyPortAndBindCanMoveOn) {
    UdpSocket holder = boundLoopbackSocket();
    UdpSocket other = UdpSocket::create("socket() failed");
    // The error comes back as a return value and the socket stays unbound, so the same socket can
    // try another port next.
    EXPECT_EQ(other.tryBind(kLoopback, holder.localPort()), EADDRINUSE);
    EXPECT_EQ(other.tryBind(kLoopback, 0), 0);
    EXPECT_NE(other.localPort(), holder.localPort());
}

TEST(UdpSocketTest, MoveHandsOverTheDescriptorAndCloseReleasesIt) {
    UdpSocket original = boundLoopbackSocket();
    const int fd = original.fd();
    // Read before the move, because original no longer has a descriptor to ask afterwards.
    const uint16_t port = original.localPort();

    UdpSocket moved(std::move(original));
    EXPECT_FALSE(original.isOpen());
    EXPECT_EQ(moved.fd(), fd);

    UdpSocket assigned = boundLoopbackSocket();
    // The target already owns an open socket here, so this covers assignment over a live
    // descriptor as well as the handover.
    assigned = std::move(moved);
    EXPECT_EQ(assigned.fd(), fd);
    assigned.close();
    EXPECT_FALSE(assigned.isOpen());

    // The port is free again once the only owner closed it.
    UdpSocket again = UdpSocket::create("socket() failed");
    // This bind would give EADDRINUSE if a descriptor for the old socket were still open anywhere.
    EXPECT_EQ(again.tryBind(kLoopback, port), 0);
}

TEST(UdpSocketTest, EmptyDeviceNameLeavesTheSocketUntied) {
    UdpSocket socket = UdpSocket::create("socket() failed");
    // An empty name must neither fail nor restrict the socket; the loopback datagram below still
    // has to arrive.
    socket.bindToDevice("", "setsockopt() SO_BINDTODEVICE failed");
    socket.bind(kLoopback, 0, "bind() failed");
    UdpSocket sender = boundLoopbackSocket();
    char byte = 'x';
    ASSERT_EQ(sender.sendTo(&byte, 1, kLoopback, socket.localPort()), 1);
    EXPECT_TRUE(socket.waitReadable(2000));
}

using UdpSocketDeathTest = ::testing::Test;

TEST_F(UdpSocketDeathTest, SetUpFailuresAreFatalWithTheCallersMessage) {
    // The expected text is a regular expression, hence the escaped parentheses. The caller's
    // message comes first, then the system's error text and its number.
    EXPECT_EXIT(
        {
            UdpSocket socket = UdpSocket::create("socket() failed");
            socket.bindToDevice("vtnosuchdev0", "setsockopt() SO_BINDTODEVICE failed");
        },
        ::testing::ExitedWithCode(1),
        "setsockopt\\(\\) SO_BINDTODEVICE failed: No such device \\(19\\)");
    // The name has 20 characters, while Linux allows 15 plus the terminating null. It is reported
    // just like a device that does not exist.
    EXPECT_EXIT(
        {
            // Too long for an interface name: never cut down to some other device's name.
            UdpSocket socket = UdpSocket::create("socket() failed");
            socket.bindToDevice("eth0-but-much-longer", "setsockopt() SO_BINDTODEVICE failed");
        },
        ::testing::ExitedWithCode(1),
        "setsockopt\\(\\) SO_BINDTODEVICE failed: No such device \\(19\\)");
    // The caller's message has parentheses and port numbers of its own, which must come through
    // unchanged ahead of the error text.
    EXPECT_EXIT(
        {
            UdpSocket holder = boundLoopbackSocket();
            UdpSocket socket = UdpSocket::create("socket() failed");
            socket.bind(kLoopback, holder.localPort(), "bind() failed(port=5000,59813)");
        },
        ::testing::ExitedWithCode(1),
        "bind\\(\\) failed\\(port=5000,59813\\): Address already in use \\(98\\)");
}

}  // namespace
}  // namespace vantrell
