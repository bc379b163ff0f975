#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vantrell {

// One IPv4 address of the host. Addresses in network byte order.
struct InterfaceEntry {
    uint32_t address = 0;
    uint32_t netmask = 0;
    std::string name;  // e.g. "eth0"; what the socket layer ties a socket to
    int index = 0;     // the interface index, for sending out of it
    bool up = false;
    bool canBroadcast = false;
};

// One network interface of the host with its hardware address.
struct LinkEntry {
    int index = 0;
    std::string name;
    bool loopback = false;
    bool hasHardwareAddress = false;  // an Ethernet-style 6-byte address
    std::array<uint8_t, 6> hardwareAddress{};
};

// What the kernel lists for the calling thread's network namespace.
struct HostInterfaces {
    enum class Failure { None, Socket, Listing };
    Failure failure = Failure::None;        // the first call that failed; the lists are empty then
    int error = 0;                          // its errno
    std::vector<InterfaceEntry> addresses;  // every IPv4 address, in the kernel's order
    std::vector<LinkEntry> links;           // every interface, in the kernel's order
};

// The interfaces of the calling thread's network namespace (a socket answers the index
// queries and is opened first, so running out of descriptors fails as Failure::Socket).
HostInterfaces listHostInterfaces();

}  // namespace vantrell
