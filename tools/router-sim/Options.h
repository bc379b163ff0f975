#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "Wire.h"

namespace routersim {

// A point in a router's exchange: the message it is about to send ("yack", "strt", "retr",
// "wtrm"); for "retr" also which request, counted from 1 ("retr:5").
struct Step {
    std::string message;
    uint32_t occurrence = 1;
};
std::optional<Step> parseStep(const std::string& text);

struct Options {
    std::string interface;  // tie the socket to this interface; empty: none
    uint16_t port = 5000;
    Mac firstMac{0x02, 0x52, 0x53, 0x00, 0x00, 0x01};
    uint32_t count = 1;

    // The seven lines after "DSCV". "{n}" in the label becomes the router's number (from 1).
    std::string extraText1 = "sim";
    std::string extraText2 = "";
    std::string label = "router-{n}";
    std::string arch = "arm64";
    std::string minVersion = "7.1";
    std::string installerVersion = "7.15";
    std::string branding = "no";

    uint32_t announceMs = 1000;
    uint32_t prepareMs = 200;
    uint32_t resendMs = 500;
    uint32_t giveUpMs = 60000;
    // File bytes the router's disk takes per second: the next RETR waits until a datagram's
    // bytes are written. 0: no limit.
    uint32_t diskBytesPerSecond = 0;
    double lossIn = 0;   // share of datagrams from the system dropped on arrival
    double lossOut = 0;  // share of the router's datagrams dropped instead of sent
    uint64_t seed = 1;
    std::optional<Step> wrongAt;
    std::optional<Step> silentAt;
    // Instead of this step the agent starts over: it forgets the exchange and announces itself
    // again, as a router whose installer restarted does.
    std::optional<Step> restartAt;
    // After sending this step the router hears nothing more from the system: it repeats the
    // step until it gives up, as a router whose receiving side has failed.
    std::optional<Step> deafAt;
    // Datagrams lost once, the first time they pass: "files-end" (the system's "FILE\n" that
    // ends the files), "wtrm" (the router's first "WTRM"), "term" (the system's first "TERM").
    std::set<std::string> loseFirst;

    std::string outputDir;    // empty: received files are not saved
    bool hash = true;         // SHA-256 of every received file
    std::string summaryPath;  // empty: standard output
    uint32_t maxSeconds = 600;
    bool verbose = false;

    // Ping-pong peer for link benchmarks: answers every datagram longer than 24 bytes with a
    // 24-byte one, echoCount times, then exits.
    uint64_t echoCount = 0;

    // Flood: floodCount made-up addresses from the first one on each announce themselves every
    // announce interval and answer nothing, until --max-seconds; then the run ends (exit 0).
    uint32_t floodCount = 0;

    // Forger: forgeCount datagrams from the first address to forgeTo (all zero: a broadcast)
    // with this payload (C escapes \n \r \t \\ \xNN decoded) and these wire numbers.
    bool forge = false;
    std::string forgePayload;
    uint32_t forgeCount = 1;
    Mac forgeTo{};
    uint16_t forgeSeq = 0;
    uint16_t forgeAck = 0;
    uint32_t forgeGapMs = 0;

    // Rival installer with this hardware address: serves every router that announces itself.
    bool rivalMode = false;
    Mac rival{};
};

// "\n", "\r", "\t", "\\" and "\xNN" decoded; nothing for a bad escape.
std::optional<std::string> decodeEscapes(const std::string& text);

// Fills options from the command line; on a usage error prints it and returns false.
bool parseOptions(int argc, char** argv, Options& options);
void printUsage();

}  // namespace routersim
