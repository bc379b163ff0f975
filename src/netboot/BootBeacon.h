#pragma once

#include <cstdint>
#include <memory>

namespace vantrell {

// A broadcast telling routers on the segment to boot from the network: "you have to
// etherboot" to UDP port 5010. The window switches it and paces it (once a second).
class BootBeacon {
public:
    static constexpr uint16_t kPort = 5010;
    static constexpr const char kText[] = "you have to etherboot";

    // Opens the socket; a failure is logged and leaves the beacon silent.
    BootBeacon();
    ~BootBeacon();
    BootBeacon(const BootBeacon&) = delete;
    BootBeacon& operator=(const BootBeacon&) = delete;

    bool isValid() const { return m_fd >= 0; }
    // One beacon datagram, out of every up IPv4 interface that can broadcast.
    void send();

private:
    int m_fd = -1;
};

// The beacon as its owner (the window's services, the netboot command) switches it, on one
// thread: set logs "beacon: 1" or "beacon: 0", then creates the beacon when it is off, or deletes
// it when it is on.
class BeaconSwitch {
public:
    void set(bool on);
    // Sends one beacon datagram when the beacon is on and its socket is valid.
    void send();
    bool isOn() const { return m_beacon != nullptr; }

private:
    std::unique_ptr<BootBeacon> m_beacon;
};

}  // namespace vantrell
