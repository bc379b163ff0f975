#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "targets/Target.h"

namespace vantrell {

// "Next address for each router": the first router of a run gets the address given, each
// following one the address `step` further on, in the order they are installed. Addresses
// already handed out in the run and the gateway are skipped, a router that comes back gets its
// address again, and the plan ends where the subnet ends. Addresses in network byte order.
//
//   auto plan = AddressPlan::create(first, 24, 1, gateway);  // or the refusal's text
//   std::optional<uint32_t> a = plan.handOut(router.mac);   // nothing: past the subnet
class AddressPlan {
public:
    // A plan, or the text of its refusal: a prefix length outside 1 to 32, a step of 0, or a
    // first address that is the subnet's own address or its broadcast address.
    static std::variant<AddressPlan, std::string> create(uint32_t first, uint32_t prefixLength,
                                                         uint32_t step, uint32_t gateway = 0);

    // The address mac would get now: the one it got before in this run, else the next free
    // one. Nothing once the plan has run past the subnet (exhaustedText says so).
    std::optional<uint32_t> proposal(const MacAddress& mac) const;
    // The proposal, now handed out to mac.
    std::optional<uint32_t> handOut(const MacAddress& mac);
    // mac got address, chosen outside the plan: it counts as handed out, and the next router
    // gets the address after it. An address outside the plan's subnet, or another prefix
    // length, starts the plan again there, with gateway (that router's) as its gateway; what
    // was handed out stays taken.
    void record(const MacAddress& mac, uint32_t address, uint32_t prefixLength,
                uint32_t gateway = 0);
    bool isHandedOut(uint32_t address) const;
    // Whether address with prefixLength lies in the plan's subnet.
    bool inSubnet(uint32_t address, uint32_t prefixLength) const;

    // How many more routers get an address, counted from the plan as it stands, up to limit.
    // Its cost follows the addresses handed out, not the size of the subnet.
    uint64_t remaining(uint64_t limit) const;

    uint32_t prefixLength() const { return m_prefixLength; }
    // The gateway every router of the plan gets: the one it started with (0 for none).
    uint32_t gateway() const;
    uint32_t step() const { return m_step; }
    // "The address plan has run past 192.168.88.0/24: no address is left for the next router"
    std::string exhaustedText() const;
    // "192.168.88.0/24"
    std::string subnetText() const;

private:
    AddressPlan() = default;
    // Starts the plan again in the subnet of address.
    void startSubnet(uint32_t host, uint32_t prefixLength);
    // The host-order address that follows `from` on the plan (from itself when free), or
    // nothing past the subnet.
    std::optional<uint32_t> nextFree(uint64_t from) const;

    uint32_t m_prefixLength = 0;
    uint32_t m_step = 1;
    uint32_t m_gateway = 0;  // host order, 0 for none
    uint32_t m_network = 0;  // host order
    uint32_t m_lastHost = 0;
    uint32_t m_firstHost = 0;
    uint64_t m_next = 0;  // host order; may lie past the subnet
    std::set<uint32_t> m_handedOut;
    std::map<MacAddress, uint32_t> m_routers;  // network order
};

// Whether job's first-boot script gives the router its address: an address with a prefix
// length, and neither the old configuration kept nor the default one applied.
bool setsAddress(const Target& job);

// The refusal of a gateway the router could not reach: one outside the subnet of its address.
// Nothing when the gateway lies inside it, when address, prefix length or gateway is 0, or for
// a /32, which holds no gateway of its own.
std::optional<std::string> gatewayOutsideText(uint32_t address, uint32_t prefixLength,
                                              uint32_t gateway);

// Addresses as the operator reads a run's: sorted, runs of consecutive ones as
// "10.1.0.1-10.1.0.5", joined by ", "; "none" for none.
std::string addressListText(std::vector<uint32_t> addresses);

}  // namespace vantrell
