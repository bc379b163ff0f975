#include "install/LinkState.h"

#include "runtime/Format.h"
#include "runtime/Log.h"

namespace vantrell {

uint32_t extendSequence(uint16_t wire, uint32_t reference) {
    // The signed 16-bit distance from the reference's low bits picks the nearest candidate.
    int16_t distance =
        static_cast<int16_t>(static_cast<uint16_t>(wire - static_cast<uint16_t>(reference)));
    // Reference 65,535 and wire 0 give distance 1 and so 65,536. Reference 1 and wire 65,535 give
    // distance -2 and so -1, which the step below lifts to 65,535.
    int64_t value = static_cast<int64_t>(reference) + distance;
    if (value < 0) {
        value += 0x10000;
    }
    return static_cast<uint32_t>(value);
}

void LinkState::say(std::string line) const {
    if (lines != nullptr) {
        lines->push_back(std::move(line));
    } else {
        logLine(line);
    }
}

void LinkState::stamp(Datagram& d, size_t payloadLength) {
    LinkHeader header;
    header.payloadLength = static_cast<uint16_t>(payloadLength);
    header.ack = static_cast<uint16_t>(ack);
    lastAckSent = ack;
    // Counted up before it is written, so each call uses up a number: stamping one datagram twice
    // gives it two different seqs.
    seq += 1;
    header.seq = static_cast<uint16_t>(seq);
    header.source = own;
    header.destination = peer;
    header.write(d.data());
}

bool LinkState::accept(const uint8_t* d, size_t size) const {
    if (size < kLinkHeaderSize) {
        return false;
    }
    LinkHeader header = LinkHeader::read(d);
    if (size != kLinkHeaderSize + header.payloadLength) {
        say(strprintf("* size mismatch: size: %d, payload: %d", static_cast<int>(size),
                      static_cast<int>(header.payloadLength)));
        return false;
    }
    if (header.source == own) {
        return false;  // our own broadcast, heard again
    }
    if (header.destination.isZero()) {
        if (!peer.isZero()) {
            return false;
        }
    } else if (header.destination != own) {
        return false;
    }
    if (peer.isZero() || header.source == peer) {
        return true;
    }
    say("* invalid source");
    return false;
}

int LinkState::check(const uint8_t* d, size_t size) {
    if (!accept(d, size)) {
        return -1;
    }
    LinkHeader header = LinkHeader::read(d);
    uint32_t peerAck = extendSequence(header.ack, seq);
    receivedAck = peerAck;
    if (peerAck > seq) {
        say("* recv ack bigger than sent seq");
        say(strprintf("Src: %s\tDst: %s", header.source.toString().c_str(),
                      header.destination.toString().c_str()));
        say(strprintf("Payload: %d", static_cast<int>(header.payloadLength)));
        say(strprintf("SeqNum: %d\tAckNum: %d", static_cast<int>(header.seq),
                      static_cast<int>(header.ack)));
        say(strprintf("conn seqNum: %u, ackNum: %u", seq, ack));
        return -1;
    }
    uint32_t expected = ack + 1;
    if (extendSequence(header.seq, expected) == expected) {
        ack = expected;
        return 1;
    }
    return 0;
}

}  // namespace vantrell
