#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Options.h"
#include "Sha256.h"
#include "Wire.h"

namespace routersim {

// Sends one datagram to the link (the caller may drop it to simulate loss).
using SendFunction = std::function<void(const uint8_t* data, size_t length)>;

// What a router received as one file.
struct ReceivedFile {
    std::string announcedName;
    std::string savedAs;  // path under the output directory; empty when not saved
    int64_t announcedSize = 0;
    uint64_t size = 0;
    std::string sha256;
    bool complete = false;  // its end-of-file datagram arrived
};

// One simulated router's installer agent: announces itself until offered, then answers the
// installer step by step, stamping its own sequence numbers and checking the system's.
class Router {
public:
    Router(const Options& options, Mac mac, uint32_t number, SendFunction send);
    ~Router();
    Router(const Router&) = delete;
    Router& operator=(const Router&) = delete;

    const Mac& mac() const { return m_mac; }
    // A datagram addressed to this router.
    void onDatagram(const uint8_t* d, size_t n, uint64_t nowMs);
    // Runs what is due at nowMs: announcements, the end of the preparation, resends, give-up.
    void onTimer(uint64_t nowMs);
    // The next time onTimer has work; 0 when nothing is scheduled.
    uint64_t nextTimer() const;
    bool done() const { return m_phase == Phase::Done; }
    // One JSON object describing the exchange.
    nlohmann::ordered_json summary() const;

private:
    enum class Phase {
        Announcing,   // "DSCV" every announce interval
        Accepted,     // "YACK" sent, waiting for its acknowledgement
        Preparing,    // "preparing the disk" until the preparation time is over
        Started,      // "STRT" sent, waiting for its acknowledgement
        Requesting,   // "RETR" sent, waiting for a file header, data or the end of a file
        WaitingTerm,  // "WTRM" sent and repeated until "TERM"
        Done,
    };

    void announce(uint64_t nowMs);
    // Stamps and sends a payload (unless the step says to fall silent or lie), remembers it for
    // resending and arms the resend timer. Returns false when the router stopped instead.
    bool sendStep(const char* step, std::string payload, uint64_t nowMs);
    void transmit(uint64_t nowMs);
    void handleInOrder(std::string_view payload, uint64_t nowMs);
    void handleFileReply(std::string_view payload, uint64_t nowMs);
    void finish(const std::string& outcome);
    // The agent starts over: back to announcing, with fresh counters and no peer.
    void restart(uint64_t nowMs);
    void dropOpenFile();
    void openFile(const std::string& announcedName, int64_t size);
    void closeFile();
    // True (and counted) the first time a --lose-first datagram passes.
    bool loseOnce(const char* what);
    void note(const char* format, ...) const __attribute__((format(printf, 2, 3)));

    const Options& m_options;
    Mac m_mac;
    uint32_t m_number;
    std::string m_label;
    SendFunction m_send;

    Phase m_phase = Phase::Announcing;
    std::string m_outcome;
    Mac m_peer{};
    uint32_t m_seq = 0;           // last sequence number sent (32-bit counter, 16 bits on the wire)
    uint32_t m_ack = 0;           // last in-order sequence number received
    std::vector<uint8_t> m_last;  // the last stamped datagram, resent unchanged
    uint64_t m_nextAnnounce = 0;
    uint64_t m_resendAt = 0;
    uint64_t m_prepareUntil = 0;
    // With a disk speed: when the disk has written the file bytes so far, in ms of the clock
    // (fractional), and whether a RETR waits for it.
    double m_diskFreeAt = 0;
    bool m_retrWaits = false;
    uint64_t m_lastProgress = 0;
    uint32_t m_retrCount = 0;

    std::string m_offer;
    std::vector<std::string> m_offerFlags;
    std::string m_term;
    std::vector<ReceivedFile> m_files;
    bool m_inFile = false;
    std::FILE* m_file = nullptr;
    std::unique_ptr<Sha256> m_hash;

    // Counters for the summary.
    uint64_t m_announcements = 0;
    uint64_t m_resends = 0;
    uint64_t m_duplicates = 0;
    uint64_t m_rejected = 0;
    std::vector<std::string> m_problems;
    std::set<std::string> m_lost;  // the --lose-first datagrams already lost
    uint64_t m_lostOnPurpose = 0;
    uint64_t m_restarts = 0;
    bool m_deaf = false;  // --deaf-at reached: every datagram from the system is dropped
};

}  // namespace routersim
