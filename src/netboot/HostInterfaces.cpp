#include "netboot/HostInterfaces.h"

#include <arpa/inet.h>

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
