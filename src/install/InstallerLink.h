#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "install/DropCounter.h"
#include "install/Link.h"
#include "runtime/BroadcastFrameSocket.h"
#include "runtime/UdpSocket.h"

namespace vantrell {

// One network interface's hardware address as the platform reports it.
struct AdapterAddress {
    int index = 0;  // interface index
    bool loopback = false;
    bool hasHardwareAddress = false;  // false for interfaces without a 6-byte address
    MacAddress address;
};

// The interfaces of the calling thread's network namespace, with their hardware addresses.
std::vector<AdapterAddress> listAdapterAddresses();

// The link address among adapters: the first in index order, skipping loopback and interfaces
// without a non-zero 6-byte address, each one taken logged as "iface N: XX:XX:XX:XX:XX:XX";
// a random locally administered unicast address when there is none.
MacAddress chooseOwnAddress(std::vector<AdapterAddress> adapters);

// This system's address on the installer link: chooseOwnAddress(listAdapterAddresses()); with
// an interface name, that interface's own address when it has one.
MacAddress discoverOwnAddress(const std::string& interfaceName = {});

// Whether the calling thread's network namespace has an interface of that name.
bool interfaceExists(const std::string& interfaceName);

// The "PXE Client Address" setting (network byte order), 0 when unset.
uint32_t storedClientAddress();

// The UDP endpoint of the installer link. Opening it picks the interface whose subnet holds the
// client address (the address the boot service gives booting routers) and binds 0.0.0.0 at
// port 5000 tied to that interface, so broadcasts leave and arrive there only. Without a pick it
// binds the wildcard address untied and sends each broadcast out of every up interface. When
// port 5000 cannot be bound it logs "bound to backup port" and uses 59813. Set-up and socket
// failures are fatal, with the messages "socket() failed", "setsockopt() SO_BROADCAST failed",
// "setsockopt() SO_REUSEADDR failed", "bind() failed(port=5000,59813)", "sendto() failed" and
// "recvfrom() failed".
class InstallerLink : public Link {
public:
    // Opens the link at once. The ports are parameters so tests can run links side by side.
    // A non-empty interfaceName ties the link to that interface instead of the one the client
    // address picks (a station with a segment on each of its ports).
    InstallerLink(const MacAddress& own, uint32_t clientAddress, uint16_t port = kInstallerPort,
                  uint16_t backupPort = kBackupInstallerPort, LinkIoOptions io = {},
                  const std::string& interfaceName = {});
    ~InstallerLink() override;
    InstallerLink(const InstallerLink&) = delete;
    InstallerLink& operator=(const InstallerLink&) = delete;

    const MacAddress& own() const override { return m_own; }
    uint16_t port() const override { return m_port; }
    long send(const uint8_t* data, size_t length) override;
    long receive(Datagram& buffer, uint64_t timeoutMicros) override;
    // With batching, one system call takes every datagram waiting, and held sends go out
    // together at flush; without, one datagram per call and every send at once.
    size_t receiveBatch(std::span<Datagram> buffers, std::span<size_t> lengths,
                        uint64_t timeoutMicros) override;
    void hold() override;
    void flush() override;

    // The interface the socket is tied to; empty when it is bound untied.
    const std::string& interfaceName() const override { return m_interfaceName; }
    // IPv4 address (network order) and port of the sender of the last datagram received.
    uint32_t lastSenderAddress() const { return m_lastSenderAddress; }
    uint16_t lastSenderPort() const { return m_lastSenderPort; }

    void close();

    // Whether broadcasts leave as frames on a packet socket.
    bool sendsFrames() const { return m_frames.has_value(); }

    // Datagrams dropped for being longer than 4096 bytes.
    uint64_t oversizeDropped() const { return m_oversize.total(); }

private:
    // Whether a datagram received into data is for us: from our port, whole, not our own.
    bool isForUs(const ReceivedDatagram& received, const uint8_t* data);
    void sendAll(std::span<const OutgoingDatagram> datagrams);

    MacAddress m_own;
    UdpSocket m_socket;
    uint16_t m_port = kInstallerPort;
    std::string m_interfaceName;
    uint32_t m_lastSenderAddress = 0;
    uint16_t m_lastSenderPort = 0;
    DropCounter m_oversize{"* datagrams longer than 4096 bytes dropped: ", ""};
    size_t m_lastBatch = 0;  // datagrams the last batch receive took
    std::optional<BroadcastFrameSocket> m_frames;
    bool m_holding = false;
    std::vector<uint8_t> m_held;  // kept-back datagrams, one per kDatagramSize bytes
    std::vector<OutgoingDatagram> m_heldDatagrams;
};

}  // namespace vantrell
