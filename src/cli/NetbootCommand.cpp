// vantrell-cli netboot: the boot server (BOOTP and TFTP) for one client address or a range of
// them, until SIGINT or SIGTERM, with the boot beacon once a second on request.

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "cli/Command.h"
#include "netboot/BootBeacon.h"
#include "netboot/BootServer.h"
#include "netboot/ClientRange.h"
#include "runtime/HostInterfaces.h"
#include "runtime/Ipv4Text.h"

namespace vantrell::cli {
namespace {

// Turns the command line into one ClientRange, holding a single address or several, and hands it
// to a boot server that works on its own thread. The calling thread then does nothing but wait:
// each wait ends with a stop signal, which leads to the shutdown, or after a second, which is the
// beat of the beacon. Arguments are checked in full before the signals are blocked and the server
// starts, so a usage error leaves nothing to undo. The registration object at the end is what
// makes the command reachable.
constexpr const char* kName = "netboot";

int runNetboot(const std::vector<std::string>& args) {
    std::string clientText;
    std::string rangeText;
    std::string kernel;
    std::string interfaceName;
    bool beacon = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--client-address" || arg == "--client-range" || arg == "--kernel" ||
            arg == "--interface") {
            if (i + 1 >= args.size()) {
                return usageError(kName, arg + " needs a value");
            }
            (arg == "--kernel"         ? kernel
             : arg == "--interface"    ? interfaceName
             : arg == "--client-range" ? rangeText
                                       : clientText) = args[++i];
        } else if (arg == "--beacon") {
            beacon = true;
        } else {
            return usageError(kName, "unknown argument '" + arg + "'");
        }
    }
    // An empty value counts as not given: the provisioning unit passes both options from its
    // settings, one of them set.
    if (clientText.empty() && rangeText.empty()) {
        return usageError(kName, "--client-address is required (or --client-range)");
    }
    if (!clientText.empty() && !rangeText.empty()) {
        return usageError(kName, "--client-address and --client-range exclude each other");
    }
    ClientRange clients;
    if (!clientText.empty()) {
        std::optional<uint32_t> clientAddress = parseHostAddress(clientText);
        if (!clientAddress || *clientAddress == 0) {
            return usageError(kName, "'" + clientText + "' is not a client address (A.B.C.D)");
        }
        clients.first = *clientAddress;
    } else {
        std::optional<ClientRange> range = parseClientRange(rangeText);
        if (!range || range->first == 0 || range->at(range->count - 1) == 0xFFFFFFFF) {
            return usageError(kName, "'" + rangeText +
                                         "' is not a client range (A.B.C.D-E.F.G.H, at most " +
                                         std::to_string(ClientRange::kMaxCount) + " addresses)");
        }
        clients = *range;
    }
    if (!interfaceName.empty()) {
        // The routers get their addresses on that segment: its subnet must hold them all.
        std::vector<InterfaceEntry> all = listInterfaces();
        std::erase_if(all, [&](const InterfaceEntry& e) { return e.name != interfaceName; });
        uint32_t last = clients.at(clients.count - 1);
        if (all.empty()) {
            return usageError(kName, "interface '" + interfaceName + "' has no IPv4 address");
        }
        if (selectInterface(clients.first, all).address == 0 ||
            selectInterface(last, all).address == 0) {
            return usageError(kName, "the subnet of " + interfaceName + " does not hold " +
                                         clientRangeText(clients));
        }
    }
    if (!kernel.empty() && access(kernel.c_str(), R_OK) != 0) {
        return usageError(kName, "cannot read kernel file '" + kernel + "'");
    }

    // The signals are taken here, by sigtimedwait; the server thread inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    std::unique_ptr<BootServerCliThread> server = startBootServer(
        clients.first, kernel, clients.count, std::make_shared<BootImageStore>(), interfaceName);
    BeaconSwitch beaconSwitch;
    if (beacon) {
        beaconSwitch.set(true);
    }
    std::printf("serving %s; stop with Ctrl-C\n", clientRangeText(clients).c_str());
    std::fflush(stdout);

    const timespec second{1, 0};
    for (;;) {
        int signal = sigtimedwait(&stopSignals, nullptr, &second);
        if (signal == SIGINT || signal == SIGTERM) {
            break;
        }
        if (signal < 0 && errno == EAGAIN && beacon) {
            beaconSwitch.send();
        }
    }
    if (beacon) {
        beaconSwitch.set(false);
    }
    server->stop();
    return kExitOk;
}

const CommandRegistration registration({
    kName,
    "boot routers over the network (BOOTP and TFTP) for one client address or a range",
    "Usage: vantrell-cli netboot (--client-address A.B.C.D | --client-range A.B.C.D-E.F.G.H)\n"
    "                            [--interface IF] [--kernel FILE] [--beacon]\n"
    "\n"
    "Runs the boot server until SIGINT or SIGTERM: BOOTP requests (port 67) are answered with\n"
    "the client address and the image for the router's processor family, and TFTP read\n"
    "requests (port 69) from that address get the image. The settings store is not used.\n"
    "An empty value of --client-address or --client-range counts as not given.\n"
    "\n"
    "  --client-address A.B.C.D  the address every answered router gets\n"
    "  --client-range A-B        routers booting at once: each router (by hardware address)\n"
    "                            gets an address of its own from A to B, at most 256\n"
    "  --interface IF            serve the segment on interface IF only (its subnet must\n"
    "                            hold the client addresses): one boot server per interface\n"
    "  --kernel FILE             send FILE instead of every boot image, read again only\n"
    "                            when it changed\n"
    "  --beacon                  broadcast \"you have to etherboot\" to UDP port 5010 once a\n"
    "                            second\n"
    "\n"
    "The images come from the boot image store ('vantrell-cli images' lists it). Ports 67 and\n"
    "69 need root or CAP_NET_BIND_SERVICE.\n",
    runNetboot,
});

}  // namespace
}  // namespace vantrell::cli
