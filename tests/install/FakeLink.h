#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "install/Link.h"
#include "install/LinkHeader.h"
#include "runtime/Clock.h"

namespace vantrell::test {

// A link that records every datagram sent and hands in prepared ones. When nothing is queued,
// receive lets the waited time pass on the manual clock, as a silent network would. With
// batching on, a receive hands in every queued datagram at once (up to the batch size) and
// sends between hold and flush are recorded at the flush, as the real link sends them.
class FakeLink : public Link {
public:
    explicit FakeLink(ManualClock* clock = nullptr, MacAddress own = MacAddress{{2, 0, 0, 0, 0, 1}},
                      LinkIoOptions io = LinkIoOptions::plain())
        : m_clock(clock), m_own(own) {
        m_io = io;
    }

    const MacAddress& own() const override { return m_own; }
    void setIoOptions(LinkIoOptions io) { m_io = io; }
    uint16_t port() const override { return kInstallerPort; }

    long send(const uint8_t* data, size_t length) override {
        if (m_holding) {
            held.emplace_back(data, data + length);
            return static_cast<long>(length);
        }
        record(data, length);
        return static_cast<long>(length);
    }

    void hold() override { m_holding = m_io.batching; }
    void flush() override {
        m_holding = false;
        if (!held.empty()) {
            flushes.push_back(held.size());
        }
        for (const std::vector<uint8_t>& d : held) {
            record(d.data(), d.size());
        }
        held.clear();
    }

    size_t receiveBatch(std::span<Datagram> buffers, std::span<size_t> lengths,
                        uint64_t timeoutMicros) override {
        if (!m_io.batching || inbound.empty()) {
            return Link::receiveBatch(buffers, lengths, timeoutMicros);
        }
        waits.push_back(timeoutMicros);
        size_t count = 0;
        while (count < buffers.size() && !inbound.empty()) {
            std::vector<uint8_t> next = std::move(inbound.front());
            inbound.pop_front();
            std::memcpy(buffers[count].data(), next.data(), std::min(next.size(), kDatagramSize));
            lengths[count++] = next.size();
        }
        return count;
    }

    void record(const uint8_t* data, size_t length) {
        ++sendCount;
        if (keepSent) {
            sent.emplace_back(data, data + length);
        }
        last.assign(data, data + length);
    }

    long receive(Datagram& buffer, uint64_t timeoutMicros) override {
        if (inbound.empty() && sleepWhenIdle) {
            // A body thread's loop: pass real time so it does not spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return -1;
        }
        waits.push_back(timeoutMicros);
        if (inbound.empty()) {
            if (m_clock != nullptr) {
                m_clock->advance((timeoutMicros + 999) / 1000);
            }
            return -1;
        }
        std::vector<uint8_t> next = std::move(inbound.front());
        inbound.pop_front();
        std::memcpy(buffer.data(), next.data(), std::min(next.size(), kDatagramSize));
        return static_cast<long>(next.size());
    }

    std::vector<std::vector<uint8_t>> sent;  // every datagram, while keepSent
    std::vector<uint8_t> last;               // the last datagram sent
    size_t sendCount = 0;
    bool keepSent = true;
    bool sleepWhenIdle = false;
    std::deque<std::vector<uint8_t>> inbound;
    std::vector<uint64_t> waits;             // the timeout of every receive
    std::vector<std::vector<uint8_t>> held;  // sends kept back until the flush
    std::vector<size_t> flushes;             // how many datagrams each flush sent

private:
    ManualClock* m_clock;
    MacAddress m_own;
    bool m_holding = false;
};

// The header and payload of a raw datagram.
inline LinkHeader headerOf(const std::vector<uint8_t>& d) {
    return LinkHeader::read(d.data());
}
inline std::string payloadOf(const std::vector<uint8_t>& d) {
    return std::string(d.begin() + static_cast<long>(kLinkHeaderSize), d.end());
}

// Builds a datagram the way a peer would, written here from the wire format so that it does
// not reuse the code under test.
inline std::vector<uint8_t> rawDatagram(const MacAddress& source, const MacAddress& destination,
                                        uint16_t seq, uint16_t ack, std::string_view payload,
                                        int lengthField = -1) {
    std::vector<uint8_t> d(kLinkHeaderSize + payload.size(), 0);
    std::memcpy(d.data(), source.bytes.data(), 6);
    std::memcpy(d.data() + 6, destination.bytes.data(), 6);
    uint16_t length =
        static_cast<uint16_t>(lengthField < 0 ? payload.size() : static_cast<size_t>(lengthField));
    uint16_t fields[3] = {length, seq, ack};
    for (int i = 0; i < 3; ++i) {
        d[14 + 2 * i] = static_cast<uint8_t>(fields[i] & 0xFF);
        d[15 + 2 * i] = static_cast<uint8_t>(fields[i] >> 8);
    }
    std::memcpy(d.data() + kLinkHeaderSize, payload.data(), payload.size());
    return d;
}

// A router's side of one conversation: 16-bit counters that wrap, as a router's do.
class FakeRouter {
public:
    FakeRouter(MacAddress mac, MacAddress system) : m_mac(mac), m_system(system) {}

    const MacAddress& mac() const { return m_mac; }

    // The next datagram in order, acknowledging what the router has seen.
    std::vector<uint8_t> next(std::string_view payload) {
        ++m_seq;
        m_last = rawDatagram(m_mac, m_system, m_seq, m_ack, payload);
        return m_last;
    }
    // The last datagram again, unchanged (what a router sends when an answer is missing).
    const std::vector<uint8_t>& repeat() const { return m_last; }
    // Takes in a datagram from the system: its seq becomes the router's ack.
    void heard(const std::vector<uint8_t>& d) { m_ack = headerOf(d).seq; }
    std::vector<uint8_t> announcement(std::string_view payload) {
        return rawDatagram(m_mac, MacAddress{}, 0, 0, payload);
    }

private:
    MacAddress m_mac;
    MacAddress m_system;
    uint16_t m_seq = 0;
    uint16_t m_ack = 0;
    std::vector<uint8_t> m_last;
};

}  // namespace vantrell::test
