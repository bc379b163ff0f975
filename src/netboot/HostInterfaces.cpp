#include "netboot/HostInterfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "runtime/Format.h"
#include "runtime/Log.h"

namespace vantrell {
namespace {

struct ListerState {
    std::mutex mutex;
    InterfaceLister lister;
};

ListerState& listerState() {
    static ListerState* instance = new ListerState;  // never destroyed: threads may list at exit
    return *instance;
}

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
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    if (ioctl(fd, SIOCGIFINDEX, &request) != 0) {
        return 0;
    }
    return request.ifr_ifindex;
}

// Every IPv4 address the kernel reports, in its order. The socket answers the index queries
// and, as on the original platform, its failure is the first one reported.
std::vector<InterfaceEntry> platformInterfaces() {
    std::vector<InterfaceEntry> entries;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        logErrorLine(strprintf("Failed to get a socket. Error %d", errno));
        return entries;
    }
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        logErrorLine(strprintf("Failed calling WSAIoctl: error %d", errno));
        close(fd);
        return entries;
    }
    for (ifaddrs* item = list; item != nullptr; item = item->ifa_next) {
        if (item->ifa_addr == nullptr || item->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        InterfaceEntry entry;
        entry.address = ipv4Of(item->ifa_addr);
        entry.netmask = ipv4Of(item->ifa_netmask);
        entry.name = item->ifa_name;
        entry.index = interfaceIndex(fd, item->ifa_name);
        entry.up = (item->ifa_flags & IFF_UP) != 0;
        entry.canBroadcast = (item->ifa_flags & IFF_BROADCAST) != 0;
        entries.push_back(std::move(entry));
    }
    freeifaddrs(list);
    close(fd);
    return entries;
}

std::string addressAndMask(const InterfaceEntry& entry) {
    return dottedQuad(entry.address) + "/" + dottedQuad(entry.netmask);
}

}  // namespace

std::vector<InterfaceEntry> listInterfaces() {
    InterfaceLister lister;
    {
        std::lock_guard<std::mutex> guard(listerState().mutex);
        lister = listerState().lister;
    }
    std::vector<InterfaceEntry> entries = lister ? lister() : platformInterfaces();
    // The list has room for 20 interfaces whatever lists them; later ones take no part.
    if (entries.size() > kMaxInterfaces) {
        entries.resize(kMaxInterfaces);
    }
    return entries;
}

void setInterfaceLister(InterfaceLister lister) {
    std::lock_guard<std::mutex> guard(listerState().mutex);
    listerState().lister = std::move(lister);
}

InterfacePick selectInterface(uint32_t clientAddress) {
    for (const InterfaceEntry& entry : listInterfaces()) {
        logLine("ip-addr: " + addressAndMask(entry));
        if (entry.address == 0 && entry.netmask == 0) {
            continue;
        }
        // Bitwise on the stored network-order values: no byte-order conversion is needed.
        if (((clientAddress ^ entry.address) & entry.netmask) == 0) {
            logLine("my-addr: " + addressAndMask(entry));
            return InterfacePick{entry.address, entry.netmask, entry.name, entry.index};
        }
    }
    return InterfacePick{};
}

std::string dottedQuad(uint32_t networkOrderAddress) {
    uint32_t host = ntohl(networkOrderAddress);
    return strprintf("%u.%u.%u.%u", (host >> 24) & 0xFF, (host >> 16) & 0xFF, (host >> 8) & 0xFF,
                     host & 0xFF);
}

std::optional<uint32_t> parseDottedQuad(const std::string& text) {
    uint32_t host = 0;
    size_t position = 0;
    for (int octet = 0; octet < 4; ++octet) {
        if (octet > 0) {
            if (position >= text.size() || text[position] != '.') {
                return std::nullopt;
            }
            ++position;
        }
        size_t start = position;
        unsigned value = 0;
        while (position < text.size() && position - start < 3 && text[position] >= '0' &&
               text[position] <= '9') {
            value = value * 10 + static_cast<unsigned>(text[position] - '0');
            ++position;
        }
        size_t digits = position - start;
        // A leading zero is refused: other tools read "010" as octal, so it has no one meaning.
        if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) {
            return std::nullopt;
        }
        host = (host << 8) | value;
    }
    if (position != text.size()) {
        return std::nullopt;
    }
    return htonl(host);
}

}  // namespace vantrell
