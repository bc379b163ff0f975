// The installer link's speed against its lock-step limit, and with many routers at once.
//
// 1. One router installs a 64 MiB package across a veth pair, timed from the offer to "Waiting
//    reboot", against a bare UDP ping-pong over the same pair with the same count and sizes
//    (1472-byte datagrams one way, 24 bytes back), with the router simulator as the peer both
//    times.
// 2. Many routers on one bridge, 8 MiB each: aggregate throughput and the slowest router's time,
//    for growing numbers of routers.
//
// Needs root (it makes network namespaces). Usage: link_bench [--size-mib N] [--each-mib N]
// [--rounds N] [--routers N] [--simulators N]. The routers of part 2 are spread over N simulator
// processes, each in a client namespace of its own on the bridge (default 1: every broadcast
// then crosses the bridge once, as on a switch with one port per router group).
// LINK_BENCH_POLL_MS sets how often the progress is read (default 1 ms); LINK_BENCH_SIM_LOG=P
// keeps simulator i's JSON summary in the file P<i>.

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchNetwork.h"
#include "install/InstallerLink.h"
#include "install/InstallerService.h"
#include "runtime/Clock.h"
#include "runtime/Log.h"

namespace vantrell::bench {
namespace {

using Steady = std::chrono::steady_clock;

double secondsSince(Steady::time_point start) {
    return std::chrono::duration<double>(Steady::now() - start).count();
}

constexpr size_t kChunk = 1452;

std::string temporaryFile(size_t size, const std::string& name) {
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp ? tmp : "/tmp") + "/" + name + std::to_string(getpid());
    FILE* f = std::fopen(path.c_str(), "wb");
    std::vector<char> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<char>(i * 2654435761u >> 13);
    }
    for (size_t left = size; left > 0;) {
        size_t n = std::min(left, block.size());
        std::fwrite(block.data(), 1, n, f);
        left -= n;
    }
    std::fclose(f);
    return path;
}

int pollMs() {
    const char* text = std::getenv("LINK_BENCH_POLL_MS");
    return text ? std::atoi(text) : 1;
}

// Where simulator i's summary goes: LINK_BENCH_SIM_LOG followed by i, for looking into a run.
std::string simulatorLog(int i) {
    const char* prefix = std::getenv("LINK_BENCH_SIM_LOG");
    return prefix ? prefix + std::to_string(i) : std::string("/dev/null");
}

// Round trips of 1472 bytes out and 24 back against the simulator's echo peer. Returns the
// seconds for `count` trips, or a negative number when the peer stopped answering.
double pingPong(BenchNetwork& net, uint64_t count) {
    pid_t peer = net.spawnInClient(0,
                                   {ROUTER_SIM, "--interface", net.clientInterface(0), "--echo",
                                    std::to_string(count + 100000), "--max-seconds", "120"},
                                   "/dev/null");
    int fd = -1;
    {
        EnteredNamespace inServer(net.serverNamespace());
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    }
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, "sv", 2);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kInstallerPort);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    sockaddr_in to = address;
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);

    uint8_t out[kLinkHeaderSize + kChunk] = {};
    uint8_t in[kDatagramSize];
    // One trip: send, then wait for a 24-byte answer (our own broadcasts come back too).
    auto trip = [&](int timeoutMs) {
        ::sendto(fd, out, sizeof out, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) <= 0) {
                return false;
            }
            if (::recv(fd, in, sizeof in, 0) == 24) {
                return true;
            }
        }
    };
    auto warm = Steady::now();
    while (!trip(50) && secondsSince(warm) < 10) {
    }
    auto start = Steady::now();
    uint64_t lost = 0;
    for (uint64_t i = 0; i < count; ++i) {
        while (!trip(100)) {
            if (++lost > 1000) {
                ::close(fd);
                return -1;
            }
        }
    }
    double seconds = secondsSince(start);
    ::close(fd);
    ::kill(peer, SIGTERM);
    net.wait(peer, 5000);
    return seconds;
}

struct InstallRun {
    std::vector<double> perRouter;  // offer to "Waiting reboot", seconds
    double elapsed = 0;             // first offer to the last "Waiting reboot"
    int failed = 0;
    double serviceCpu = 0;  // CPU seconds of the service thread over `elapsed`
    double peerCpu = 0;     // CPU seconds of the simulators, from start to exit
};

double cpuSeconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double childrenCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// Installs `routers` simulated routers, spread over the network's clients, each with file.
InstallRun install(BenchNetwork& net, int clients, int routers, const std::string& file) {
    InstallRun result;
    std::shared_ptr<InstallerLink> link;
    {
        EnteredNamespace inServer(net.serverNamespace());
        link = std::make_shared<InstallerLink>(MacAddress{{0x02, 0x56, 0x54, 0, 0, 0x10}},
                                               inet_addr("192.168.88.20"));
    }
    auto service = std::make_unique<InstallerService>(link, &systemClock());
    std::atomic<bool> stop{false};
    std::thread loop([&] {
        while (!stop) {
            service->runOnce();
        }
    });

    clockid_t serviceClock{};
    pthread_getcpuclockid(loop.native_handle(), &serviceClock);
    double peerCpuBefore = childrenCpuSeconds();
    std::vector<pid_t> simulators;
    for (int i = 0, left = routers; i < clients && left > 0; ++i) {
        int count = std::min(left, (routers + clients - 1) / clients);
        left -= count;
        char mac[32];
        std::snprintf(mac, sizeof mac, "02:52:53:00:%02X:01", i & 0xff);
        simulators.push_back(net.spawnInClient(
            i,
            {ROUTER_SIM, "--interface", net.clientInterface(i), "--mac", mac, "--count",
             std::to_string(count), "--no-hash", "--announce-ms", "100", "--prepare-ms", "0",
             "--resend-ms", "200", "--max-seconds", "300"},
            simulatorLog(i)));
    }

    std::map<MacAddress, Target> discovered;
    auto waitStart = Steady::now();
    while (int(discovered.size()) < routers && secondsSince(waitStart) < 20) {
        while (std::optional<Target> t = service->takeDiscovered()) {
            discovered[t->mac] = *t;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::string dir = file.substr(0, file.rfind('/'));
    std::string name = file.substr(file.rfind('/') + 1);
    std::map<MacAddress, Steady::time_point> started;
    auto first = Steady::now();
    double serviceCpuBefore = cpuSeconds(serviceClock);
    for (auto& [mac, target] : discovered) {
        Target job = target;
        job.packageDir = dir;
        job.packages = {name};
        job.applyDefaultConfig = 1;
        started[mac] = Steady::now();
        service->startInstall(job);
    }
    std::map<MacAddress, double> done;
    while (done.size() < started.size() && secondsSince(first) < 300) {
        for (auto& [mac, at] : started) {
            if (done.count(mac) != 0) {
                continue;
            }
            InstallProgress p = service->queryProgress(mac);
            if (p.status == TargetStatus::WaitingReboot || p.status == TargetStatus::Failed) {
                done[mac] = std::chrono::duration<double>(Steady::now() - at).count();
                result.failed += p.status == TargetStatus::Failed ? 1 : 0;
                service->sendReboot(mac);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMs()));
    }
    result.elapsed = secondsSince(first);
    result.serviceCpu = cpuSeconds(serviceClock) - serviceCpuBefore;
    for (auto& [mac, seconds] : done) {
        result.perRouter.push_back(seconds);
    }
    result.failed += routers - int(done.size());
    for (pid_t pid : simulators) {
        net.wait(pid, 10000);
    }
    result.peerCpu = childrenCpuSeconds() - peerCpuBefore;
    stop = true;
    loop.join();
    return result;
}

double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

int run(int argc, char** argv) {
    size_t sizeMiB = 64;
    size_t eachMiB = 8;
    int rounds = 5;
    int maxRouters = 50;
    int clients = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string option = argv[i];
        int value = std::atoi(argv[i + 1]);
        if (option == "--size-mib") {
            sizeMiB = size_t(value);
        } else if (option == "--each-mib") {
            eachMiB = size_t(value);
        } else if (option == "--rounds") {
            rounds = value;
        } else if (option == "--routers") {
            maxRouters = value;
        } else if (option == "--simulators") {
            clients = std::max(value, 1);
        }
    }
    if (geteuid() != 0) {
        std::printf("link benchmark: needs root to make network namespaces; skipped\n");
        return 0;
    }
    // The install's own log lines would only measure the terminal.
    setLogSink([](std::string_view) {});

    std::string big = temporaryFile(sizeMiB << 20, "link-bench-big");
    uint64_t trips = ((sizeMiB << 20) + kChunk - 1) / kChunk;
    std::printf("One router, %zu MiB, veth pair (%llu data datagrams)\n", sizeMiB,
                static_cast<unsigned long long>(trips));
    double bestPing = 1e9;
    double bestInstall = 1e9;
    // Each round measures both back to back, so its ratio sees the same machine load.
    std::vector<double> ratios;
    {
        BenchNetwork net(1, BenchNetwork::Topology::Pair);
        if (!net.ok()) {
            std::printf("cannot make the network namespaces\n");
            return 1;
        }
        for (int round = 0; round < rounds; ++round) {
            double ping = pingPong(net, trips);
            InstallRun one = install(net, 1, 1, big);
            double seconds = one.perRouter.empty() ? -1 : one.perRouter[0];
            bool good = ping > 0 && seconds > 0 && one.failed == 0;
            std::printf("  round %d: ping-pong %.3f s, install %.3f s, ratio %.2f%s\n", round + 1,
                        ping, seconds, good ? ping / seconds : 0.0, good ? "" : " (failed)");
            if (good) {
                ratios.push_back(ping / seconds);
            }
            if (ping > 0) {
                bestPing = std::min(bestPing, ping);
            }
            if (seconds > 0 && one.failed == 0) {
                bestInstall = std::min(bestInstall, seconds);
            }
        }
    }
    double mib = double(sizeMiB);
    std::printf("  ping-pong limit: %.3f s, %.1f MiB/s, %.1f us per round trip\n", bestPing,
                mib / bestPing, bestPing / double(trips) * 1e6);
    std::printf("  install, offer to \"Waiting reboot\": %.3f s, %.1f MiB/s\n", bestInstall,
                mib / bestInstall);
    std::printf("  install / ping-pong limit: %.2f of the best, median of rounds %.2f\n",
                bestPing / bestInstall, median(ratios));
    std::remove(big.c_str());

    std::string each = temporaryFile(eachMiB << 20, "link-bench-each");
    std::printf("\nRouters at once on one bridge, %zu MiB each (%d simulators)\n", eachMiB,
                clients);
    {
        // A bridge even for one simulator, so every datagram crosses the same switch.
        BenchNetwork net(clients, BenchNetwork::Topology::Bridge);
        if (!net.ok()) {
            std::printf("cannot make the bridge\n");
            return 1;
        }
        uint64_t eachTrips = ((eachMiB << 20) + kChunk - 1) / kChunk;
        double bridgePing = pingPong(net, eachTrips);
        std::printf(
            "  lock-step limit of one router on the bridge: %.1f MiB/s (%.1f us per "
            "round trip)\n",
            double(eachMiB) / bridgePing, bridgePing / double(eachTrips) * 1e6);
        std::printf("  %7s %16s %10s %7s %12s %9s\n", "routers", "aggregate MiB/s", "slowest s",
                    "failed", "service CPU", "peer CPU");
        std::vector<int> counts;
        for (int n : {1, 2, 5, 10, 25, 50, 100}) {
            if (n < maxRouters) {
                counts.push_back(n);
            }
        }
        counts.push_back(maxRouters);
        for (int n : counts) {
            InstallRun many = install(net, std::min(clients, n), n, each);
            double slowest = many.perRouter.empty()
                                 ? -1
                                 : *std::max_element(many.perRouter.begin(), many.perRouter.end());
            std::printf("  %7d %16.1f %10.3f %7d %11.0f%% %8.1fs\n", n,
                        double(n * eachMiB) / many.elapsed, slowest, many.failed,
                        100 * many.serviceCpu / many.elapsed, many.peerCpu);
            std::fflush(stdout);
        }
    }
    std::remove(each.c_str());
    return 0;
}

}  // namespace
}  // namespace vantrell::bench

int main(int argc, char** argv) {
    return vantrell::bench::run(argc, argv);
}
