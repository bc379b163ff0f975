#include "Strangers.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "Wire.h"

namespace routersim {
namespace {

uint64_t nowMs() {
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::vector<uint8_t> datagram(const Header& header, std::string_view payload) {
    std::vector<uint8_t> d(kHeaderSize + payload.size());
    Header h = header;
    h.payloadLength = uint16_t(payload.size());
    writeHeader(d.data(), h);
    std::memcpy(d.data() + kHeaderSize, payload.data(), payload.size());
    return d;
}

}  // namespace

int runForge(const Options& o, const SendBytes& send, const volatile std::sig_atomic_t& stop) {
    Header h;
    h.source = o.firstMac;
    h.destination = o.forgeTo;
    h.seq = o.forgeSeq;
    h.ack = o.forgeAck;
    std::string payload = o.forgePayload.substr(0, kMaxDatagram - kHeaderSize);
    std::vector<uint8_t> d = datagram(h, payload);
    uint64_t sent = 0;
    for (; sent < o.forgeCount && !stop; ++sent) {
        send(d.data(), d.size());
        if (o.forgeGapMs > 0) {
            ::usleep(o.forgeGapMs * 1000);
        }
    }
    std::printf("{\"forged\":%llu}\n", static_cast<unsigned long long>(sent));
    return 0;
}

int runRival(const Options& o, int fd, const SendBytes& send,
             const volatile std::sig_atomic_t& stop) {
    struct Served {
        uint32_t seq = 0;  // last sequence number sent to the router
        uint32_t ack = 0;  // last one taken from it
        std::vector<uint8_t> last;
    };
    std::map<Mac, Served> routers;
    uint64_t offers = 0;
    uint64_t terms = 0;
    auto answer = [&](const Mac& router, Served& s, std::string_view payload) {
        Header h;
        h.source = o.rival;
        h.destination = router;
        h.seq = uint16_t(++s.seq);
        h.ack = uint16_t(s.ack);
        s.last = datagram(h, payload);
        send(s.last.data(), s.last.size());
    };
    uint8_t buffer[kMaxDatagram + 1];
    const uint64_t end = nowMs() + uint64_t(o.maxSeconds) * 1000;
    while (!stop && nowMs() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) {
            continue;
        }
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from),
                               &fromLength);
        if (n < ssize_t(kHeaderSize) || n > ssize_t(kMaxDatagram) ||
            ntohs(from.sin_port) != o.port) {
            continue;
        }
        Header h = parseHeader(buffer);
        if (size_t(n) != kHeaderSize + h.payloadLength || h.source == o.rival) {
            continue;
        }
        std::string_view payload(reinterpret_cast<const char*>(buffer + kHeaderSize),
                                 h.payloadLength);
        if (isZero(h.destination)) {
            if (startsWith(payload, "DSCV") && routers.count(h.source) == 0) {
                answer(h.source, routers[h.source], "OFFR\n\n");
                ++offers;
            }
            continue;
        }
        auto served = routers.find(h.source);
        if (h.destination != o.rival || served == routers.end()) {
            continue;
        }
        Served& s = served->second;
        uint32_t seq = extend16(s.ack + 1, h.seq);
        if (seq != s.ack + 1) {
            if (!s.last.empty()) {
                send(s.last.data(), s.last.size());  // the router missed our answer
            }
            continue;
        }
        s.ack = seq;
        if (startsWith(payload, "YACK") || startsWith(payload, "STRT")) {
            answer(h.source, s, "");
        } else if (startsWith(payload, "RETR")) {
            answer(h.source, s, "FILE\n");
        } else if (startsWith(payload, "WTRM")) {
            answer(h.source, s, "TERM\nInstallation successful\n");
            ++terms;
        }
    }
    std::printf("{\"rivalOffers\":%llu,\"rivalTerms\":%llu}\n",
                static_cast<unsigned long long>(offers), static_cast<unsigned long long>(terms));
    return 0;
}

}  // namespace routersim
