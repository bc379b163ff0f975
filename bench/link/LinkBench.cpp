// The installer link's speed: many routers at once on a bridge and on a veth pair, and one router
// against its lock-step limit, each for the link's designs side by side in one run.
//
// 1. Many routers (default 50 x 8 MiB) installed at once, on a bridge and on a veth pair: the
//    aggregate from the first offer to the last router's final "FILE\n", the slowest router,
//    the service thread's CPU time per datagram sent beside the budget a gigabit segment gives
//    a full datagram, and how long progress reads and Cancel wait for the service under that
//    load. Progress is read every 100 ms, as the window and vantrell-cli do.
// 2. One router (default 64 MiB) on the veth pair, timed from the offer to its final "FILE\n",
//    against a bare UDP ping-pong with the same count and sizes (1472 bytes out, 24 back)
//    measured in the same round, with the router simulator as the peer both times.
//
// Rounds alternate the designs, so each design's figures see the same machine load. The figures
// are printed only; nothing is asserted. Needs root (it makes network namespaces).

#include <arpa/inet.h>
#include <getopt.h>
#include <linux/filter.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchNetwork.h"
#include "FigureStream.h"
#include "install/InstallerLink.h"
#include "install/InstallerService.h"
#include "runtime/Clock.h"

namespace vantrell::bench {
namespace {

using Steady = std::chrono::steady_clock;

double secondsSince(Steady::time_point start) {
    return std::chrono::duration<double>(Steady::now() - start).count();
}

double millisBetween(Steady::time_point from, Steady::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

constexpr size_t kChunk = 1452;
// A full datagram on a gigabit cable: 1472 bytes of UDP payload, IPv4 and UDP headers, the
// Ethernet header and FCS, preamble and the gap between frames.
constexpr double kWireBytes = 1472 + 20 + 8 + 14 + 4 + 8 + 12;
constexpr double kWireBudgetMicros = kWireBytes * 8 / 1000.0;

// A design of the link: a name and the link's I/O choices.
struct Design {
    std::string name;
    LinkIoOptions io;
};

std::vector<Design> allDesigns() {
    LinkIoOptions batched = LinkIoOptions::plain();
    batched.batching = true;
    LinkIoOptions frames = batched;
    frames.frameSocket = true;
    return {
        {"today", LinkIoOptions::plain()},
        {"batched", batched},
        {"frames", frames},
        {"new", LinkIoOptions{}},
    };
}

struct Settings {
    size_t oneMiB = 64;
    size_t eachMiB = 8;
    int routers = 50;
    int rounds = 3;
    int oneRounds = 3;
    int simulators = 1;
    int pollMs = 100;
    bool bridge = true;
    bool veth = true;
    bool one = true;
    std::vector<std::string> designs;  // empty: all
    std::string simulatorLog;          // keeps simulator i's JSON summary in <this><i>
};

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

double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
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

    // Only the peer's 24-byte answers are let in: our own broadcasts come back too, and waking
    // for each of them would charge the limit with a cost the link does not pay.
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 4),  // the UDP length field
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 8 + 24, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFF),
        BPF_STMT(BPF_RET | BPF_K, 0),
    };
    sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
    ::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof filter);

    uint8_t out[kLinkHeaderSize + kChunk] = {};
    uint8_t in[kDatagramSize];
    // One trip: send, then wait for the 24-byte answer.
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

// The link the service talks through, watched: it counts the datagrams sent and notes when
// each router got its final "FILE\n", the moment its transfer is over.
class WatchedLink : public Link {
public:
    explicit WatchedLink(std::shared_ptr<InstallerLink> inner) : m_inner(std::move(inner)) {
        m_io = m_inner->ioOptions();
    }
    const MacAddress& own() const override { return m_inner->own(); }
    uint16_t port() const override { return m_inner->port(); }
    long send(const uint8_t* data, size_t length) override {
        m_sent.fetch_add(1, std::memory_order_relaxed);
        if (length == kLinkHeaderSize + 5 &&
            std::memcmp(data + kLinkHeaderSize, "FILE\n", 5) == 0) {
            LinkHeader header = LinkHeader::read(data);
            std::lock_guard<std::mutex> lock(m_lock);
            m_finished.emplace(header.destination, Steady::now());
        }
        return m_inner->send(data, length);
    }
    long receive(Datagram& buffer, uint64_t timeoutMicros) override {
        return m_inner->receive(buffer, timeoutMicros);
    }
    size_t receiveBatch(std::span<Datagram> buffers, std::span<size_t> lengths,
                        uint64_t timeoutMicros) override {
        size_t got = m_inner->receiveBatch(buffers, lengths, timeoutMicros);
        if (got > 0) {
            m_wakes.fetch_add(1, std::memory_order_relaxed);
            m_received.fetch_add(got, std::memory_order_relaxed);
        }
        return got;
    }
    void hold() override { m_inner->hold(); }
    void flush() override { m_inner->flush(); }

    uint64_t sent() const { return m_sent.load(std::memory_order_relaxed); }
    // Receives that brought datagrams, and the datagrams they brought.
    uint64_t wakes() const { return m_wakes.load(std::memory_order_relaxed); }
    uint64_t received() const { return m_received.load(std::memory_order_relaxed); }
    std::map<MacAddress, Steady::time_point> finished() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_finished;
    }

private:
    std::shared_ptr<InstallerLink> m_inner;
    std::atomic<uint64_t> m_sent{0};
    std::atomic<uint64_t> m_wakes{0};
    std::atomic<uint64_t> m_received{0};
    std::mutex m_lock;
    std::map<MacAddress, Steady::time_point> m_finished;  // the first final "FILE\n" only
};

struct InstallRun {
    std::vector<double> perRouter;  // offer to the final "FILE\n", seconds
    double elapsed = 0;             // first offer to the last final "FILE\n"
    int failed = 0;
    double serviceCpu = 0;   // CPU seconds of the service thread from the first offer to the end
    double peerCpu = 0;      // CPU seconds of the simulators over the same time
    uint64_t datagrams = 0;  // datagrams the service sent over the same time
    double perWake = 0;      // datagrams received per receive that brought any
    std::vector<double> progressMs;  // how long each progress read waited
    std::vector<double> cancelMs;    // how long each Cancel of an unknown router waited
};

// CPU seconds a process has used so far, 0 when it is gone.
double processCpuSeconds(pid_t pid) {
    FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (f == nullptr) {
        return 0;
    }
    char text[1024] = {};
    size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = 0;
    // The fields after the command's closing parenthesis: utime and stime are the 12th and 13th.
    const char* rest = std::strrchr(text, ')');
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    if (rest == nullptr ||
        std::sscanf(rest + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime,
                    &stime) != 2) {
        return 0;
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

double peerCpuSeconds(const std::vector<pid_t>& pids) {
    double sum = 0;
    for (pid_t pid : pids) {
        sum += processCpuSeconds(pid);
    }
    return sum;
}

double cpuSeconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Installs `routers` simulated routers with file, spread over `clients` simulators.
InstallRun install(BenchNetwork& net, const Settings& settings, const Design& design, int clients,
                   int routers, const std::string& file) {
    InstallRun result;
    std::shared_ptr<InstallerLink> inner;
    {
        EnteredNamespace inServer(net.serverNamespace());
        inner = std::make_shared<InstallerLink>(MacAddress{{0x02, 0x56, 0x54, 0, 0, 0x10}},
                                                inet_addr("192.168.88.20"), kInstallerPort,
                                                kBackupInstallerPort, design.io);
    }
    auto link = std::make_shared<WatchedLink>(inner);
    auto service = std::make_unique<InstallerService>(link, &systemClock());
    std::atomic<bool> stop{false};
    std::thread loop([&] {
        while (!stop) {
            service->runOnce();
        }
    });
    clockid_t serviceClock{};
    pthread_getcpuclockid(loop.native_handle(), &serviceClock);

    std::vector<pid_t> simulators;
    for (int i = 0, left = routers; i < clients && left > 0; ++i) {
        int count = std::min(left, (routers + clients - 1) / clients);
        left -= count;
        char mac[32];
        std::snprintf(mac, sizeof mac, "02:52:53:00:%02X:01", i & 0xff);
        std::string log = settings.simulatorLog.empty() ? std::string("/dev/null")
                                                        : settings.simulatorLog + std::to_string(i);
        simulators.push_back(net.spawnInClient(
            i,
            {ROUTER_SIM, "--interface", net.clientInterface(i), "--mac", mac, "--count",
             std::to_string(count), "--no-hash", "--announce-ms", "100", "--prepare-ms", "0",
             "--resend-ms", "200", "--max-seconds", "300"},
            log));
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
    double peerCpuBefore = peerCpuSeconds(simulators);
    uint64_t sentBefore = link->sent();
    uint64_t wakesBefore = link->wakes();
    uint64_t receivedBefore = link->received();
    for (auto& [mac, target] : discovered) {
        Target job = target;
        job.packageDir = dir;
        job.packages = {name};
        job.applyDefaultConfig = 1;
        started[mac] = Steady::now();
        service->startInstall(job);
    }
    // As the window and vantrell-cli do: every poll reads each router's progress, and sends the
    // reboot command to the ones waiting for it. Each poll also cancels an install that does not
    // exist, which waits for the service as a real Cancel does.
    const MacAddress nobody{{0x02, 0x00, 0x00, 0xEE, 0xEE, 0xEE}};
    std::map<MacAddress, bool> done;
    while (done.size() < started.size() && secondsSince(first) < 300) {
        for (auto& [mac, at] : started) {
            if (done.count(mac) != 0) {
                continue;
            }
            auto before = Steady::now();
            InstallProgress p = service->queryProgress(mac);
            result.progressMs.push_back(millisBetween(before, Steady::now()));
            if (p.status == TargetStatus::WaitingReboot || p.status == TargetStatus::Failed) {
                done[mac] = p.status == TargetStatus::Failed;
                result.failed += p.status == TargetStatus::Failed ? 1 : 0;
                service->sendReboot(mac);
            }
        }
        auto before = Steady::now();
        service->removeInstall(nobody);
        result.cancelMs.push_back(millisBetween(before, Steady::now()));
        std::this_thread::sleep_for(std::chrono::milliseconds(settings.pollMs));
    }
    result.serviceCpu = cpuSeconds(serviceClock) - serviceCpuBefore;
    result.peerCpu = peerCpuSeconds(simulators) - peerCpuBefore;
    result.datagrams = link->sent() - sentBefore;
    uint64_t wakes = link->wakes() - wakesBefore;
    result.perWake = wakes ? double(link->received() - receivedBefore) / double(wakes) : 0;
    Steady::time_point last = first;
    for (auto& [mac, at] : link->finished()) {
        auto begun = started.find(mac);
        if (begun != started.end() && done.count(mac) != 0 && !done[mac]) {
            result.perRouter.push_back(std::chrono::duration<double>(at - begun->second).count());
            last = std::max(last, at);
        }
    }
    result.elapsed = std::chrono::duration<double>(last - first).count();
    result.failed += routers - int(done.size());
    for (pid_t pid : simulators) {
        net.wait(pid, 10000);
    }
    stop = true;
    loop.join();
    return result;
}

// The figures of one design over its rounds.
struct Figures {
    std::vector<double> aggregate;       // MiB/s
    std::vector<double> slowest;         // s
    std::vector<double> cpuPerDatagram;  // us
    std::vector<double> cpuShare;        // service CPU / elapsed
    std::vector<double> peerShare;       // simulators' CPU / elapsed
    std::vector<double> perWake;
    std::vector<double> progressMs;
    std::vector<double> cancelMs;
    int failed = 0;
};

double longest(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

void manyRouters(const Settings& settings, const std::vector<Design>& designs,
                 BenchNetwork::Topology topology, const std::string& file) {
    bool bridge = topology == BenchNetwork::Topology::Bridge;
    int clients = bridge ? settings.simulators : 1;
    std::fprintf(
        figureStream(),
        "\n%d routers x %zu MiB at once on %s (%d simulator%s), progress read every %d ms\n",
        settings.routers, settings.eachMiB, bridge ? "a bridge" : "a veth pair", clients,
        clients == 1 ? "" : "s", settings.pollMs);
    BenchNetwork net(clients, topology);
    if (!net.ok()) {
        std::fprintf(figureStream(), "  cannot make the network namespaces\n");
        return;
    }
    uint64_t trips = ((settings.eachMiB << 20) + kChunk - 1) / kChunk;
    double ping = pingPong(net, trips);
    std::fprintf(figureStream(),
                 "  UDP ping-pong limit of one router here: %.1f MiB/s, %.1f us per round trip\n",
                 double(settings.eachMiB) / ping, ping / double(trips) * 1e6);
    std::fprintf(figureStream(),
                 "  wire budget at 1 Gbit/s: %.1f us per full datagram (%.0f bytes with framing), "
                 "%.1f MiB/s of file data\n",
                 kWireBudgetMicros, kWireBytes, double(kChunk) / kWireBudgetMicros / 1.048576);

    std::vector<Figures> figures(designs.size());
    for (int round = 0; round < settings.rounds; ++round) {
        for (size_t d = 0; d < designs.size(); ++d) {
            InstallRun run = install(net, settings, designs[d], std::min(clients, settings.routers),
                                     settings.routers, file);
            Figures& f = figures[d];
            double aggregate = run.elapsed > 0 ? double(settings.routers - run.failed) *
                                                     double(settings.eachMiB) / run.elapsed
                                               : 0;
            f.aggregate.push_back(aggregate);
            f.slowest.push_back(longest(run.perRouter));
            f.cpuPerDatagram.push_back(run.datagrams ? run.serviceCpu / double(run.datagrams) * 1e6
                                                     : 0);
            f.cpuShare.push_back(run.elapsed > 0 ? run.serviceCpu / run.elapsed : 0);
            f.peerShare.push_back(run.elapsed > 0 ? run.peerCpu / run.elapsed : 0);
            f.perWake.push_back(run.perWake);
            f.progressMs.insert(f.progressMs.end(), run.progressMs.begin(), run.progressMs.end());
            f.cancelMs.insert(f.cancelMs.end(), run.cancelMs.begin(), run.cancelMs.end());
            f.failed += run.failed;
            std::fprintf(
                figureStream(),
                "  round %d %-8s %6.1f MiB/s, slowest %.2f s, %.1f us CPU per datagram%s\n",
                round + 1, designs[d].name.c_str(), aggregate, f.slowest.back(),
                f.cpuPerDatagram.back(), run.failed ? " (failures)" : "");
            std::fflush(figureStream());
        }
    }
    std::fprintf(figureStream(), "  %-8s %9s %8s %9s %14s %9s %10s %9s %16s %11s %7s\n", "design",
                 "MiB/s", "x today", "slowest", "us CPU/dgram", "CPU busy", "peer busy", "per wake",
                 "progress ms", "cancel ms", "failed");
    double today = median(figures[0].aggregate);
    for (size_t d = 0; d < designs.size(); ++d) {
        const Figures& f = figures[d];
        double aggregate = median(f.aggregate);
        std::fprintf(figureStream(),
                     "  %-8s %9.1f %8.2f %8.2fs %14.1f %8.0f%% %9.0f%% %9.1f %7.1f / %6.1f %11.1f "
                     "%7d\n",
                     designs[d].name.c_str(), aggregate, today > 0 ? aggregate / today : 0,
                     median(f.slowest), median(f.cpuPerDatagram), 100 * median(f.cpuShare),
                     100 * median(f.peerShare), median(f.perWake), median(f.progressMs),
                     longest(f.progressMs), longest(f.cancelMs), f.failed);
    }
    std::fprintf(figureStream(),
                 "  (medians of %d rounds; per wake: datagrams per receive; progress: median / "
                 "longest wait, cancel: longest)\n",
                 settings.rounds);
}

void oneRouter(const Settings& settings, const std::vector<Design>& designs) {
    std::string big = temporaryFile(settings.oneMiB << 20, "link-bench-big");
    uint64_t trips = ((settings.oneMiB << 20) + kChunk - 1) / kChunk;
    std::fprintf(figureStream(), "\nOne router, %zu MiB on a veth pair (%llu data datagrams)\n",
                 settings.oneMiB, static_cast<unsigned long long>(trips));
    BenchNetwork net(1, BenchNetwork::Topology::Pair);
    if (!net.ok()) {
        std::fprintf(figureStream(), "  cannot make the network namespaces\n");
        return;
    }
    std::vector<std::vector<double>> ratios(designs.size());
    std::vector<std::vector<double>> seconds(designs.size());
    std::vector<double> pings;
    for (int round = 0; round < settings.oneRounds; ++round) {
        double ping = pingPong(net, trips);
        if (ping > 0) {
            pings.push_back(ping);
        }
        std::fprintf(figureStream(), "  round %d: ping-pong %.3f s", round + 1, ping);
        for (size_t d = 0; d < designs.size(); ++d) {
            InstallRun one = install(net, settings, designs[d], 1, 1, big);
            double s = one.perRouter.empty() || one.failed ? -1 : one.perRouter[0];
            std::fprintf(figureStream(), ", %s %.3f s", designs[d].name.c_str(), s);
            if (s > 0 && ping > 0) {
                seconds[d].push_back(s);
                ratios[d].push_back(ping / s);
            }
        }
        std::fprintf(figureStream(), "\n");
        std::fflush(figureStream());
    }
    double ping = median(pings);
    std::fprintf(figureStream(),
                 "  ping-pong limit: %.3f s, %.1f MiB/s, %.1f us per round trip (median)\n", ping,
                 double(settings.oneMiB) / ping, ping / double(trips) * 1e6);
    for (size_t d = 0; d < designs.size(); ++d) {
        double s = median(seconds[d]);
        std::fprintf(figureStream(),
                     "  %-8s install %.3f s, %.1f MiB/s, %.2f of the ping-pong limit (median of "
                     "the rounds' ratios)\n",
                     designs[d].name.c_str(), s, s > 0 ? double(settings.oneMiB) / s : 0,
                     median(ratios[d]));
    }
    std::remove(big.c_str());
}

void usage() {
    std::fprintf(figureStream(),
                 "Usage: link_bench [OPTIONS]\n"
                 "  --routers N       routers at once (default 50)\n"
                 "  --each-mib N      MiB per router when many install at once (default 8)\n"
                 "  --rounds N        rounds of the many-router runs (default 3)\n"
                 "  --one-mib N       MiB of the one-router install (default 64)\n"
                 "  --one-rounds N    rounds of the one-router runs (default 3)\n"
                 "  --simulators N    simulator processes on the bridge (default 1)\n"
                 "  --poll-ms N       progress read interval (default 100)\n"
                 "  --design NAME     run this design only (repeatable); names:");
    for (const Design& design : allDesigns()) {
        std::fprintf(figureStream(), " %s", design.name.c_str());
    }
    std::fprintf(figureStream(),
                 "\n"
                 "  --no-bridge, --no-veth, --no-one   skip that part\n"
                 "  --simulator-log P keep simulator i's JSON summary in the file P<i>\n");
}

bool parse(int argc, char** argv, Settings& s) {
    enum {
        kRouters = 1,
        kEach,
        kRounds,
        kOne,
        kOneRounds,
        kSims,
        kPoll,
        kDesign,
        kNoBridge,
        kNoVeth,
        kNoOne,
        kSimLog,
        kHelp
    };
    static const option options[] = {
        {"routers", required_argument, nullptr, kRouters},
        {"each-mib", required_argument, nullptr, kEach},
        {"rounds", required_argument, nullptr, kRounds},
        {"one-mib", required_argument, nullptr, kOne},
        {"one-rounds", required_argument, nullptr, kOneRounds},
        {"simulators", required_argument, nullptr, kSims},
        {"poll-ms", required_argument, nullptr, kPoll},
        {"design", required_argument, nullptr, kDesign},
        {"no-bridge", no_argument, nullptr, kNoBridge},
        {"no-veth", no_argument, nullptr, kNoVeth},
        {"no-one", no_argument, nullptr, kNoOne},
        {"simulator-log", required_argument, nullptr, kSimLog},
        {"help", no_argument, nullptr, kHelp},
        {nullptr, 0, nullptr, 0},
    };
    auto number = [](const char* text) { return std::max(1, std::atoi(text)); };
    for (int c; (c = getopt_long(argc, argv, "", options, nullptr)) != -1;) {
        switch (c) {
            case kRouters:
                s.routers = number(optarg);
                break;
            case kEach:
                s.eachMiB = size_t(number(optarg));
                break;
            case kRounds:
                s.rounds = number(optarg);
                break;
            case kOne:
                s.oneMiB = size_t(number(optarg));
                break;
            case kOneRounds:
                s.oneRounds = number(optarg);
                break;
            case kSims:
                s.simulators = number(optarg);
                break;
            case kPoll:
                s.pollMs = number(optarg);
                break;
            case kDesign:
                s.designs.emplace_back(optarg);
                break;
            case kNoBridge:
                s.bridge = false;
                break;
            case kNoVeth:
                s.veth = false;
                break;
            case kNoOne:
                s.one = false;
                break;
            case kSimLog:
                s.simulatorLog = optarg;
                break;
            default:
                usage();
                return false;
        }
    }
    return optind == argc || (usage(), false);
}

int run(int argc, char** argv) {
    Settings settings;
    if (!parse(argc, argv, settings)) {
        return 2;
    }
    std::vector<Design> designs;
    for (const Design& design : allDesigns()) {
        if (settings.designs.empty() || std::find(settings.designs.begin(), settings.designs.end(),
                                                  design.name) != settings.designs.end()) {
            designs.push_back(design);
        }
    }
    if (designs.empty()) {
        usage();
        return 2;
    }
    if (geteuid() != 0) {
        std::fprintf(figureStream(),
                     "link benchmark: needs root to make network namespaces; skipped\n");
        return 0;
    }
    // The install's own log lines would only measure the terminal.
    figureStream();

    std::string each = temporaryFile(settings.eachMiB << 20, "link-bench-each");
    if (settings.bridge) {
        manyRouters(settings, designs, BenchNetwork::Topology::Bridge, each);
    }
    if (settings.veth) {
        manyRouters(settings, designs, BenchNetwork::Topology::Pair, each);
    }
    std::remove(each.c_str());
    if (settings.one) {
        oneRouter(settings, designs);
    }
    return 0;
}

}  // namespace
}  // namespace vantrell::bench

int main(int argc, char** argv) {
    return vantrell::bench::run(argc, argv);
}
