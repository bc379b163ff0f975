#include "runtime/HostInterfaces.h"

#include <arpa/inet.h>

#include <algorithm>
#include <span>

#include "runtime/Format.h"
#include "runtime/Ipv4Text.h"
#include "runtime/Log.h"

namespace vantrell {
namespace {

// Every IPv4 address the kernel reports, in its order. As on the original platform, the
// socket's failure is the first one reported.
std::vector<InterfaceEntry> platformInterfaces() {
    HostInterfaces host = listHostInterfaces();
    if (host.failure == HostInterfaces::Failure::Socket) {
        logErrorLine(strprintf("Failed to get a socket. Error %d", host.error));
    } else if (host.failure == HostInterfaces::Failure::Listing) {
        logErrorLine(strprintf("Failed calling WSAIoctl: error %d", host.error));
    }
    return std::move(host.addresses);
}

std::string addressAndMask(const InterfaceEntry& entry) {
    return dottedQuad(entry.address) + "/" + dottedQuad(entry.netmask);
}

}  // namespace

std::vector<InterfaceEntry> listInterfaces() {
    std::vector<InterfaceEntry> entries = platformInterfaces();
    // The list has room for 20 interfaces; later ones take no part.
    if (entries.size() > kMaxInterfaces) {
        entries.resize(kMaxInterfaces);
    }
    return entries;
}

InterfacePick selectInterface(uint32_t clientAddress,
                              const std::vector<InterfaceEntry>& interfaces) {
    size_t count = std::min(interfaces.size(), kMaxInterfaces);
    for (const InterfaceEntry& entry : std::span(interfaces).first(count)) {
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

InterfacePick selectInterface(uint32_t clientAddress) {
    return selectInterface(clientAddress, listInterfaces());
}

}  // namespace vantrell
