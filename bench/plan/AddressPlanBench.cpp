// The start of `vantrell-cli install --count N` with an address plan checks that the plan
// reaches N routers. Prints, for plans from a /24 to a /1, the check's answer and its time (the
// median of the passes; a fast check is repeated until a pass lasts 20 ms). Then the time routers
// take to be handed their addresses one by one from a plan on a /8, as the window's unattended
// row and the install run do, and of one proposal and one check once they hold theirs.
#include <getopt.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "install/AddressPlan.h"
#include "runtime/Ipv4Text.h"

namespace {

using Clock = std::chrono::steady_clock;
using vantrell::AddressPlan;
using vantrell::MacAddress;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

AddressPlan makePlan(const char* first, uint32_t prefix, uint32_t step, const char* gateway) {
    auto made = AddressPlan::create(*vantrell::parseDottedQuad(first), prefix, step,
                                    gateway ? *vantrell::parseDottedQuad(gateway) : 0);
    if (const std::string* refusal = std::get_if<std::string>(&made)) {
        std::fprintf(stderr, "plan_bench: %s\n", refusal->c_str());
        std::exit(1);
    }
    return std::get<AddressPlan>(made);
}

MacAddress router(uint32_t n) {
    return MacAddress{{0x02, 0x52, static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                       static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)}};
}

// Seconds per call of work: the median of the passes, each repeating work until it lasts 20 ms.
double timePerCall(int passes, const std::function<void()>& work) {
    std::vector<double> perCall;
    for (int pass = 0; pass < passes; ++pass) {
        Clock::time_point start = Clock::now();
        uint64_t calls = 0;
        double seconds = 0;
        do {
            work();
            ++calls;
            seconds = secondsSince(start);
        } while (seconds < 0.02);
        perCall.push_back(seconds / static_cast<double>(calls));
    }
    std::sort(perCall.begin(), perCall.end());
    return perCall[perCall.size() / 2];
}

std::string withUnit(double seconds) {
    char text[32];
    if (seconds >= 1) {
        std::snprintf(text, sizeof text, "%.2f s", seconds);
    } else if (seconds >= 1e-3) {
        std::snprintf(text, sizeof text, "%.2f ms", seconds * 1e3);
    } else {
        std::snprintf(text, sizeof text, "%.2f us", seconds * 1e6);
    }
    return text;
}

struct CheckCase {
    const char* first;
    uint32_t prefix;
    uint32_t step;
    const char* gateway;
    uint64_t count;
};

}  // namespace

int main(int argc, char** argv) {
    int passes = 5;
    uint32_t smallestPrefix = 1;
    enum { kPasses, kSmallestPrefix };
    const option options[] = {{"passes", required_argument, nullptr, kPasses},
                              {"smallest-prefix", required_argument, nullptr, kSmallestPrefix},
                              {nullptr, 0, nullptr, 0}};
    for (int opt; (opt = getopt_long(argc, argv, "", options, nullptr)) != -1;) {
        long value = optarg != nullptr ? std::atol(optarg) : 0;
        if (opt == kPasses && value > 0) {
            passes = static_cast<int>(value);
        } else if (opt == kSmallestPrefix && value >= 1 && value <= 32) {
            smallestPrefix = static_cast<uint32_t>(value);  // leaves the larger subnets out
        } else {
            std::fprintf(stderr, "usage: plan_bench [--passes P] [--smallest-prefix N]\n");
            return 2;
        }
    }
    if (optind < argc) {
        std::fprintf(stderr, "plan_bench: unexpected argument %s\n", argv[optind]);
        return 2;
    }

    const CheckCase checks[] = {
        {"192.168.88.10", 24, 1, "192.168.88.1", 1000}, {"172.16.0.10", 16, 1, "172.16.0.1", 65000},
        {"10.0.0.10", 8, 1, "10.0.0.1", 1000000},       {"10.0.0.10", 8, 1, "10.0.0.1", 16000000},
        {"10.0.0.10", 8, 1, "10.0.0.1", 4294967295},    {"10.0.0.10", 8, 7, "10.0.0.1", 4294967295},
        {"128.0.0.10", 1, 1, "128.0.0.1", 4294967295},
    };
    std::printf("%-22s %5s %12s %12s  %s\n", "plan", "step", "--count", "reaches", "check");
    for (const CheckCase& c : checks) {
        if (c.prefix < smallestPrefix) {
            continue;
        }
        AddressPlan plan = makePlan(c.first, c.prefix, c.step, c.gateway);
        uint64_t reaches = plan.remaining(c.count);
        double seconds = timePerCall(passes, [&] { reaches = plan.remaining(c.count); });
        std::printf("%-22s %5u %12llu %12llu  %s\n",
                    (std::string(c.first) + "/" + std::to_string(c.prefix)).c_str(), c.step,
                    static_cast<unsigned long long>(c.count),
                    static_cast<unsigned long long>(reaches), withUnit(seconds).c_str());
        std::fflush(stdout);
    }

    // Routers taking their addresses in turn: each hand-out skips what is handed out already.
    for (uint32_t routers : {100u, 1000u, 10000u}) {
        AddressPlan base = makePlan("10.0.0.10", 8, 1, "10.0.0.1");
        AddressPlan plan = base;
        double handOut = timePerCall(passes, [&] {
            plan = base;
            for (uint32_t n = 0; n < routers; ++n) {
                plan.handOut(router(n));
            }
        });
        double proposal = timePerCall(passes, [&] { plan.proposal(router(routers)); });
        double check = timePerCall(passes, [&] { plan.remaining(4294967295); });
        std::printf(
            "%u routers handed their addresses on a /8: %s in all; then a proposal %s, the "
            "check %s\n",
            routers, withUnit(handOut).c_str(), withUnit(proposal).c_str(),
            withUnit(check).c_str());
    }
    return 0;
}
