#include "Options.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>

namespace routersim {
namespace {

// Takes plain decimal digits only; signs and leading spaces, which strtoull would accept, are
// refused first. On failure out is left untouched.
bool parseUnsigned(const std::string& text, uint64_t max, uint64_t& out) {
    // The largest number of 19 digits, 9999999999999999999, is below 2^64, so strtoull cannot
    // overflow. Leading zeros count towards the 19.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        text.size() > 19) {
        return false;
    }
    uint64_t value = std::strtoull(text.c_str(), nullptr, 10);
    if (value > max) {
        return false;
    }
    out = value;
    return true;
}

bool parseShare(const std::string& text, double& out) {
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    // strtod must use up the whole text: "0.5x" stops at the x and fails. The range test is a
    // negation so that NaN, for which both comparisons are false, is refused too.
    if (text.empty() || *end != '\0' || !(value >= 0 && value <= 1)) {
        return false;
    }
    out = value;
    return true;
}

// Makes a setter for a number from min to max. target must outlive the returned function, and max
// must fit in T, because the value is simply cast after the check: 65535 for the 16-bit port, for
// example.
template <class T>
std::function<bool(const std::string&)> unsignedInto(T& target, uint64_t max, uint64_t min = 0) {
    return [&target, max, min](const std::string& text) {
        uint64_t value = 0;
        if (!parseUnsigned(text, max, value) || value < min) {
            return false;
        }
        target = T(value);
        return true;
    };
}

// Any text is taken, even an empty one, so this setter cannot fail. target must outlive it as
// well.
std::function<bool(const std::string&)> textInto(std::string& target) {
    return [&target](const std::string& text) {
        target = text;
        return true;
    };
}

std::function<bool(const std::string&)> macInto(Mac& target) {
    return [&target](const std::string& text) {
        std::optional<Mac> mac = parseMac(text);
        if (mac) {
            target = *mac;
        }
        return mac.has_value();
    };
}

}  // namespace

std::optional<std::string> decodeEscapes(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i >= text.size()) {
            return std::nullopt;
        }
        char c = text[i];
        if (c == 'n' || c == 'r' || c == 't' || c == '\\') {
            out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : '\\';
        } else if (c == 'x' && i + 2 < text.size() && std::isxdigit(uint8_t(text[i + 1])) &&
                   std::isxdigit(uint8_t(text[i + 2]))) {
            out += char(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

// Reads "retr:5" as message retr with occurrence 5, and plain "retr" as occurrence 1. A number is
// allowed for retr alone, because Router::sendStep counts only those requests; "yack:2" gives
// nullopt, and so do "retr:0" and "retr:".
std::optional<Step> parseStep(const std::string& text) {
    Step step;
    size_t colon = text.find(':');
    // Without a colon, find gives npos and substr(0, npos) is the whole text.
    step.message = text.substr(0, colon);
    if (step.message != "yack" && step.message != "strt" && step.message != "retr" &&
        step.message != "wtrm") {
        return std::nullopt;
    }
    if (colon != std::string::npos) {
        uint64_t occurrence = 0;
        if (step.message != "retr" ||
            !parseUnsigned(text.substr(colon + 1), UINT32_MAX, occurrence) || occurrence == 0) {
            return std::nullopt;
        }
        step.occurrence = uint32_t(occurrence);
    }
    return step;
}

void printUsage() {
    std::printf(
        "Usage: router-sim [OPTIONS]\n"
        "Simulates routers whose installer agent waits for an installation over the installer\n"
        "link (UDP, broadcast). Prints a JSON summary when every router has finished.\n"
        "\n"
        "Link:\n"
        "  --interface IF        tie the socket to this interface (default: none)\n"
        "  --port N              UDP port (default 5000; the backup port is 59813)\n"
        "  --mac XX:XX:XX:XX:XX:XX  hardware address of the first router\n"
        "  --count N             routers to simulate, at consecutive addresses (default 1)\n"
        "Announcement (the seven lines after \"DSCV\"):\n"
        "  --extra1 TEXT --extra2 TEXT   the two opaque lines\n"
        "  --label TEXT          label; \"{n}\" becomes the router's number (default router-{n})\n"
        "  --arch NAME           architecture name (default arm64)\n"
        "  --min-version V       lowest supported version (default 7.1)\n"
        "  --installer-version V installer version (default 7.15)\n"
        "  --branding no|yes|protected   (default no)\n"
        "Timing:\n"
        "  --announce-ms N       interval of the announcements (default 1000)\n"
        "  --prepare-ms N        disk preparation time between YACK and STRT (default 200)\n"
        "  --resend-ms N         resend the last datagram after N ms without answer (500)\n"
        "  --give-up-ms N        stop after N ms without an answer (default 60000)\n"
        "  --disk-speed N        the disk writes N file bytes per second: each RETR waits\n"
        "                        for the bytes before it (default: no limit)\n"
        "  --max-seconds N       end the whole run after N s, exit 1 (default 600)\n"
        "Faults:\n"
        "  --loss-in P           drop this share (0..1) of the datagrams from the system\n"
        "  --loss-out P          drop this share of the router's own datagrams\n"
        "  --seed N              seed of the loss (default 1)\n"
        "  --wrong-keyword STEP  send \"NOPE\" instead of STEP, then stop\n"
        "  --silent-at STEP      fall silent instead of sending STEP\n"
        "  --restart-at STEP     start over instead of sending STEP: forget the exchange\n"
        "                        and announce again (once)\n"
        "  --deaf-at STEP        send STEP, then hear nothing: repeat it until --give-up-ms\n"
        "                        STEP: yack, strt, wtrm, retr or retr:N (the N-th RETR)\n"
        "  --lose-first WHAT     lose one datagram, the first time it passes (repeatable):\n"
        "                        files-end (the system's FILE that ends the files), wtrm\n"
        "                        (the router's first WTRM), term (the system's first TERM)\n"
        "Output:\n"
        "  --output DIR          save received files here (per router DIR/XX-XX-..-XX\n"
        "                        when --count is above 1)\n"
        "  --no-hash             skip the SHA-256 of received files\n"
        "  --summary FILE        write the JSON summary there instead of standard output\n"
        "  --verbose             log each step on standard error\n"
        "  --echo N              link benchmark peer: answer N datagrams longer than 24 bytes\n"
        "                        with 24-byte ones, then exit\n"
        "  --flood N             N made-up addresses announce themselves every announce\n"
        "                        interval and answer nothing, until --max-seconds; exit 0\n"
        "Strangers on the segment:\n"
        "  --forge PAYLOAD       instead of routers, send one made-up datagram from --mac with\n"
        "                        this payload (escapes \\n \\r \\t \\\\ \\xNN); exit 0\n"
        "  --forge-to MAC        its destination (default all zero: a broadcast)\n"
        "  --forge-count N       send it N times (default 1), --forge-gap-ms N apart (0)\n"
        "  --forge-seq N, --forge-ack N   its wire numbers (default 0)\n"
        "  --rival MAC           play another installer with this address: offer an install\n"
        "                        to every router that announces itself and serve it with no\n"
        "                        files, until --max-seconds; exit 0\n"
        "Exit status: 0 when every router ended as asked, 1 otherwise, 2 usage error.\n");
}

bool parseOptions(int argc, char** argv, Options& o) {
    std::map<std::string, std::function<bool(const std::string&)>> valued = {
        {"--interface", textInto(o.interface)},
        {"--port", unsignedInto(o.port, 65535, 1)},
        {"--mac",
         [&o](const std::string& text) {
             std::optional<Mac> mac = parseMac(text);
             if (mac) {
                 o.firstMac = *mac;
             }
             return mac.has_value();
         }},
        {"--count", unsignedInto(o.count, 100000, 1)},
        {"--extra1", textInto(o.extraText1)},
        {"--extra2", textInto(o.extraText2)},
        {"--label", textInto(o.label)},
        {"--arch", textInto(o.arch)},
        {"--min-version", textInto(o.minVersion)},
        {"--installer-version", textInto(o.installerVersion)},
        {"--branding", textInto(o.branding)},
        {"--announce-ms", unsignedInto(o.announceMs, 3600000, 1)},
        {"--prepare-ms", unsignedInto(o.prepareMs, 86400000)},
        {"--resend-ms", unsignedInto(o.resendMs, 3600000, 1)},
        {"--give-up-ms", unsignedInto(o.giveUpMs, 86400000, 1)},
        {"--disk-speed", unsignedInto(o.diskBytesPerSecond, UINT32_MAX)},
        {"--max-seconds", unsignedInto(o.maxSeconds, 86400 * 7, 1)},
        {"--loss-in", [&o](const std::string& t) { return parseShare(t, o.lossIn); }},
        {"--loss-out", [&o](const std::string& t) { return parseShare(t, o.lossOut); }},
        {"--seed", unsignedInto(o.seed, UINT64_MAX)},
        {"--wrong-keyword",
         [&o](const std::string& t) { return (o.wrongAt = parseStep(t)).has_value(); }},
        {"--silent-at",
         [&o](const std::string& t) { return (o.silentAt = parseStep(t)).has_value(); }},
        {"--restart-at",
         [&o](const std::string& t) { return (o.restartAt = parseStep(t)).has_value(); }},
        {"--deaf-at", [&o](const std::string& t) { return (o.deafAt = parseStep(t)).has_value(); }},
        {"--lose-first",
         [&o](const std::string& t) {
             if (t != "files-end" && t != "wtrm" && t != "term") {
                 return false;
             }
             o.loseFirst.insert(t);
             return true;
         }},
        {"--output", textInto(o.outputDir)},
        {"--summary", textInto(o.summaryPath)},
        {"--echo", unsignedInto(o.echoCount, UINT64_MAX, 1)},
        {"--flood", unsignedInto(o.floodCount, 1u << 24, 1)},
        {"--forge",
         [&o](const std::string& t) {
             std::optional<std::string> payload = decodeEscapes(t);
             o.forge = payload.has_value();
             o.forgePayload = payload.value_or("");
             return o.forge;
         }},
        {"--forge-to", macInto(o.forgeTo)},
        {"--forge-count", unsignedInto(o.forgeCount, 10000000, 1)},
        {"--forge-seq", unsignedInto(o.forgeSeq, 65535)},
        {"--forge-ack", unsignedInto(o.forgeAck, 65535)},
        {"--forge-gap-ms", unsignedInto(o.forgeGapMs, 60000)},
        {"--rival",
         [&o](const std::string& t) {
             o.rivalMode = macInto(o.rival)(t);
             return o.rivalMode;
         }},
    };
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            printUsage();
            std::exit(0);
        }
        if (arg == "--no-hash") {
            o.hash = false;
            continue;
        }
        if (arg == "--verbose") {
            o.verbose = true;
            continue;
        }
        std::string value;
        size_t equals = arg.find('=');
        if (equals != std::string::npos) {
            value = arg.substr(equals + 1);
            arg.resize(equals);
        }
        auto option = valued.find(arg);
        if (option == valued.end()) {
            std::fprintf(stderr, "router-sim: unknown option '%s'\n", arg.c_str());
            return false;
        }
        if (equals == std::string::npos) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "router-sim: %s needs a value\n", arg.c_str());
                return false;
            }
            value = argv[++i];
        }
        if (!option->second(value)) {
            std::fprintf(stderr, "router-sim: bad value for %s: '%s'\n", arg.c_str(),
                         value.c_str());
            return false;
        }
    }
    if (o.branding != "no" && o.branding != "yes" && o.branding != "protected") {
        // Other texts are passed on as they are: the system must cope with them too.
        std::fprintf(stderr, "router-sim: note: branding line '%s' is none of no/yes/protected\n",
                     o.branding.c_str());
    }
    return true;
}

}  // namespace routersim
