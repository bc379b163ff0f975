#include "netboot/HostInterfaces.h"

#include <arpa/inet.h>

#include <algorithm>
#include <span>

#include "runtime/Format.h"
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
