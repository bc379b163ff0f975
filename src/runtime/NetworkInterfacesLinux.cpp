/*
 * Lists the host's IPv4 addresses and its links from one getifaddrs call. The list is walked once
 * and sorted by address family: AF_INET items become address entries, AF_PACKET items become link
 * entries, and other families are passed over. The datagram socket carries no traffic; it serves
 * the index queries and is closed once the walk is done.
 */
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime/NetworkInterfaces.h"

namespace vantrell {
namespace {

// A missing or non-IPv4 address gives 0, the same as 0.0.0.0.
uint32_t ipv4Of(const sockaddr* address) {
    if (address == nullptr || address->sa_family != AF_INET) {
        return 0;
    }
    sockaddr_in inet;
    std::memcpy(&inet, address, sizeof inet);
    return inet.sin_addr.s_addr;
}

int interfaceIndex(int fd, const char* name) {
    ifreq request{};
    // The zeroed request and the limit of IFNAMSIZ - 1 bytes keep the name terminated.
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    // A failed query, as when the interface has gone since the listing, gives 0, which is no valid
    // index; the address is still listed.
    if (ioctl(fd, SIOCGIFINDEX, &request) != 0) {
        return 0;
    }
    return request.ifr_ifindex;
}

InterfaceEntry addressEntry(int fd, const ifaddrs& item) {
    InterfaceEntry entry;
    entry.address = ipv4Of(item.ifa_addr);
    entry.netmask = ipv4Of(item.ifa_netmask);
    entry.name = item.ifa_name;
    // An address's name may be a label ("eth0:1"); the index query answers for its interface.
    entry.index = interfaceIndex(fd, item.ifa_name);
    entry.up = (item.ifa_flags & IFF_UP) != 0;
    entry.canBroadcast = (item.ifa_flags & IFF_BROADCAST) != 0;
    return entry;
}

// Only for AF_PACKET items, whose ifa_addr points to a sockaddr_ll.
LinkEntry linkEntry(const ifaddrs& item) {
    sockaddr_ll link;
    std::memcpy(&link, item.ifa_addr, sizeof link);
    LinkEntry entry;
    entry.index = link.sll_ifindex;
    entry.name = item.ifa_name;
    entry.loopback = (item.ifa_flags & IFF_LOOPBACK) != 0 || link.sll_hatype == ARPHRD_LOOPBACK;
    // For other hardware types sll_addr is not read and the address stays all zero.
    entry.hasHardwareAddress = link.sll_hatype == ARPHRD_ETHER || link.sll_hatype == ARPHRD_IEEE802;
    if (entry.hasHardwareAddress) {
        std::memcpy(entry.hardwareAddress.data(), link.sll_addr, entry.hardwareAddress.size());
    }
    return entry;
}

}  // namespace

HostInterfaces listHostInterfaces() {
    HostInterfaces host;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        host.failure = HostInterfaces::Failure::Socket;
        host.error = errno;
        return host;
    }
    // The listing comes over a netlink socket of the calling thread's namespace.
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        host.failure = HostInterfaces::Failure::Listing;
        // errno is saved before close, which may change it.
        host.error = errno;
        close(fd);
        return host;
    }
    for (ifaddrs* item = list; item != nullptr; item = item->ifa_next) {
        // getifaddrs may list an interface without an address, and the family tests below would
        // read through the null pointer.
        if (item->ifa_addr == nullptr) {
            continue;
        }
        if (item->ifa_addr->sa_family == AF_INET) {
            host.addresses.push_back(addressEntry(fd, *item));
        } else if (item->ifa_addr->sa_family == AF_PACKET) {
            host.links.push_back(linkEntry(*item));
        }
    }
    freeifaddrs(list);
    close(fd);
    return host;
}

}  // namespace vantrell
