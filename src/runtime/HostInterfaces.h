#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "runtime/NetworkInterfaces.h"

namespace vantrell {

inline constexpr size_t kMaxInterfaces = 20;

// The pick of selectInterface; address 0 tells the caller to use any local address.
struct InterfacePick {
    uint32_t address = 0;
    uint32_t netmask = 0;
    std::string name;
    int index = 0;
};

// The host's IPv4 interfaces in the order the platform lists them, at most 20; empty when the
// platform call fails (the failure line goes to the error stream).
std::vector<InterfaceEntry> listInterfaces();

// Where an owner reads the host's interfaces from: listInterfaces, or a test's made-up host.
using InterfaceLister = std::function<std::vector<InterfaceEntry>()>;

// The first of the interfaces (of the first 20, as the platform's list holds no more) whose
// subnet holds clientAddress, with the "ip-addr: " and "my-addr: " log lines; (0, 0) when none
// fits.
InterfacePick selectInterface(uint32_t clientAddress,
                              const std::vector<InterfaceEntry>& interfaces);

// selectInterface over listInterfaces().
InterfacePick selectInterface(uint32_t clientAddress);

}  // namespace vantrell
