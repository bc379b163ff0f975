/*
 * Broadcasts a fixed text over UDP from one socket that lives as long as the beacon object. The
 * constructor either leaves a usable socket or sets the descriptor to -1, which turns every later
 * send into a no-op. BeaconSwitch owns the beacon and creates or destroys it, so switching off
 * also closes the socket.
 */
#include "netboot/BootBeacon.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "runtime/HostInterfaces.h"
#include "runtime/Log.h"
#include "runtime/UdpSocket.h"

namespace vantrell {
namespace {

// The terminating zero is not sent: the array has 22 bytes, the datagram 21.
constexpr size_t kTextLength = sizeof BootBeacon::kText - 1;

bool setFlag(int fd, int level, int option) {
    int on = 1;
    return setsockopt(fd, level, option, &on, sizeof on) == 0;
}

}  // namespace

BootBeacon::BootBeacon() {
    m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) {
        logLine("UDP: socket: " + std::to_string(errno));
        return;
    }
    // Without this option the kernel refuses a send to the broadcast address.
    if (!setFlag(m_fd, SOL_SOCKET, SO_BROADCAST)) {
        logLine("UDP: setsockopt() SO_BROADCAST: " + std::to_string(errno));
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    if (!setFlag(m_fd, SOL_SOCKET, SO_REUSEADDR)) {
        logLine("UDP: setsockopt() SO_REUSEADDR: " + std::to_string(errno));
        ::close(m_fd);
        m_fd = -1;
    }
}

BootBeacon::~BootBeacon() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

void BootBeacon::send() {
    if (m_fd < 0) {
        return;
    }
    // An unbound socket's limited broadcast would leave only where the routing table points, or
    // nowhere without a route; the routers may be on any cable, so it goes out of each one.
    int reached = 0;
    int lastError = 0;
    std::vector<int> sentOn;
    for (const InterfaceEntry& entry : listInterfaces()) {
        if (!entry.up || !entry.canBroadcast || entry.index <= 0 ||
            std::find(sentOn.begin(), sentOn.end(), entry.index) != sentOn.end()) {
            continue;
        }
        // Noted before the send, so an interface listed more than once gets one datagram, and one
        // that failed is not tried again in this call.
        sentOn.push_back(entry.index);
        if (sendDatagram(m_fd, kText, kTextLength, kBroadcastAddress, kPort, entry.index) ==
            static_cast<ssize_t>(kTextLength)) {
            ++reached;
        } else {
            lastError = errno;
        }
    }
    // A failure is logged only when no interface took the datagram; if none was even tried,
    // lastError is still 0 and ENETUNREACH stands in for it.
    if (reached == 0) {
        logLine("UDP: sendto: " + std::to_string(lastError != 0 ? lastError : ENETUNREACH));
    }
}

void BeaconSwitch::set(bool on) {
    logLine(std::string("beacon: ") + (on ? "1" : "0"));
    // Switching on twice keeps the beacon there is, even one without a socket; only off and on
    // again opens a new one.
    if (on && m_beacon == nullptr) {
        m_beacon = std::make_unique<BootBeacon>();
    } else if (!on) {
        m_beacon.reset();
    }
}

void BeaconSwitch::send() {
    if (m_beacon != nullptr && m_beacon->isValid()) {
        m_beacon->send();
    }
}

}  // namespace vantrell
