#include "runtime/BroadcastFrameSocket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/UdpSocket.h"
#include "support/Capabilities.h"
#include "support/Netns.h"
#include "support/TempDir.h"  // VANTRELL_REQUIRE_ROOT
#include "support/WaitUntil.h"

// Frames of the packet socket against the UDP socket's broadcasts, captured on the other end of
// a veth pair.

namespace vantrell {
namespace {

using test::NetnsPair;

constexpr uint16_t kPort = 5000;

// One frame as the capture saw it, and whether its UDP checksum was left for the hardware (a
// veth hands such frames on with the checksum not yet filled in).
struct Captured {
    std::vector<uint8_t> bytes;
    bool checksumPending = false;
};

// Every IPv4 frame arriving on one interface.
class Capture {
public:
    Capture(const std::string& ns, const std::string& interfaceName) {
        NetnsPair::Entered inside(ns);
        m_fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_IP));
        int on = 1;
        ::setsockopt(m_fd, SOL_PACKET, PACKET_AUXDATA, &on, sizeof on);
        sockaddr_ll local{};
        local.sll_family = AF_PACKET;
        local.sll_protocol = htons(ETH_P_IP);
        local.sll_ifindex = static_cast<int>(if_nametoindex(interfaceName.c_str()));
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
    ~Capture() { ::close(m_fd); }
    bool ok() const { return m_fd >= 0; }

    // The next frame to UDP port kPort within a second.
    std::optional<Captured> next() {
        for (int i = 0; i < 50; ++i) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0) {
                return std::nullopt;
            }
            Captured frame;
            frame.bytes.resize(9000);
            iovec part{frame.bytes.data(), frame.bytes.size()};
            alignas(cmsghdr) unsigned char control[256];
            msghdr message{};
            message.msg_iov = &part;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            ssize_t n = ::recvmsg(m_fd, &message, 0);
            if (n < 42) {
                continue;
            }
            frame.bytes.resize(static_cast<size_t>(n));
            for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
                if (c->cmsg_level == SOL_PACKET && c->cmsg_type == PACKET_AUXDATA) {
                    tpacket_auxdata aux;
                    std::memcpy(&aux, CMSG_DATA(c), sizeof aux);
                    frame.checksumPending = (aux.tp_status & TP_STATUS_CSUMNOTREADY) != 0;
                }
            }
            uint16_t port = static_cast<uint16_t>(frame.bytes[36] << 8 | frame.bytes[37]);
            if (frame.bytes[23] == IPPROTO_UDP && port == kPort) {
                return frame;
            }
        }
        return std::nullopt;
    }

private:
    int m_fd = -1;
};

// The Internet checksum, written plainly here so as not to reuse the code under test.
uint16_t internetChecksum(const std::vector<uint8_t>& bytes) {
    uint32_t sum = 0;
    for (size_t i = 0; i < bytes.size(); i += 2) {
        uint32_t word = static_cast<uint32_t>(bytes[i]) << 8;
        if (i + 1 < bytes.size()) {
            word |= bytes[i + 1];
        }
        sum += word;
    }
    while (sum > 0xFFFF) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<uint16_t>(~sum);
}

// The UDP checksum of a captured frame: pseudo-header, UDP header with a zero checksum, data.
uint16_t udpChecksumOf(const std::vector<uint8_t>& frame) {
    std::vector<uint8_t> covered(frame.begin() + 26, frame.begin() + 34);  // both addresses
    uint16_t udpLength = static_cast<uint16_t>(frame.size() - 34);
    covered.insert(covered.end(), {0, IPPROTO_UDP, static_cast<uint8_t>(udpLength >> 8),
                                   static_cast<uint8_t>(udpLength)});
    covered.insert(covered.end(), frame.begin() + 34, frame.end());
    covered[12 + 6] = covered[12 + 7] = 0;
    uint16_t sum = internetChecksum(covered);
    return sum == 0 ? 0xFFFF : sum;
}

// 100 bytes from 192.168.88.10 whose last two make the UDP checksum's sum all ones.
std::vector<uint8_t> zeroChecksumDatagram() {
    std::vector<uint8_t> frame(42 + 100, 0x5A);
    const uint8_t addresses[8] = {192, 168, 88, 10, 255, 255, 255, 255};
    std::memcpy(frame.data() + 26, addresses, 8);
    const uint8_t udp[8] = {kPort >> 8, kPort & 0xFF, kPort >> 8, kPort & 0xFF, 0, 108, 0, 0};
    std::memcpy(frame.data() + 34, udp, 8);
    frame[frame.size() - 2] = frame[frame.size() - 1] = 0;
    uint16_t sum = udpChecksumOf(frame);
    frame[frame.size() - 2] = static_cast<uint8_t>(sum >> 8);
    frame[frame.size() - 1] = static_cast<uint8_t>(sum);
    return std::vector<uint8_t>(frame.begin() + 42, frame.end());
}

uint16_t udpChecksumField(const std::vector<uint8_t>& frame) {
    return static_cast<uint16_t>(frame[40] << 8 | frame[41]);
}

UdpSocket tiedSocket(const std::string& ns, const std::string& interfaceName) {
    NetnsPair::Entered inside(ns);
    UdpSocket socket = UdpSocket::create("socket() failed");
    socket.setBroadcast("setsockopt() SO_BROADCAST failed");
    socket.setReuseAddress("setsockopt() SO_REUSEADDR failed");
    socket.bindToDevice(interfaceName, "setsockopt() SO_BINDTODEVICE failed");
    socket.bind(kAnyAddress, kPort, "bind() failed");
    return socket;
}

std::optional<BroadcastFrameSocket> frameSocket(const NetnsPair& pair, const UdpSocket& udp) {
    NetnsPair::Entered inside(pair.serverNamespace());
    return BroadcastFrameSocket::open(pair.serverInterface(), kPort, udp);
}

// Whether a datagram of exactly these bytes reaches socket within ms.
bool hears(UdpSocket& socket, const std::vector<uint8_t>& datagram, int ms) {
    for (int i = 0; i < 20 && socket.waitReadable(ms); ++i) {
        std::vector<uint8_t> buffer(4096);
        std::optional<ReceivedDatagram> got = socket.receive(buffer.data(), buffer.size());
        if (got &&
            std::vector<uint8_t>(buffer.begin(), buffer.begin() + long(got->size)) == datagram) {
            return true;
        }
    }
    return false;
}

// Sends d by the UDP socket and as a frame, and compares what the capture saw of each.
void expectTheKernelsBytes(Capture& capture, UdpSocket& server, BroadcastFrameSocket& frames,
                           const std::vector<uint8_t>& d) {
    ASSERT_EQ(server.sendTo(d.data(), d.size(), kBroadcastAddress, kPort), ssize_t(d.size()));
    std::optional<Captured> kernel = capture.next();
    ASSERT_TRUE(kernel);
    OutgoingDatagram one{d.data(), d.size()};
    ASSERT_EQ(frames.sendEach(std::span(&one, 1)), 1u) << std::strerror(errno);
    std::optional<Captured> ours = capture.next();
    ASSERT_TRUE(ours);

    EXPECT_FALSE(ours->checksumPending);
    EXPECT_EQ(udpChecksumField(ours->bytes), udpChecksumOf(ours->bytes));
    EXPECT_EQ(internetChecksum({ours->bytes.begin() + 14, ours->bytes.begin() + 34}), 0)
        << "the IPv4 header checksum";
    // Where the kernel left its checksum for the hardware, it is the one a card fills in.
    std::vector<uint8_t> wire = kernel->bytes;
    if (kernel->checksumPending) {
        uint16_t sum = udpChecksumOf(wire);
        wire[40] = static_cast<uint8_t>(sum >> 8);
        wire[41] = static_cast<uint8_t>(sum);
    }
    // The identification of an IPv4 datagram is the sender's choice, and the kernel draws it
    // from a randomly stepped counter: it, and the header checksum that covers it, are all
    // that may differ.
    ASSERT_EQ(ours->bytes.size(), wire.size());
    for (size_t at : {18, 19, 24, 25}) {
        wire[at] = ours->bytes[at];
    }
    EXPECT_EQ(ours->bytes, wire);
}

// The IPv4 source address of a captured frame, in dotted form.
std::string sourceOf(const Captured& frame) {
    const std::vector<uint8_t>& b = frame.bytes;
    return std::to_string(b[26]) + "." + std::to_string(b[27]) + "." + std::to_string(b[28]) + "." +
           std::to_string(b[29]);
}

// The Ethernet source address of a captured frame, as "XX:XX:XX:XX:XX:XX".
std::string hardwareOf(const Captured& frame) {
    char text[18];
    const std::vector<uint8_t>& b = frame.bytes;
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", b[6], b[7], b[8], b[9], b[10],
                  b[11]);
    return text;
}

class BroadcastFrameSocketNetnsTest : public ::testing::Test {
protected:
    void SetUp() override {
        VANTRELL_REQUIRE_ROOT();
        pair = NetnsPair::create();
        ASSERT_NE(pair, nullptr);
    }
    std::unique_ptr<NetnsPair> pair;
};

TEST_F(BroadcastFrameSocketNetnsTest, FramesAreTheBytesAUdpBroadcastPutsOnTheWire) {
    Capture capture(pair->clientNamespace(), pair->clientInterface());
    ASSERT_TRUE(capture.ok());
    UdpSocket server = tiedSocket(pair->serverNamespace(), pair->serverInterface());
    UdpSocket router = tiedSocket(pair->clientNamespace(), pair->clientInterface());
    std::optional<BroadcastFrameSocket> frames = frameSocket(*pair, server);
    ASSERT_TRUE(frames) << std::strerror(errno);
    EXPECT_EQ(frames->maxDatagram(), 1472u);  // the veth's 1500 bytes less IPv4 and UDP

    // Empty, odd and even lengths, a file datagram's full 1472 bytes, and one whose checksum
    // comes out as zero, which goes on the wire as all ones.
    std::vector<std::vector<uint8_t>> datagrams = {
        {}, {0x41}, {0x52, 0x45, 0x54, 0x52}, std::vector<uint8_t>(1472), zeroChecksumDatagram()};
    for (size_t k = 0; k < 1472; ++k) {
        datagrams[3][k] = static_cast<uint8_t>(k * 7);
    }
    for (const std::vector<uint8_t>& d : datagrams) {
        SCOPED_TRACE(d.size());
        expectTheKernelsBytes(capture, server, *frames, d);
        // The router hears both copies; only the UDP socket's comes back to the sender.
        EXPECT_TRUE(hears(router, d, 1000));
        EXPECT_TRUE(hears(router, d, 1000));
        EXPECT_TRUE(hears(server, d, 200));
        EXPECT_FALSE(hears(server, d, 200));
    }
}

TEST_F(BroadcastFrameSocketNetnsTest, SeveralFramesInOneSendAndTooLongOnesRefused) {
    Capture capture(pair->clientNamespace(), pair->clientInterface());
    UdpSocket server = tiedSocket(pair->serverNamespace(), pair->serverInterface());
    std::optional<BroadcastFrameSocket> frames = frameSocket(*pair, server);
    ASSERT_TRUE(frames) << std::strerror(errno);
    std::vector<std::vector<uint8_t>> datagrams = {
        std::vector<uint8_t>(24, 1), std::vector<uint8_t>(1472, 2), std::vector<uint8_t>(1473, 3)};
    std::vector<OutgoingDatagram> outgoing;
    for (const std::vector<uint8_t>& d : datagrams) {
        outgoing.push_back(OutgoingDatagram{d.data(), d.size()});
    }
    errno = 0;
    EXPECT_EQ(frames->sendEach(outgoing), 2u);
    EXPECT_EQ(errno, EMSGSIZE);
    for (size_t i = 0; i < 2; ++i) {
        std::optional<Captured> frame = capture.next();
        ASSERT_TRUE(frame);
        EXPECT_EQ(std::vector<uint8_t>(frame->bytes.begin() + 42, frame->bytes.end()),
                  datagrams[i]);
    }
    EXPECT_FALSE(capture.next());
}

// The interface is given another address while the socket is open (a lease renewed with a new
// one, the PC re-addressed by hand), then loses every address, then gets one again; its hardware
// address and MTU change too. At each step the frames carry what the UDP socket's broadcasts
// carry, 0.0.0.0 when there is no address, and the longest frame follows the MTU.
TEST_F(BroadcastFrameSocketNetnsTest, FramesFollowTheInterfacesAddresses) {
    Capture capture(pair->clientNamespace(), pair->clientInterface());
    UdpSocket server = tiedSocket(pair->serverNamespace(), pair->serverInterface());
    std::optional<BroadcastFrameSocket> frames = frameSocket(*pair, server);
    ASSERT_TRUE(frames) << std::strerror(errno);
    const std::vector<uint8_t> datagram = {0x52, 0x45, 0x54, 0x52, 0x0A};
    const std::string& interfaceName = pair->serverInterface();
    struct Step {
        std::string command;
        std::string source;
        std::string hardware;  // empty: the veth's own
        size_t maxDatagram;
    };
    const Step steps[] = {
        {"ip addr del 192.168.88.10/24 dev " + interfaceName +
             " && ip addr add 192.168.88.30/24 dev " + interfaceName,
         "192.168.88.30", "", 1472},
        {"ip addr add 10.9.8.7/8 dev " + interfaceName, "192.168.88.30", "", 1472},  // a second
        {"ip addr flush dev " + interfaceName, "0.0.0.0", "", 1472},
        {"ip addr add 172.16.5.1/16 dev " + interfaceName, "172.16.5.1", "", 1472},
        {"ip link set dev " + interfaceName + " address 02:42:ac:11:00:07", "172.16.5.1",
         "02:42:AC:11:00:07", 1472},
        {"ip link set dev " + interfaceName + " mtu 9000", "172.16.5.1", "02:42:AC:11:00:07", 8972},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.command);
        test::CommandResult changed = pair->runInServer(step.command);
        ASSERT_EQ(changed.exitStatus, 0) << changed.output;
        // The socket may take a moment to see the change; after that every frame has it.
        std::optional<Captured> frame;
        bool followed = test::waitUntil(
            [&] {
                OutgoingDatagram one{datagram.data(), datagram.size()};
                frame = frames->sendEach(std::span(&one, 1)) == 1 ? capture.next() : std::nullopt;
                return frame && sourceOf(*frame) == step.source &&
                       (step.hardware.empty() || hardwareOf(*frame) == step.hardware) &&
                       frames->maxDatagram() == step.maxDatagram;
            },
            5000);
        ASSERT_TRUE(followed) << (frame ? sourceOf(*frame) + " " + hardwareOf(*frame)
                                        : std::string("no frame"))
                              << ", longest " << frames->maxDatagram();
        expectTheKernelsBytes(capture, server, *frames, datagram);
    }
}

TEST_F(BroadcastFrameSocketNetnsTest, WithoutTheRawSocketPrivilegeThereIsNone) {
    UdpSocket server = tiedSocket(pair->serverNamespace(), pair->serverInterface());
    test::withoutCapability(CAP_NET_RAW, [&] {
        errno = 0;
        EXPECT_FALSE(frameSocket(*pair, server));
        EXPECT_EQ(errno, EPERM);
    });
}

}  // namespace
}  // namespace vantrell
