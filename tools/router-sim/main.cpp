// router-sim: routers whose installer agent waits for an installation, for trying and testing
// Vantrell without real hardware. See README.md.

#include <arpa/inet.h>
#include <linux/filter.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Options.h"
#include "Router.h"
#include "Strangers.h"
#include "Wire.h"

namespace routersim {
namespace {

// Written by the signal handler and read by the loops, hence a type that a handler may store to at
// any moment.
volatile std::sig_atomic_t g_stop = 0;

void onSignal(int) {
    g_stop = 1;
}

// The steady clock does not jump when the system time is set, so deadlines and resend times
// computed from it hold.
uint64_t nowMs() {
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

int openSocket(const Options& o) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::perror("router-sim: socket");
        return -1;
    }
    // SO_REUSEADDR lets several UDP sockets on Linux share the port, and SO_BROADCAST is required
    // for sending to the broadcast address. The results are ignored, and the kernel may grant
    // smaller buffers than the 8 MiB asked for.
    int on = 1;
    int buffer = 8 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    // A named interface is a hard requirement, unlike the options above: when the tie fails, the
    // socket is closed and the run ends.
    if (!o.interface.empty() && ::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, o.interface.c_str(),
                                             socklen_t(o.interface.size())) != 0) {
        std::fprintf(stderr, "router-sim: cannot tie the socket to %s: %s\n", o.interface.c_str(),
                     std::strerror(errno));
        ::close(fd);
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(o.port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::fprintf(stderr, "router-sim: cannot bind port %u: %s\n", o.port, std::strerror(errno));
        ::close(fd);
        return -1;
    }
    return fd;
}

sockaddr_in broadcastAddress(uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    return to;
}

void sendDatagram(int fd, const sockaddr_in& to, const uint8_t* data, size_t length) {
    if (::sendto(fd, data, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0 &&
        errno != ENOBUFS && errno != EAGAIN) {
        // The link treats a lost datagram like any other loss; the resend timer recovers.
        std::fprintf(stderr, "router-sim: sendto: %s\n", std::strerror(errno));
    }
}

// Answers each datagram longer than 24 bytes with a bare "RETR", without any router state, until
// echoCount answers are sent, time runs out or a signal arrives. The reply is a 20-byte header
// plus 4 bytes of text; its addresses and ack stay zero.
int runEcho(const Options& o, int fd) {
    sockaddr_in to = broadcastAddress(o.port);
    uint8_t buffer[kMaxDatagram];
    uint8_t reply[24] = {};
    std::memcpy(reply + kHeaderSize, "RETR", 4);
    writeLe16(reply + 14, 4);
    uint64_t answered = 0;
    uint64_t deadline = nowMs() + uint64_t(o.maxSeconds) * 1000;
    while (answered < o.echoCount && !g_stop && nowMs() < deadline) {
        // The one-second limit brings the loop back to its stop and deadline tests even when
        // nothing arrives.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0) {
            continue;
        }
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from),
                               &fromLength);
        // Our own replies are broadcast from this same port and may be heard again. They are
        // exactly 24 bytes long, so the strict comparison keeps the echo from answering itself.
        if (n > 24 && ntohs(from.sin_port) == o.port) {
            writeLe16(reply + 16, uint16_t(answered + 1));
            sendDatagram(fd, to, reply, sizeof reply);
            ++answered;
        }
    }
    std::printf("{\"echoed\":%llu}\n", static_cast<unsigned long long>(answered));
    return answered == o.echoCount ? 0 : 1;
}

// Announcements only, from floodCount addresses, spread evenly over each announce interval.
int runFlood(const Options& o, int fd) {
    sockaddr_in to = broadcastAddress(o.port);
    const std::string payload = "DSCV\n" + o.extraText1 + "\n" + o.extraText2 + "\nflood\n" +
                                o.arch + "\n" + o.minVersion + "\n" + o.installerVersion + "\n" +
                                o.branding + "\n";
    // One buffer serves every announcement: the payload is copied in once, and afterwards just the
    // header is rewritten with the next source address.
    std::vector<uint8_t> d(kHeaderSize + payload.size());
    Header h;
    h.payloadLength = uint16_t(payload.size());
    std::memcpy(d.data() + kHeaderSize, payload.data(), payload.size());
    const uint64_t start = nowMs();
    const uint64_t end = start + uint64_t(o.maxSeconds) * 1000;
    uint64_t sent = 0;
    while (!g_stop) {
        uint64_t now = nowMs();
        if (now >= end) {
            break;
        }
        // How many should have gone by now; send the difference, then sleep a little.
        uint64_t due = (now - start) * o.floodCount / o.announceMs;
        // With 100 addresses and an interval of 1000 ms, due is 5 after 50 ms. Counting from the
        // start rather than per pass means that a late wake-up is made good by a larger batch.
        for (; sent < due; ++sent) {
            h.source = macPlus(o.firstMac, uint32_t(sent % o.floodCount));
            writeHeader(d.data(), h);
            sendDatagram(fd, to, d.data(), d.size());
        }
        ::usleep(2000);
    }
    std::printf("{\"flooded\":%llu,\"addresses\":%u}\n", static_cast<unsigned long long>(sent),
                o.floodCount);
    return 0;
}

// Lets in only datagrams whose link header is addressed to one of the simulated routers, so
// that the kernel drops our own broadcasts (a broadcast socket hears each of its sends) and the
// traffic of routers simulated elsewhere on the segment before they cost a wake-up. The routers'
// addresses run from firstMac up; when they do not share their first four bytes the filter is
// left off and the same test is made after each receive.
void acceptOnlyOurRouters(int fd, const Options& o) {
    // The address is split as the filter loads it: a 32-bit word and a 16-bit half, both in
    // network byte order.
    const Mac& m = o.firstMac;
    uint32_t high = uint32_t(m[0]) << 24 | uint32_t(m[1]) << 16 | uint32_t(m[2]) << 8 | m[3];
    uint32_t low = uint32_t(m[4]) << 8 | m[5];
    // The range must not carry out of the last two bytes. With low at 0xFFF0, 16 routers end at
    // 0xFFFF and pass; 17 would spill into the fourth byte, which the single comparison with high
    // cannot express.
    if (low + uint64_t(o.count) > 0x10000) {
        return;
    }
    constexpr uint32_t kUdpHeader = 8;
    // On a UDP socket the filter sees the packet from its UDP header on, so the link header starts
    // at 8 and its destination field at 14.
    constexpr uint32_t kDestination = kUdpHeader + 6;
    // Jump offsets count from the following instruction, so each failed test lands on the last
    // line, which returns 0 and drops the packet. Accepted are a matching high word and a low half
    // from low up to, but not including, low + count. A packet too short for a load is dropped as
    // well.
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kDestination),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, high, 0, 4),
        BPF_STMT(BPF_LD | BPF_H | BPF_ABS, kDestination + 4),
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, low, 0, 2),
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, uint32_t(low + o.count), 1, 0),
        BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFF),
        BPF_STMT(BPF_RET | BPF_K, 0),
    };
    sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
    ::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof filter);
}

bool expectedOutcome(const Options& o, const nlohmann::ordered_json& summary) {
    // Each router's outcome is in its summary; the run is good when every one ended the way
    // the options asked for.
    std::string wanted = "rebooted";
    // The first option set decides, in this order. The text is compared exactly, so a change to a
    // router's outcome wording must be repeated here.
    if (o.wrongAt) {
        wanted = "sent a wrong keyword instead of " + o.wrongAt->message;
    } else if (o.silentAt) {
        wanted = "fell silent instead of " + o.silentAt->message;
    } else if (o.deafAt) {
        wanted = "gave up: no answer";
    }
    return summary["outcome"] == wanted;
}

// Runs all routers in one thread: fire the due timers, sleep until the next one or an arrival,
// hand arrivals to the routers by destination address, then flush their answers. Ends when every
// router is done, at the deadline or on a signal, and then writes the summary.
int runRouters(const Options& o, int fd) {
    sockaddr_in to = broadcastAddress(o.port);
    // Seeded from the options, and shared by both directions, so the sequence of loss draws
    // repeats from run to run.
    std::mt19937_64 random(o.seed);
    std::uniform_real_distribution<double> share(0.0, 1.0);
    uint64_t droppedIn = 0;
    uint64_t droppedOut = 0;
    // While a burst of arrivals is handled, the answers wait in the outbox and leave together.
    constexpr size_t kBurst = 64;
    std::vector<std::vector<uint8_t>> outbox;
    bool holding = false;
    auto flushOutbox = [&] {
        mmsghdr messages[kBurst];
        iovec parts[kBurst];
        size_t count = 0;
        for (size_t i = 0; i < outbox.size(); ++i) {
            parts[count] = iovec{outbox[i].data(), outbox[i].size()};
            messages[count] = mmsghdr{};
            messages[count].msg_hdr.msg_name = &to;
            messages[count].msg_hdr.msg_namelen = sizeof to;
            messages[count].msg_hdr.msg_iov = &parts[count];
            messages[count].msg_hdr.msg_iovlen = 1;
            // Keeps collecting until the batch is full or the outbox ends: 130 datagrams leave as
            // 64, 64 and 2.
            if (++count < kBurst && i + 1 < outbox.size()) {
                continue;
            }
            // sendmmsg may take fewer messages than offered, so the loop goes on from the first
            // unsent one. Another error than EINTR gives up the rest of this batch, and later
            // batches are still tried.
            for (size_t done = 0; done < count;) {
                int n = ::sendmmsg(fd, messages + done, unsigned(count - done), 0);
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n < 0) {
                    // As with one send: a lost datagram is recovered by the resend timer.
                    if (errno != ENOBUFS && errno != EAGAIN) {
                        std::fprintf(stderr, "router-sim: sendmmsg: %s\n", std::strerror(errno));
                    }
                    break;
                }
                done += size_t(n);
            }
            count = 0;
        }
        // Cleared after the last send because the message parts point straight into these vectors.
        outbox.clear();
        holding = false;
    };
    SendFunction send = [&](const uint8_t* data, size_t length) {
        // Loss is drawn before the outbox, so held and immediate datagrams are dropped and counted
        // alike.
        if (o.lossOut > 0 && share(random) < o.lossOut) {
            ++droppedOut;
            return;
        }
        if (holding) {
            // Stores a copy, since the caller's bytes need not outlive this call.
            outbox.emplace_back(data, data + length);
            return;
        }
        sendDatagram(fd, to, data, length);
    };
    acceptOnlyOurRouters(fd, o);

    std::vector<std::unique_ptr<Router>> routers;
    std::map<Mac, Router*> byMac;
    for (uint32_t i = 0; i < o.count; ++i) {
        routers.push_back(std::make_unique<Router>(o, macPlus(o.firstMac, i), i + 1, send));
        byMac[routers.back()->mac()] = routers.back().get();
    }

    uint64_t deadline = nowMs() + uint64_t(o.maxSeconds) * 1000;
    bool timedOut = false;
    // Static because 64 buffers of 4097 bytes would take about 256 KiB of stack. The extra byte
    // makes an oversized datagram show as longer than kMaxDatagram instead of being cut to a valid
    // length.
    static uint8_t buffers[kBurst][kMaxDatagram + 1];
    for (;;) {
        uint64_t now = nowMs();
        uint64_t next = deadline;
        bool allDone = true;
        for (auto& router : routers) {
            // Timers run before done and nextTimer are asked, as they may finish a router or move
            // its next due time.
            router->onTimer(now);
            if (!router->done()) {
                allDone = false;
                uint64_t due = router->nextTimer();
                if (due != 0 && due < next) {
                    next = due;
                }
            }
        }
        // Tested before the deadline, so routers that finish in the last pass do not count as
        // timed out.
        if (allDone) {
            break;
        }
        if (g_stop || now >= deadline) {
            timedOut = true;
            break;
        }
        pollfd p{fd, POLLIN, 0};
        // A time already past gives 0, which makes poll return at once; the cap of 1000 ms bounds
        // the sleep.
        int wait = int(std::min<uint64_t>(next > now ? next - now : 0, 1000));
        if (::poll(&p, 1, wait) <= 0) {
            continue;
        }
        // Drain what has arrived, a burst per call, then look at the timers again.
        holding = true;
        // At most 4 bursts of 64, or 256 datagrams, are handled before the timers get their turn,
        // so steady traffic cannot starve them.
        for (int burst = 0; burst < 4; ++burst) {
            mmsghdr messages[kBurst];
            iovec parts[kBurst];
            sockaddr_in senders[kBurst];
            for (size_t i = 0; i < kBurst; ++i) {
                parts[i] = iovec{buffers[i], sizeof buffers[i]};
                messages[i] = mmsghdr{};
                messages[i].msg_hdr.msg_name = &senders[i];
                messages[i].msg_hdr.msg_namelen = sizeof senders[i];
                messages[i].msg_hdr.msg_iov = &parts[i];
                messages[i].msg_hdr.msg_iovlen = 1;
            }
            int got = ::recvmmsg(fd, messages, unsigned(kBurst), MSG_DONTWAIT, nullptr);
            if (got <= 0) {
                break;
            }
            uint64_t arrived = nowMs();
            for (int i = 0; i < got; ++i) {
                size_t n = messages[i].msg_len;
                const uint8_t* buffer = buffers[i];
                // The size test must precede parseHeader, which reads 20 bytes without checking.
                if (ntohs(senders[i].sin_port) != o.port || n < kHeaderSize || n > kMaxDatagram) {
                    continue;
                }
                Header h = parseHeader(buffer);
                auto router = byMac.find(h.destination);
                if (router == byMac.end()) {
                    continue;  // our own broadcasts heard again, or another router's traffic
                }
                // Drawn after the address lookup, so droppedIn counts just datagrams meant for our
                // routers.
                if (o.lossIn > 0 && share(random) < o.lossIn) {
                    ++droppedIn;
                    continue;
                }
                router->second->onDatagram(buffer, n, arrived);
            }
            // A burst that is not full means the queue was empty, which saves one more call.
            if (got < int(kBurst)) {
                break;
            }
        }
        // Also ends holding, so that what the timers send next goes out directly.
        flushOutbox();
    }

    // One router a line, so that the summary of a rack reads in a terminal.
    std::string summary = "{\"routers\":[\n";
    bool good = !timedOut;
    for (size_t i = 0; i < routers.size(); ++i) {
        nlohmann::ordered_json one = routers[i]->summary();
        good = good && expectedOutcome(o, one);
        summary += one.dump(-1, ' ', true) + (i + 1 < routers.size() ? ",\n" : "\n");
    }
    nlohmann::ordered_json totals = {
        {"droppedIn", droppedIn}, {"droppedOut", droppedOut}, {"timedOut", timedOut}};
    // Dropping the first character removes the totals' opening brace: their members join the outer
    // object, and their closing brace ends it.
    summary += "]," + totals.dump().substr(1) + "\n";
    std::FILE* out = o.summaryPath.empty() ? stdout : std::fopen(o.summaryPath.c_str(), "w");
    if (out == nullptr) {
        std::fprintf(stderr, "router-sim: cannot write %s: %s\n", o.summaryPath.c_str(),
                     std::strerror(errno));
        return 1;
    }
    std::fputs(summary.c_str(), out);
    if (out != stdout) {
        std::fclose(out);
    }
    return good ? 0 : 1;
}

}  // namespace
}  // namespace routersim

int main(int argc, char** argv) {
    using namespace routersim;
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fprintf(stderr, "Try 'router-sim --help'.\n");
        return 2;
    }
    struct sigaction action {};
    action.sa_handler = onSignal;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    int fd = openSocket(options);
    if (fd < 0) {
        return 1;
    }
    sockaddr_in to = broadcastAddress(options.port);
    SendBytes send = [&](const uint8_t* data, size_t length) {
        sendDatagram(fd, to, data, length);
    };
    int status = options.echoCount > 0    ? runEcho(options, fd)
                 : options.floodCount > 0 ? runFlood(options, fd)
                 : options.forge          ? runForge(options, send, g_stop)
                 : options.rivalMode      ? runRival(options, fd, send, g_stop)
                                          : runRouters(options, fd);
    ::close(fd);
    return status;
}
