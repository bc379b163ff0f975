/*
 * Plays one router's side of the installation as a state machine driven from outside: onTimer for
 * the clock and onDatagram for input, with nextTimer telling when the clock is next needed. An
 * offer moves the router from announcing through YACK, STRT and a run of RETR requests to WTRM and
 * TERM. onDatagram filters and numbers the input, handleInOrder acts on it, and sendStep builds
 * each answer, where most of the requested faults strike. One datagram is outstanding at a time;
 * m_last keeps its bytes for transmit to repeat. finish ends the exchange, and summary reports it.
 */
#include "Router.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstring>

namespace routersim {
namespace {

// Goes on behind each inserted text, so a replacement that contains from is not replaced again.
// from must not be empty, or the search would find a match at every position without end.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
    return text;
}

// The part of an announced name after its last path separator. A name that would leave the
// output directory (empty, "." or "..") is not used as a file name.
std::string safeFileName(const std::string& announced, size_t index) {
    // Both kinds of separator cut: "C:\dir\a.bin" and "dir/a.bin" both give "a.bin". index counts
    // from 0, so the first file without a usable name becomes "unnamed-1".
    size_t cut = announced.find_last_of("\\/");
    std::string base = cut == std::string::npos ? announced : announced.substr(cut + 1);
    if (base.empty() || base == "." || base == "..") {
        return "unnamed-" + std::to_string(index + 1);
    }
    return base;
}

// Creates each parent in turn: for "out/a" first "out", then "out/a". Starting at 1 skips a
// leading slash, which would give an empty name. A part that exists already counts as success.
bool makeDirectories(const std::string& path) {
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at == path.size() || path[at] == '/') {
            std::string part = path.substr(0, at);
            if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
                return false;
            }
        }
    }
    return true;
}

// An unset step matches nothing. Messages other than retr are passed with occurrence 1, the
// default of Step, so they match the first time they are sent.
bool stepMatches(const std::optional<Step>& step, const char* message, uint32_t occurrence) {
    return step && step->message == message && step->occurrence == occurrence;
}

}  // namespace

Router::Router(const Options& options, Mac mac, uint32_t number, SendFunction send)
    : m_options(options),
      m_mac(mac),
      m_number(number),
      m_label(replaceAll(options.label, "{n}", std::to_string(number))),
      m_send(std::move(send)) {}

// A router destroyed in the middle of a file still holds it open; finish and closeFile leave
// m_file null.
Router::~Router() {
    if (m_file != nullptr) {
        std::fclose(m_file);
    }
}

void Router::note(const char* format, ...) const {
    if (!m_options.verbose) {
        return;
    }
    // Longer texts are cut to 511 characters by vsnprintf.
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::fprintf(stderr, "router-sim %s: %s\n", macText(m_mac).c_str(), text);
}

// Announcements stand outside the numbered exchange: they do not advance m_seq and are not kept in
// m_last, so the resend timer does not touch them. They repeat by m_nextAnnounce alone.
void Router::announce(uint64_t nowMs) {
    const Options& o = m_options;
    std::string payload = "DSCV\n" + o.extraText1 + "\n" + o.extraText2 + "\n" + m_label + "\n" +
                          o.arch + "\n" + o.minVersion + "\n" + o.installerVersion + "\n" +
                          o.branding + "\n";
    // Long option texts are cut at the end so that header and payload fit in one datagram.
    payload.resize(std::min(payload.size(), kMaxDatagram - kHeaderSize));
    std::vector<uint8_t> d(kHeaderSize + payload.size());
    Header h;
    h.source = m_mac;
    h.payloadLength = uint16_t(payload.size());
    writeHeader(d.data(), h);
    std::memcpy(d.data() + kHeaderSize, payload.data(), payload.size());
    m_send(d.data(), d.size());
    ++m_announcements;
    m_nextAnnounce = nowMs + o.announceMs;
}

// Sends the next message of the exchange, or plays the fault asked for at this step. Returns false
// when the exchange was restarted or finished instead; the caller must not set a phase after that,
// as it would overwrite the one set by restart or finish.
bool Router::sendStep(const char* step, std::string payload, uint64_t nowMs) {
    uint32_t occurrence = 1;
    if (std::strcmp(step, "retr") == 0) {
        // Counted before the faults are checked, so "retr:5" strikes in place of the fifth
        // request, and that request is in the count even if it is not sent.
        occurrence = ++m_retrCount;
    }
    // restart sets m_retrCount back to 0, so the same step would match again in the new exchange.
    // The test of m_restarts keeps the router from restarting forever.
    if (m_restarts == 0 && stepMatches(m_options.restartAt, step, occurrence)) {
        restart(nowMs);
        return false;
    }
    if (stepMatches(m_options.silentAt, step, occurrence)) {
        finish(std::string("fell silent instead of ") + step);
        return false;
    }
    bool lie = stepMatches(m_options.wrongAt, step, occurrence);
    if (lie) {
        payload = "NOPE";
    }
    // The counters have 32 bits and the header carries the low 16: a m_seq of 65537 goes out as 1.
    // The ack field carries the number of the last datagram taken in order.
    ++m_seq;
    Header h;
    h.source = m_mac;
    h.destination = m_peer;
    h.payloadLength = uint16_t(payload.size());
    h.seq = uint16_t(m_seq);
    h.ack = uint16_t(m_ack);
    m_last.assign(kHeaderSize + payload.size(), 0);
    writeHeader(m_last.data(), h);
    std::memcpy(m_last.data() + kHeaderSize, payload.data(), payload.size());
    transmit(nowMs);
    // Set after the send, so this step still goes out; from then on onDatagram drops everything
    // and the timer repeats the step until it gives up.
    if (stepMatches(m_options.deafAt, step, occurrence)) {
        m_deaf = true;
    }
    if (lie) {
        finish(std::string("sent a wrong keyword instead of ") + step);
        return false;
    }
    return true;
}

// Using up the loss is part of asking: insert succeeds only the first time, so a second call with
// the same name returns false and that datagram passes. Call it only once the datagram is known to
// be the one meant.
bool Router::loseOnce(const char* what) {
    if (m_options.loseFirst.count(what) == 0 || !m_lost.insert(what).second) {
        return false;
    }
    ++m_lostOnPurpose;
    note("lost the first %s on purpose", what);
    return true;
}

void Router::transmit(uint64_t nowMs) {
    std::string_view payload(reinterpret_cast<const char*>(m_last.data()) + kHeaderSize,
                             m_last.size() - kHeaderSize);
    // startsWith comes first so that other datagrams do not use up the loss. A lost WTRM still
    // gets a resend time below, which is how it goes out later.
    if (!(startsWith(payload, "WTRM") && loseOnce("wtrm"))) {
        m_send(m_last.data(), m_last.size());
    }
    m_resendAt = nowMs + m_options.resendMs;
}

// Does at most one due thing for the current phase. nowMs must come from a clock that does not run
// backwards, since times are subtracted unsigned.
void Router::onTimer(uint64_t nowMs) {
    if (m_phase == Phase::Done) {
        return;
    }
    // The first tick sets the start for the give-up time; without it the time would count from 0.
    if (m_lastProgress == 0) {
        m_lastProgress = nowMs;
    }
    // The give-up test is not reached while announcing, so a router that gets no offer goes on
    // announcing.
    if (m_phase == Phase::Announcing) {
        if (nowMs >= m_nextAnnounce) {
            announce(nowMs);
        }
        return;
    }
    if (m_phase == Phase::Preparing) {
        if (nowMs >= m_prepareUntil) {
            note("disk prepared");
            // The preparation does not count as silence: with --prepare-ms above --give-up-ms the
            // router would otherwise give up right after sending STRT.
            m_lastProgress = nowMs;
            if (sendStep("strt", "STRT", nowMs)) {
                m_phase = Phase::Started;
            }
        }
        return;
    }
    // The router itself causes this pause, so neither give-up nor resend applies, and the silence
    // is counted anew from the RETR.
    if (m_retrWaits) {
        if (double(nowMs) >= m_diskFreeAt) {
            m_retrWaits = false;
            m_lastProgress = nowMs;
            sendStep("retr", "RETR", nowMs);
        }
        return;
    }
    // Tested before the resend, so a tick on which both are due ends the exchange. With the
    // defaults, a step is repeated about every 500 ms until 60000 ms have passed without progress.
    if (nowMs - m_lastProgress >= m_options.giveUpMs) {
        finish("gave up: no answer");
        return;
    }
    if (m_resendAt != 0 && nowMs >= m_resendAt) {
        ++m_resends;
        transmit(nowMs);
    }
}

// Must name the same moment that onTimer tests in each phase; a time too early would wake the
// caller for nothing, one too late would delay the step. 0 means that no timer is needed.
uint64_t Router::nextTimer() const {
    switch (m_phase) {
        case Phase::Done:
            return 0;
        case Phase::Announcing:
            return m_nextAnnounce;
        case Phase::Preparing:
            return m_prepareUntil;
        default: {
            if (m_retrWaits) {
                // Rounded up because onTimer compares with the fraction: for 1000.25 a wake-up at
                // 1000 would find the disk still busy, one at 1001 does not.
                return uint64_t(std::ceil(m_diskFreeAt));
            }
            uint64_t giveUp = m_lastProgress + m_options.giveUpMs;
            return m_resendAt != 0 ? std::min(m_resendAt, giveUp) : giveUp;
        }
    }
}

void Router::onDatagram(const uint8_t* d, size_t n, uint64_t nowMs) {
    if (m_phase == Phase::Done || n < kHeaderSize || m_deaf) {
        return;
    }
    Header h = parseHeader(d);
    // The length in the header has to match the datagram exactly, neither cut short nor with bytes
    // behind it.
    if (n != kHeaderSize + h.payloadLength) {
        ++m_rejected;
        note("size mismatch: %zu bytes, payload length %u", n, h.payloadLength);
        return;
    }
    std::string_view payload(reinterpret_cast<const char*>(d + kHeaderSize), h.payloadLength);
    // Dropped before m_ack moves, so the same datagram sent again is still the expected one and is
    // taken then.
    if ((payload == "FILE\n" && loseOnce("files-end")) ||
        (startsWith(payload, "TERM") && loseOnce("term"))) {
        return;
    }
    if (m_phase == Phase::Announcing) {
        // Until an offer comes, the router has no peer; the offer's sender becomes it.
        if (!startsWith(payload, "OFFR") || isZero(h.source)) {
            ++m_rejected;
            return;
        }
        // Set ahead of the number checks. If those turn the offer down, the phase is still
        // Announcing and a later offer replaces the peer.
        m_peer = h.source;
    } else if (h.source != m_peer) {
        ++m_rejected;
        note("invalid source %s", macText(h.source).c_str());
        return;
    }
    uint32_t seq = extend16(m_ack + 1, h.seq);
    uint32_t ack = extend16(m_seq, h.ack);
    // The peer cannot have received a number that was not sent yet.
    if (ack > m_seq) {
        ++m_rejected;
        note("ack %u bigger than sent seq %u", ack, m_seq);
        return;
    }
    if (seq != m_ack + 1) {
        // An old datagram again (our answer is on its way or our resend will fetch the next),
        // or one from the future, which a stop-and-wait peer cannot send.
        if (seq <= m_ack) {
            ++m_duplicates;
        } else {
            ++m_rejected;
            note("out of order: seq %u, expected %u", seq, m_ack + 1);
        }
        return;
    }
    // m_ack must move before handleInOrder, because sendStep copies it into the answer. The resend
    // time is cleared as the last step has been answered; transmit sets it again if a new step
    // goes out.
    m_ack = seq;
    m_resendAt = 0;
    m_lastProgress = nowMs;
    handleInOrder(payload, nowMs);
}

// Acts on a datagram that onDatagram found to be the next in order. Where the phase is set before
// sendStep, a restart or finish inside that call has the last word, so its result need not be
// checked.
void Router::handleInOrder(std::string_view payload, uint64_t nowMs) {
    switch (m_phase) {
        case Phase::Announcing: {
            m_offer.assign(payload);
            // "OFFR", an empty line, then one flag per line.
            size_t line = 0;
            size_t start = 0;
            for (size_t at = payload.find('\n'); at != std::string_view::npos;
                 at = payload.find('\n', start)) {
                if (line >= 2 && at > start) {
                    m_offerFlags.emplace_back(payload.substr(start, at - start));
                }
                start = at + 1;
                ++line;
            }
            note("offered: %zu flags", m_offerFlags.size());
            m_phase = Phase::Accepted;
            sendStep("yack", "YACK", nowMs);
            return;
        }
        case Phase::Accepted:
            if (!payload.empty()) {
                m_problems.push_back("answer to YACK was not empty");
                finish("protocol error");
                return;
            }
            // Nothing is sent here: STRT follows from onTimer once m_prepareUntil is reached.
            m_phase = Phase::Preparing;
            m_prepareUntil = nowMs + m_options.prepareMs;
            note("preparing the disk for %u ms", m_options.prepareMs);
            return;
        case Phase::Started:
            if (!payload.empty()) {
                m_problems.push_back("answer to STRT was not empty");
                finish("protocol error");
                return;
            }
            m_phase = Phase::Requesting;
            sendStep("retr", "RETR", nowMs);
            return;
        case Phase::Requesting:
            handleFileReply(payload, nowMs);
            return;
        case Phase::WaitingTerm:
            if (startsWith(payload, "TERM")) {
                m_term.assign(payload);
                finish("rebooted");
            } else {
                // The phase stays as it is, so a TERM in the next datagram can still end the
                // exchange.
                m_problems.push_back("answer to WTRM was not TERM");
            }
            return;
        case Phase::Preparing:
            // Recorded only. m_ack has moved already, so the coming STRT acknowledges this
            // datagram too.
            m_problems.push_back("datagram while preparing the disk");
            return;
        case Phase::Done:
            return;
    }
}

// Reads the answer to a RETR. Inside a file it is file data, and an empty payload ends the file;
// between files it is the next header or the mark that ends the files. Unless the exchange ends,
// the next RETR follows at once or when the disk is free.
void Router::handleFileReply(std::string_view payload, uint64_t nowMs) {
    if (m_inFile) {
        if (payload.empty()) {
            closeFile();
        } else {
            ReceivedFile& file = m_files.back();
            if (m_file != nullptr &&
                std::fwrite(payload.data(), 1, payload.size(), m_file) != payload.size()) {
                m_problems.push_back("could not write " + file.savedAs);
                std::fclose(m_file);
                // With m_file null, later data of this file skips the disk but is still counted
                // and hashed, and the problem is listed once.
                m_file = nullptr;
            }
            if (m_hash) {
                m_hash->update(reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
            }
            file.size += payload.size();
            // True only for the datagram that crosses the limit. With 100 bytes announced, going
            // from 90 to 120 reports it; going on from 120 to 150 does not, as 120 was already
            // above.
            if (int64_t(file.size) > file.announcedSize &&
                int64_t(file.size - payload.size()) <= file.announcedSize) {
                m_problems.push_back("more data than announced for " + file.announcedName);
            }
            if (m_options.diskBytesPerSecond > 0) {
                // Writing starts when the disk is free or now, whichever is later. 1000 bytes at
                // 2000 per second take 500 ms, so data arriving at 5000 on an idle disk keeps it
                // busy until 5500.
                m_diskFreeAt = std::max(m_diskFreeAt, double(nowMs)) +
                               double(payload.size()) * 1000.0 / m_options.diskBytesPerSecond;
                if (m_diskFreeAt > double(nowMs)) {
                    // The datagram was taken: nothing to resend while the disk writes.
                    m_retrWaits = true;
                    m_resendAt = 0;
                    return;
                }
            }
        }
        sendStep("retr", "RETR", nowMs);
        return;
    }
    if (payload == "FILE\n") {
        note("no more files");
        // The phase changes only if WTRM was really the next step; after a fault, restart or
        // finish has set it.
        if (sendStep("wtrm", "WTRM", nowMs)) {
            m_phase = Phase::WaitingTerm;
        }
        return;
    }
    // "FILE\n<name>\n<size>\n"
    size_t nameEnd = payload.find('\n', 5);
    // The 5 is the length of "FILE\n". In "FILE\na.bin\n42\n" the name ends at 10 and the size at
    // 13, which gives "a.bin" and "42". If the first newline is missing, the second is not
    // searched for.
    size_t sizeEnd = nameEnd == std::string_view::npos ? nameEnd : payload.find('\n', nameEnd + 1);
    if (!startsWith(payload, "FILE\n") || sizeEnd == std::string_view::npos) {
        m_problems.push_back("expected a file header, got " + std::to_string(payload.size()) +
                             " other bytes");
        finish("protocol error");
        return;
    }
    std::string name(payload.substr(5, nameEnd - 5));
    std::string sizeText(payload.substr(nameEnd + 1, sizeEnd - nameEnd - 1));
    char* end = nullptr;
    long long size = std::strtoll(sizeText.c_str(), &end, 10);
    // The whole line must be a number: strtoll stops at the first other character, and an empty
    // text would pass as 0 without its own test.
    if (sizeText.empty() || *end != '\0' || size < 0) {
        m_problems.push_back("bad size in file header: " + sizeText);
        finish("protocol error");
        return;
    }
    openFile(name, size);
    sendStep("retr", "RETR", nowMs);
}

// Adds the file to m_files and makes it the open one. A file that cannot be created is a problem
// in the summary but does not stop the exchange; its data is then counted and hashed only.
void Router::openFile(const std::string& announcedName, int64_t size) {
    ReceivedFile file;
    file.announcedName = announcedName;
    file.announcedSize = size;
    if (!m_options.outputDir.empty()) {
        std::string dir = m_options.outputDir;
        // Several routers receive files of the same names, so each gets its own directory, such as
        // "02-52-53-00-00-01".
        if (m_options.count > 1) {
            dir += "/" + replaceAll(macText(m_mac), ":", "-");
        }
        file.savedAs = dir + "/" + safeFileName(announcedName, m_files.size());
        if (makeDirectories(dir)) {
            m_file = std::fopen(file.savedAs.c_str(), "wb");
        }
        // Covers a failed directory as well as a failed fopen, as m_file is null whenever no file
        // is open.
        if (m_file == nullptr) {
            m_problems.push_back("could not create " + file.savedAs + ": " + std::strerror(errno));
            file.savedAs.clear();
        }
    }
    if (m_options.hash) {
        m_hash = std::make_unique<Sha256>();
    }
    note("file %s, %lld bytes", announcedName.c_str(), static_cast<long long>(size));
    m_files.push_back(std::move(file));
    m_inFile = true;
}

void Router::closeFile() {
    ReceivedFile& file = m_files.back();
    file.complete = true;
    // fclose writes out what is still buffered, so a full disk may show only here. The stream is
    // gone even if it fails, hence the null below.
    if (m_file != nullptr && std::fclose(m_file) != 0) {
        m_problems.push_back("could not write " + file.savedAs);
    }
    m_file = nullptr;
    if (m_hash) {
        file.sha256 = m_hash->finishHex();
        m_hash.reset();
    }
    if (int64_t(file.size) != file.announcedSize) {
        m_problems.push_back("size of " + file.announcedName + " differs from its header");
    }
    m_inFile = false;
}

// Ends a file cut off by finish or restart without marking it complete or setting its hash. What
// was written stays on the disk.
void Router::dropOpenFile() {
    if (m_inFile) {
        if (m_file != nullptr) {
            std::fclose(m_file);
            m_file = nullptr;
        }
        m_hash.reset();
        m_inFile = false;
    }
}

// Forgets everything that belongs to the exchange so that the next offer meets a fresh router,
// numbers included. The totals, the problems and m_lost stay, so a datagram lost on purpose is not
// lost a second time.
void Router::restart(uint64_t nowMs) {
    dropOpenFile();
    ++m_restarts;
    note("installer agent restarts");
    m_phase = Phase::Announcing;
    m_peer = Mac{};
    m_seq = 0;
    m_ack = 0;
    m_last.clear();
    m_resendAt = 0;
    m_retrCount = 0;
    m_offer.clear();
    m_offerFlags.clear();
    m_files.clear();
    // Due at once: the next onTimer call announces.
    m_nextAnnounce = nowMs;
}

// The single way into Phase::Done; onTimer and onDatagram ignore all calls from then on.
void Router::finish(const std::string& outcome) {
    dropOpenFile();
    m_phase = Phase::Done;
    m_outcome = outcome;
    m_resendAt = 0;
    note("%s", outcome.c_str());
}

namespace {

// The summary's texts are payloads of any bytes: each byte is read as Latin-1, so any payload
// prints as valid JSON (and, dumped as ASCII, as \u00XX above 0x7F).
std::string latin1(const std::string& bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (char c : bytes) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x80) {
            text += c;
        } else {
            // Code points 0x80 to 0xFF take two bytes in UTF-8: 0xE9 becomes 0xC3 (top two bits)
            // and 0xA9 (low six bits).
            text += static_cast<char>(0xC0 | (u >> 6));
            text += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return text;
}

nlohmann::ordered_json latin1List(const std::vector<std::string>& list) {
    nlohmann::ordered_json texts = nlohmann::ordered_json::array();
    for (const std::string& item : list) {
        texts.push_back(latin1(item));
    }
    return texts;
}

}  // namespace

// Can be called at any time; a router that is not done reports "unfinished". After a restart the
// offer, files and RETR count are those of the new exchange, while the other counters cover the
// whole run.
nlohmann::ordered_json Router::summary() const {
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    for (const ReceivedFile& file : m_files) {
        files.push_back({{"name", latin1(file.announcedName)},
                         {"savedAs", latin1(file.savedAs)},
                         {"announcedSize", file.announcedSize},
                         {"size", file.size},
                         {"sha256", file.sha256},
                         {"complete", file.complete}});
    }
    // A brace list made up of pairs that start with a text becomes a JSON object, and ordered_json
    // keeps the keys in this order.
    return {{"mac", macText(m_mac)},
            {"number", m_number},
            {"label", latin1(m_label)},
            {"outcome", latin1(m_phase == Phase::Done ? m_outcome : "unfinished")},
            {"offered", !m_offer.empty()},
            {"offer", latin1(m_offer)},
            {"offerFlags", latin1List(m_offerFlags)},
            {"files", std::move(files)},
            {"term", latin1(m_term)},
            {"announcements", m_announcements},
            {"retrRequests", m_retrCount},
            {"resends", m_resends},
            {"duplicates", m_duplicates},
            {"rejected", m_rejected},
            {"lostOnPurpose", m_lostOnPurpose},
            {"restarts", m_restarts},
            {"problems", latin1List(m_problems)}};
}

}  // namespace routersim
