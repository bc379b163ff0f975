#include "install/AddressPlan.h"

#include <arpa/inet.h>

#include <algorithm>

#include "runtime/Ipv4Text.h"

namespace vantrell {
namespace {

// Length 0 is handled apart because shifting a 32-bit value by 32 is undefined. 24 gives
// 0xFFFFFF00.
uint32_t maskOf(uint32_t prefixLength) {
    return prefixLength == 0 ? 0 : ~uint32_t(0) << (32 - prefixLength);
}

}  // namespace

std::variant<AddressPlan, std::string> AddressPlan::create(uint32_t first, uint32_t prefixLength,
                                                           uint32_t step, uint32_t gateway) {
    if (prefixLength < 1 || prefixLength > 32) {
        return std::string("The address plan needs an address with a prefix length of 1 to 32");
    }
    if (step == 0) {
        return std::string("The address plan needs a step of at least 1");
    }
    AddressPlan plan;
    plan.m_step = step;
    uint32_t host = ntohl(first);
    plan.startSubnet(host, prefixLength);
    plan.m_gateway = ntohl(gateway);
    if (host < plan.m_firstHost || host > plan.m_lastHost) {
        return dottedQuad(first) + " is not a router address of " + plan.subnetText() +
               ": it is the subnet's own or its broadcast address";
    }
    return plan;
}

void AddressPlan::startSubnet(uint32_t host, uint32_t prefixLength) {
    uint32_t mask = maskOf(prefixLength);
    m_prefixLength = prefixLength;
    m_network = host & mask;
    uint32_t broadcast = m_network | ~mask;
    // A /31 or /32 has no subnet address nor broadcast address of its own.
    bool wholeRange = prefixLength >= 31;
    m_firstHost = wholeRange ? m_network : m_network + 1;
    m_lastHost = wholeRange ? broadcast : broadcast - 1;
    m_next = host;
}

void AddressPlan::record(const MacAddress& mac, uint32_t address, uint32_t prefixLength,
                         uint32_t gateway) {
    uint32_t host = ntohl(address);
    if (!inSubnet(address, prefixLength)) {
        startSubnet(host, prefixLength);
        m_gateway = ntohl(gateway);
    }
    if (!mac.isZero()) {
        m_handedOut.insert(host);
        m_routers[mac] = address;
    }
    m_next = uint64_t(host) + m_step;
}

bool AddressPlan::inSubnet(uint32_t address, uint32_t prefixLength) const {
    return prefixLength == m_prefixLength && (ntohl(address) & maskOf(prefixLength)) == m_network;
}

uint32_t AddressPlan::gateway() const {
    return htonl(m_gateway);
}

std::optional<uint32_t> AddressPlan::nextFree(uint64_t from) const {
    // Ends because create refuses a step of 0 and the 64-bit candidate can pass even the highest
    // address.
    for (uint64_t candidate = from; candidate <= m_lastHost; candidate += m_step) {
        auto host = static_cast<uint32_t>(candidate);
        if (host >= m_firstHost && host != m_gateway && m_handedOut.count(host) == 0) {
            return host;
        }
    }
    return std::nullopt;
}

std::optional<uint32_t> AddressPlan::proposal(const MacAddress& mac) const {
    auto known = m_routers.find(mac);
    if (known != m_routers.end()) {
        return known->second;
    }
    std::optional<uint32_t> host = nextFree(m_next);
    if (!host) {
        return std::nullopt;
    }
    return htonl(*host);
}

std::optional<uint32_t> AddressPlan::handOut(const MacAddress& mac) {
    std::optional<uint32_t> address = proposal(mac);
    // A returning router is not recorded again, since that would pull the cursor back to just
    // after its old address.
    if (address && m_routers.count(mac) == 0) {
        record(mac, *address, m_prefixLength);
    }
    return address;
}

bool AddressPlan::isHandedOut(uint32_t address) const {
    return m_handedOut.count(ntohl(address)) != 0;
}

uint64_t AddressPlan::remaining(uint64_t limit) const {
    // The addresses nextFree would walk, m_next and every step after it up to the subnet's
    // end, counted by division, less those it skips: walking them took seconds on a /8 or
    // larger.
    uint64_t first = m_next;
    if (first < m_firstHost) {
        first += (m_firstHost - first + m_step - 1) / m_step * m_step;
    }
    if (first > m_lastHost) {
        return 0;
    }
    auto onPlan = [&](uint64_t host) {
        // The comparison with first comes before the subtraction, which would wrap for a smaller
        // host.
        return host >= first && host <= m_lastHost && (host - first) % m_step == 0;
    };
    // The 1 counts first itself: from .10 to .254 in steps of 10 is 244 / 10 + 1 = 25 addresses.
    uint64_t count = (m_lastHost - first) / m_step + 1;
    for (auto it = m_handedOut.lower_bound(static_cast<uint32_t>(first));
         it != m_handedOut.end() && *it <= m_lastHost; ++it) {
        count -= onPlan(*it) ? 1 : 0;
    }
    // As in nextFree, a gateway of 0 (none) keeps 0.0.0.0 out of a /31 or /32 at the bottom.
    if (onPlan(m_gateway) && m_handedOut.count(m_gateway) == 0) {
        // A gateway that was also handed out has already been subtracted in the loop.
        --count;
    }
    return std::min(count, limit);
}

std::string AddressPlan::subnetText() const {
    return dottedQuad(htonl(m_network)) + "/" + std::to_string(m_prefixLength);
}

std::string AddressPlan::exhaustedText() const {
    return "The address plan has run past " + subnetText() +
           ": no address is left for the next router";
}

bool setsAddress(const Target& job) {
    return job.ipAddress != 0 && job.prefixLength != 0 && !job.keepConfig &&
           !job.applyDefaultConfig;
}

std::optional<std::string> gatewayOutsideText(uint32_t address, uint32_t prefixLength,
                                              uint32_t gateway) {
    // A /32 holds no other address: its gateway lies outside by design (a point-to-point
    // link), and is the operator's to choose.
    if (address == 0 || prefixLength == 0 || prefixLength >= 32 || gateway == 0) {
        return std::nullopt;
    }
    uint32_t mask = maskOf(prefixLength);
    uint32_t network = ntohl(address) & mask;
    if ((ntohl(gateway) & mask) == network) {
        return std::nullopt;
    }
    std::string subnet = dottedQuad(htonl(network)) + "/" + std::to_string(prefixLength);
    return "The gateway " + dottedQuad(gateway) + " is outside the router's subnet " + subnet +
           " (address " + dottedQuad(address) + "/" + std::to_string(prefixLength) +
           "): the router could not reach it";
}

std::string addressListText(std::vector<uint32_t> addresses) {
    std::vector<uint32_t> hosts;
    for (uint32_t a : addresses) {
        hosts.push_back(ntohl(a));
    }
    std::sort(hosts.begin(), hosts.end());
    hosts.erase(std::unique(hosts.begin(), hosts.end()), hosts.end());
    std::string text;
    for (size_t i = 0; i < hosts.size();) {
        size_t end = i;
        while (end + 1 < hosts.size() && hosts[end + 1] == hosts[end] + 1) {
            ++end;
        }
        text += (text.empty() ? "" : ", ") + dottedQuad(htonl(hosts[i]));
        if (end > i) {
            text += "-" + dottedQuad(htonl(hosts[end]));
        }
        i = end + 1;
    }
    return text.empty() ? "none" : text;
}

}  // namespace vantrell
