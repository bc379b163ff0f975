#include "netboot/BootpResponder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "bootimages/BootImageStore.h"
#include "runtime/Fatal.h"
#include "runtime/Log.h"

namespace vantrell {
namespace {

bool isPxeImage(int image) {
    return image == 125 || image == 143;
}

}  // namespace

BootpResponder::BootpResponder(std::string bootFileName, uint32_t clientAddress,
                               BootImageStore& images, uint16_t port, int* bindError,
                               InterfaceLister interfaces)
    : m_bootFileName(std::move(bootFileName)),
      m_images(images),
      m_interfaces(std::move(interfaces)) {
    m_socket = UdpSocket::create("failed to create bootp socket");
    m_socket.setReuseAddress("can't set SO_REUSEADDR");
    m_socket.setBroadcast("can't set SO_BROADCAST");
    // Packet info lets an untied socket send each reply out of a chosen interface.
    m_socket.enablePacketInfo("can't set IP_PKTINFO");
    m_bound = selectInterface(clientAddress, m_interfaces());
    // Linux delivers datagrams sent to 255.255.255.255 only to a wildcard socket, so the socket
    // binds the wildcard address and the interface tie keeps it to the picked interface.
    if (m_bound.address != 0 && !m_bound.name.empty()) {
        m_socket.bindToDevice(m_bound.name, "bind bootp failed");
    }
    if (bindError != nullptr) {
        *bindError = m_socket.tryBind(kAnyAddress, port);
        return;
    }
    m_socket.bind(kAnyAddress, port, "bind bootp failed");
}

size_t BootpResponder::receive(uint8_t* buffer) {
    // A short datagram leaves zeros rather than the last request's bytes in the logged address.
    std::memset(buffer, 0, bootp::kBufferSize);
    std::optional<ReceivedDatagram> datagram = m_socket.receive(buffer, bootp::kBufferSize);
    if (!datagram) {
        fatalError("recv failed", errno);
    }
    logLine("bootp recv bytes: " + std::to_string(datagram->size) +
            " mac=" + hardwareAddressText(bootpClientMac(buffer)));
    return datagram->size;
}

void BootpResponder::setLeaseCount(uint32_t count) {
    m_leases.resize(count < 1 ? 1 : count);
    if (m_lease >= m_leases.size()) {
        m_lease = 0;
    }
}

bool BootpResponder::handleRequest(const uint8_t* buffer, size_t length) {
    m_exhausted = false;
    if (!isValidBootpRequest(buffer, length)) {
        return false;
    }
    BootpOptions options = walkBootpOptions(buffer, length);
    bool classMatched = options.hasVendorClass && options.vendorClassImage != -1;
    HardwareAddress mac = bootpClientMac(buffer);
    auto known = std::find_if(m_leases.begin(), m_leases.end(),
                              [&](const Lease& lease) { return lease.mac == mac; });
    if (!classMatched && known == m_leases.end()) {
        return false;
    }
    size_t index = 0;
    if (known != m_leases.end()) {
        index = static_cast<size_t>(known - m_leases.begin());
    } else {
        // A free lease, else the one used longest ago.
        auto pick = std::find_if(m_leases.begin(), m_leases.end(),
                                 [](const Lease& lease) { return lease.mac == HardwareAddress{}; });
        if (pick == m_leases.end()) {
            pick = std::min_element(
                m_leases.begin(), m_leases.end(),
                [](const Lease& a, const Lease& b) { return a.lastUsed < b.lastUsed; });
            // Handed on while its router may still be fetching, the address would then be live
            // on two routers at once.
            if (m_leases.size() > 1 && m_clock->millis() - pick->answeredAt < kHoldMs) {
                m_exhausted = true;
                return false;
            }
        }
        index = static_cast<size_t>(pick - m_leases.begin());
    }
    // The image is worked out aside and kept only when the request is accepted, so a stranger's
    // request cannot change what a remembered client gets.
    int image = options.hasVendorClass ? options.vendorClassImage : m_leases[index].image;
    image = applyClientArchitecture(image, options.architecture);
    // A PXE reply carries the size of its entry; without the entry there is nothing to offer.
    if (isPxeImage(image) && !m_images.lookup(image == 125 ? 125 : 143)) {
        return false;
    }
    Lease& lease = m_leases[index];
    if (classMatched) {
        lease.mac = mac;
        logLine("client: " + hardwareAddressText(mac));
    }
    lease.image = image;
    lease.lastUsed = ++m_uses;
    lease.answeredAt = m_clock->millis();
    m_lease = static_cast<uint32_t>(index);
    return true;
}

bool BootpResponder::sendReply(uint8_t* buffer, uint32_t clientAddress) {
    InterfacePick pick = selectInterface(clientAddress, m_interfaces());
    BootpReplyFields fields;
    fields.clientAddress = clientAddress;
    fields.serverAddress = pick.address;
    fields.netmask = pick.netmask;
    fields.bootFileName = m_bootFileName.c_str();
    if (isPxeImage(currentImage())) {
        std::optional<ImageView> entry = m_images.lookup(currentImage() == 125 ? 125 : 143);
        if (!entry) {
            return false;
        }
        fields.pxe = true;
        fields.imageSize = entry->size;
    }
    size_t length = buildBootpReply(buffer, fields);

    // A tied socket sends where it is tied. An untied one uses the interface the client address
    // now lies on, or, with none, every interface that can broadcast.
    bool tied = m_bound.address != 0 && !m_bound.name.empty();
    if (tied) {
        return m_socket.sendTo(buffer, length, kBroadcastAddress, bootp::kClientPort) >= 0;
    }
    if (pick.address != 0 && pick.index > 0) {
        return m_socket.sendTo(buffer, length, kBroadcastAddress, bootp::kClientPort, pick.index) >=
               0;
    }
    return m_socket.broadcastOnAllInterfaces(buffer, length, bootp::kClientPort) > 0;
}

}  // namespace vantrell
