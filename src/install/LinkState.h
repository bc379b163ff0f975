#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "install/LinkHeader.h"
#include "targets/Target.h"

namespace vantrell {

// Extends a 16-bit sequence number from the wire to the 32-bit counter value nearest to
// reference, so counters keep growing past 65,535 while the wire wraps. Never below 0.
uint32_t extendSequence(uint16_t wire, uint32_t reference);

// The stop-and-wait state of one router's conversation: what was sent, what was received in
// order, and who the two ends are.
struct LinkState {
    uint32_t seq = 0;          // last datagram sent; the first one carries 1
    uint32_t ack = 0;          // last in-order datagram received
    uint32_t lastAckSent = 0;  // ack when the last datagram was stamped
    MacAddress own;            // this system's link address
    MacAddress peer;           // the router; all zero: no peer fixed
    // The ack of the last datagram check() looked at, extended to 32 bits (see extendSequence);
    // the caller retransmits when it is below seq.
    uint32_t receivedAck = 0;
    // Where accept and check put their lines; nothing: the log.
    std::vector<std::string>* lines = nullptr;

    // Fills the header of d before a send: payloadLength, the next seq, the current ack, own
    // as source and peer as destination.
    void stamp(Datagram& d, size_t payloadLength);

    // The structural and address checks of a received datagram of size bytes. Logs
    // "* size mismatch: ..." and "* invalid source"; rejects the rest silently.
    bool accept(const uint8_t* d, size_t size) const;

    // accept plus the sequence checks: -1 reject, 0 a repeat or out-of-order datagram, 1 the
    // next in-order datagram (ack moves to it). The 16-bit wire seq and ack are extended to
    // the 32-bit values nearest to ack + 1 and seq, so a wrapping peer keeps working.
    int check(const uint8_t* d, size_t size);

private:
    void say(std::string line) const;
};

}  // namespace vantrell
