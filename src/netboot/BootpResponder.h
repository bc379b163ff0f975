#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bootimages/BootImageStore.h"
#include "netboot/BootpMessage.h"
#include "runtime/Clock.h"
#include "runtime/HostInterfaces.h"
#include "runtime/UdpSocket.h"

namespace vantrell {

// Answers the BOOTP requests of booting routers. It never reads or sends a DHCP message type. It
// remembers as many clients as it has leases (one unless the boot server serves a range of
// addresses): each lease is one address of the range, held by the last client whose vendor class
// matched on it, with the image picked for that client, which the TFTP server then serves to the
// lease's address. With one lease every matching client takes it over. With several, a lease
// answered less than kHoldMs ago goes to no other client: a router that got its address is still
// fetching its image with it.
class BootpResponder {
public:
    // Long enough for a router to go from its BOOTP answer to the end of its TFTP transfer.
    static constexpr uint64_t kHoldMs = 60000;

    // Binds port 67 on the interface whose subnet holds clientAddress: the wildcard address tied
    // to that interface, so broadcasts reach it; untied when no interface fits. Set-up failures
    // are fatal, except a refused bind when bindError is given: it then holds the error code
    // (0 when bound) and the responder must not be used. The store gives the PXE images' sizes.
    // Tests pass another port and describe the host's interfaces.
    BootpResponder(std::string bootFileName, uint32_t clientAddress, BootImageStore& images,
                   uint16_t port = bootp::kServerPort, int* bindError = nullptr,
                   InterfaceLister interfaces = listInterfaces);
    BootpResponder(const BootpResponder&) = delete;
    BootpResponder& operator=(const BootpResponder&) = delete;

    // Reads one datagram into a buffer of bootp::kBufferSize bytes and returns its length, with
    // the "bootp recv bytes: " line. A receive error is fatal ("recv failed").
    size_t receive(uint8_t* buffer);

    // True when the request is to be answered; updates the remembered client and its image. A
    // new matching client gets a free lease, else the one used longest ago once it is no longer
    // held. When every lease is held the request is refused and rangeExhausted() says so.
    bool handleRequest(const uint8_t* buffer, size_t length);
    // The last refused request matched a class but found every lease held by another client.
    bool rangeExhausted() const { return m_exhausted; }

    // The clock the hold time is measured by; tests move it by hand.
    void useClock(const Clock& clock) { m_clock = &clock; }

    // How many leases there are (1 and up); leases beyond a smaller count are forgotten.
    void setLeaseCount(uint32_t count);
    uint32_t leaseCount() const { return static_cast<uint32_t>(m_leases.size()); }
    // The lease of the last accepted request: the index of its address in the range.
    uint32_t lease() const { return m_lease; }

    // Turns the accepted request in buffer into the reply and broadcasts it to port 68. False
    // only when the send failed.
    bool sendReply(uint8_t* buffer, uint32_t clientAddress);

    // The image and the client of the last accepted request's lease.
    int currentImage() const { return m_leases[m_lease].image; }
    const HardwareAddress& clientMac() const { return m_leases[m_lease].mac; }

    // The interface picked at construction; its address is where the TFTP sockets bind.
    const InterfacePick& boundInterface() const { return m_bound; }
    uint32_t boundAddress() const { return m_bound.address; }

    const UdpSocket& socket() const { return m_socket; }

private:
    std::string m_bootFileName;
    BootImageStore& m_images;
    InterfaceLister m_interfaces;
    UdpSocket m_socket;
    InterfacePick m_bound;
    struct Lease {
        HardwareAddress mac{};
        int image = -1;
        uint64_t lastUsed = 0;
        uint64_t answeredAt = 0;  // m_clock's milliseconds of the last accepted request
    };
    std::vector<Lease> m_leases = std::vector<Lease>(1);
    uint32_t m_lease = 0;
    uint64_t m_uses = 0;
    bool m_exhausted = false;
    const Clock* m_clock = &systemClock();
};

}  // namespace vantrell
