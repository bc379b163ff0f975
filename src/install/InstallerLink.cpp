#include "install/InstallerLink.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "netboot/HostInterfaces.h"
#include "runtime/Fatal.h"
#include "runtime/Format.h"
#include "runtime/Log.h"
#include "runtime/Registry.h"

namespace vantrell {
namespace {

constexpr int kLoopbackType = 772;       // ARPHRD_LOOPBACK
constexpr unsigned kLoopbackFlag = 0x8;  // IFF_LOOPBACK

std::string readFirstLine(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

struct Adapter {
    long index;
    MacAddress address;
};

MacAddress randomAddress() {
    std::random_device source;
    MacAddress mac;
    for (uint8_t& byte : mac.bytes) {
        byte = static_cast<uint8_t>(source() & 0xFF);
    }
    return mac;
}

}  // namespace

MacAddress discoverOwnAddress(const std::string& netClassDir) {
    std::vector<Adapter> adapters;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(netClassDir, error)) {
        const std::filesystem::path& dir = entry.path();
        std::string type = readFirstLine(dir / "type");
        std::string flags = readFirstLine(dir / "flags");
        if (type == std::to_string(kLoopbackType) ||
            (std::strtoul(flags.c_str(), nullptr, 16) & kLoopbackFlag) != 0) {
            continue;
        }
        std::optional<MacAddress> mac = MacAddress::parse(readFirstLine(dir / "address"));
        std::string index = readFirstLine(dir / "ifindex");
        if (!mac || mac->isZero() || index.empty()) {
            continue;
        }
        char* end = nullptr;
        long value = std::strtol(index.c_str(), &end, 10);
        if (end == index.c_str()) {
            continue;
        }
        adapters.push_back({value, *mac});
    }
    std::sort(adapters.begin(), adapters.end(),
              [](const Adapter& a, const Adapter& b) { return a.index < b.index; });
    for (size_t i = 0; i < adapters.size(); ++i) {
        logFormat("iface %d: %s", static_cast<int>(i), adapters[i].address.toString().c_str());
    }
    return adapters.empty() ? randomAddress() : adapters.front().address;
}

uint32_t storedClientAddress() {
    Registry settings;
    settings.open(RootKey::CurrentUser, kSettingsKeyPath);
    return settings.getNumber("PXE Client Address", 0);
}

InstallerLink::InstallerLink(const MacAddress& own, uint32_t clientAddress, uint16_t port,
                             uint16_t backupPort)
    : m_own(own), m_port(port) {
    m_socket = UdpSocket::create("socket() failed");
    m_socket.setBroadcast("setsockopt() SO_BROADCAST failed");
    m_socket.setReuseAddress("setsockopt() SO_REUSEADDR failed");

    // Datagrams to 255.255.255.255 reach only a wildcard socket, so the picked interface is
    // chosen by tying the socket to it rather than by binding its address.
    InterfacePick pick = selectInterface(clientAddress);
    if (pick.address != 0 && !pick.name.empty()) {
        m_socket.bindToDevice(pick.name, "setsockopt() SO_BINDTODEVICE failed");
        m_interfaceName = pick.name;
    } else {
        m_socket.enablePacketInfo("setsockopt() IP_PKTINFO failed");
    }

    if (m_socket.tryBind(kAnyAddress, port) != 0) {
        int code = m_socket.tryBind(kAnyAddress, backupPort);
        if (code != 0) {
            fatalError(strprintf("bind() failed(port=%d,%d)", port, backupPort), code);
        }
        logLine("bound to backup port");
        m_port = backupPort;
    }
    // The socket stays blocking: a send waits for room rather than failing, and only the
    // service thread reads, after the wait has seen a datagram.
}

InstallerLink::~InstallerLink() {
    close();
}

void InstallerLink::close() {
    m_socket.close();
}

long InstallerLink::send(const uint8_t* data, size_t length) {
    if (m_interfaceName.empty()) {
        // No interface holds the client address: a router on any cable must still hear us.
        int reached = m_socket.broadcastOnAllInterfaces(data, length, m_port);
        return reached > 0 ? static_cast<long>(length) : 0;
    }
    ssize_t sent = m_socket.sendTo(data, length, kBroadcastAddress, m_port);
    if (sent < 0) {
        fatalError("sendto() failed");
    }
    return static_cast<long>(sent);
}

long InstallerLink::receive(Datagram& buffer, uint64_t timeoutMicros) {
    int ms = timeoutMicros == 0 ? -1 : static_cast<int>((timeoutMicros + 999) / 1000);
    if (!m_socket.waitReadable(ms)) {
        return -1;
    }
    std::optional<ReceivedDatagram> received = m_socket.receive(buffer.data(), kDatagramSize);
    if (!received) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            return -1;
        }
        fatalError("recvfrom() failed");
    }
    m_lastSenderAddress = received->sourceAddress;
    m_lastSenderPort = received->sourcePort;
    if (received->sourcePort != m_port) {
        return -1;
    }
    // The wildcard socket hears our own broadcasts too.
    if (received->size >= 6 && std::equal(m_own.bytes.begin(), m_own.bytes.end(), buffer.data())) {
        return -1;
    }
    return static_cast<long>(received->size);
}

}  // namespace vantrell
