#include "install/Installator.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "install/ScriptBuilder.h"
#include "runtime/Format.h"
#include "runtime/Log.h"

namespace vantrell {
namespace {

void setStatus(Target& job, TargetStatus status) {
    job.status = static_cast<uint32_t>(status);
}

bool isFullPath(const std::string& path) {
    return !path.empty() && path[0] == '/';
}

// Adds a slash only where one is missing: "/srv" and "/srv/" both give "/srv/a" for "a". An empty
// directory leaves the name relative to the working directory.
std::string joinPath(const std::string& directory, const std::string& name) {
    if (directory.empty()) {
        return name;
    }
    if (directory.back() == '/') {
        return directory + name;
    }
    return directory + "/" + name;
}

}  // namespace

std::string anotherInstallerReason(const MacAddress& installer) {
    return "another installer, " + installer.toString() + ", is installing this router";
}

Installator::Installator(const Target& job, Link& link, const Clock& clock)
    : m_job(job), m_link(link), m_clock(clock) {
    m_linkState.own = link.own();
    m_linkState.peer = job.mac;
    m_linkState.lines = &m_rejectionLines;
    logLine("script: " + m_job.scriptPath);

    ScriptBuild script = buildScript(m_job);
    if (!script.ok()) {
        fail(script.failure);
        return;
    }
    m_scriptFile = script.path;
    m_scriptFd = script.fd;
    if (!m_scriptFile.empty()) {
        m_job.packages.push_back(m_scriptFile);
    }

    setStatus(m_job, TargetStatus::Installing);
    m_job.progressDone = 0;
    m_job.fileNumber = 0;
    m_job.fileCount = static_cast<uint32_t>(m_job.packages.size());
    m_job.statusText = "Sending offer...";

    std::string offer = strprintf("%s\n%s\n", "OFFR", "");
    if (m_job.keepConfig) {
        offer += "keep\n";
    }
    if (m_job.hasBranding && !m_job.keepBranding) {
        offer += "removeBranding\n";
    }
    m_timeout = kOfferTimeoutMicros;
    sendPayload(offer);
    m_offerSentAt = now();
    m_heardAt = m_offerSentAt;
    m_deadline = m_offerSentAt + m_timeout;
}

Installator::~Installator() {
    m_fileSender.reset();
    releaseScript();
    logLine("~Installator()");
}

// Called from the destructor as well as from both ways an install ends. The -1 makes a second call
// do nothing; without it, that call could close an unrelated descriptor that had since been given
// the same number.
void Installator::releaseScript() {
    if (m_scriptFd >= 0) {
        ::close(m_scriptFd);  // the script file goes with its last descriptor
        m_scriptFd = -1;
    }
}

InstallProgress Installator::progress() const {
    InstallProgress progress;
    progress.status = static_cast<TargetStatus>(m_job.status);
    progress.progressTotal = m_job.progressTotal;
    progress.progressDone = m_job.progressDone;
    progress.statusText = m_job.statusText;
    progress.fileNumber = m_job.fileNumber;
    progress.fileCount = m_job.fileCount;
    progress.bytesPerSecond =
        m_state == InstallState::Transferring ? m_rate.bytesPerSecond(now()) : 0;
    // The router prepares its disk, or waits for the reboot, in silence; otherwise it answers
    // every datagram at once.
    if ((m_state == InstallState::OfferSent || m_state == InstallState::Transferring) &&
        now() > m_heardAt) {
        progress.silentSeconds = static_cast<uint32_t>((now() - m_heardAt) / 1'000'000);
    }
    return progress;
}

// For new datagrams only: the buffer is filled and then stamped, which replaces the datagram kept
// for repeats.
void Installator::sendPayload(std::string_view payload) {
    size_t length = m_sendBuffer.setPayload(payload);
    m_linkState.stamp(m_sendBuffer, length);
    m_link.send(m_sendBuffer.data(), kLinkHeaderSize + length);
}

// Sends the buffer again without stamping it, so the router gets the same datagram with the same
// numbers.
void Installator::sendBuffer() {
    m_link.send(m_sendBuffer.data(), m_sendBuffer.size());
}

// Changes only the allowed silence. The deadline follows at the end of onDatagram, which is why
// the handlers there can call this before or after they send.
void Installator::setTimeout(uint64_t micros) {
    m_timeout = micros;
}

void Installator::onDatagram(const uint8_t* d, size_t n) {
    if (n >= kLinkHeaderSize) {
        LinkHeader header = LinkHeader::read(d);
        if (header.source == m_linkState.peer && !header.destination.isZero() &&
            header.destination != m_linkState.own) {
            // The router answers someone else: another installer on the segment serves it, and
            // our offer will never be taken. Said once; the rest of that exchange is not ours.
            if (!finished()) {
                fail(anotherInstallerReason(header.destination));
            }
            return;
        }
    }
    m_rejectionLines.clear();
    int result = m_linkState.check(d, n);
    if (result < 0) {
        // Anyone can send these under the router's address: a flood of them costs a line a
        // second.
        if (admitLine("bad packet received")) {
            for (const std::string& line : m_rejectionLines) {
                logLine(line);
            }
            logBadPacket(d, n);
        }
        return;
    }
    if (result == 1) {
        LinkHeader header = LinkHeader::read(d);
        const uint8_t* payload = d + kLinkHeaderSize;
        size_t length = header.payloadLength;
        switch (m_state) {
            case InstallState::OfferSent:
                if (hasKeyword(payload, length, kKeywordAccept)) {
                    m_state = InstallState::Preparing;
                    m_job.statusText = "Formatting harddrive...";
                    setTimeout(kPrepareTimeoutMicros);
                    sendPayload("");
                    logLine("prepare ok");
                } else {
                    fail("bad router response");
                }
                break;
            case InstallState::Preparing:
                if (hasKeyword(payload, length, kKeywordStart)) {
                    logLine("format ok");
                    m_state = InstallState::Transferring;
                    m_rate.record(now(), m_job.progressDone);
                    setTimeout(kTransferTimeoutMicros);
                    sendPayload("");
                } else {
                    fail("bad router response");
                }
                break;
            case InstallState::Transferring:
                if (hasKeyword(payload, length, kKeywordRetrieve)) {
                    transferStep();
                } else {
                    fail("bad router response");
                }
                break;
            case InstallState::Finishing:
                if (hasKeyword(payload, length, kKeywordWaitReboot)) {
                    m_waitRebootSeen = true;
                    setTimeout(kRebootWaitMicros);
                    if (m_rebootAsked && !m_rebootSent) {
                        sendTerm();
                    }
                } else {
                    fail("bad router response");
                }
                break;
            case InstallState::Finished:
                if (admitLine("finished")) {
                    logLine("finished");
                }
                break;
        }
    } else if (m_state != InstallState::Finished && m_linkState.receivedAck < m_linkState.seq) {
        // The router repeats itself because it missed our last datagram. A finished install
        // sends nothing more, whatever the router repeats.
        sendBuffer();
    }
    // A repeat that shows the router missed our last datagram does not keep the install
    // alive: a router that never hears our answers would repeat itself for good.
    if (result == 1 || m_linkState.receivedAck >= m_linkState.seq) {
        m_heardAt = now();
    }
    m_deadline = m_timeout == 0 ? 0 : m_heardAt + m_timeout;
    if (m_rebootSent && m_state == InstallState::Finishing) {
        // A router that repeats "WTRM" has not taken the reboot command (it was sent again
        // above): the install waits for silence, but not for ever.
        m_heardAfterTermAt = now();
        m_deadline =
            std::min(m_heardAfterTermAt + kRebootWaitMicros, m_termSentAt + kRebootTakeMicros);
    }
}

// Does one step per "RETR": open the next file, send a piece of the open one, or announce that no
// files are left. A file whose sender returns three positive counts and then 0 takes five
// requests, one to open it and four calls to next.
void Installator::transferStep() {
    if (m_fileSender) {
        std::string failure;
        long n = m_fileSender->next(failure);
        if (n < 0) {
            fail(failure);
        } else if (n > 0) {
            m_job.progressDone += static_cast<uint32_t>(n);
            m_rate.record(now(), m_job.progressDone);
        } else {
            m_fileSender.reset();  // the empty end-of-file datagram has gone out
        }
        return;
    }
    // Reached only with no file open and none left to send. A "FILE" line without a name tells the
    // router so, and its "WTRM" is awaited from here on.
    if (m_job.packages.empty()) {
        sendPayload("FILE\n");
        setStatus(m_job, TargetStatus::WaitingReboot);
        m_job.statusText = m_rebootAsked ? "Sending reboot command..." : "Done";
        m_state = InstallState::Finishing;
        setTimeout(kNoMoreFilesTimeoutMicros);
        return;
    }
    std::string path = m_job.packages.front();
    // Must come before the script test below, which expects an empty list once the last entry has
    // been taken out.
    m_job.packages.erase(m_job.packages.begin());
    ++m_job.fileNumber;
    m_job.statusText = "Transferring: ";
    std::string failure;
    // The script was appended last at creation; it is recognised by its own path.
    if (m_job.packages.empty() && !m_scriptFile.empty() && path == m_scriptFile) {
        m_job.statusText += "configuration";
        m_fileSender =
            FileSender::open(m_link, m_linkState, m_sendBuffer, path, "autorun.scr", failure);
    } else {
        m_job.statusText += path;
        // The file is looked up in packageDir unless its path is absolute, but the sender is also
        // given the path as listed: "a.npk" in "/srv" is opened as "/srv/a.npk" and passed on as
        // "a.npk".
        std::string file = isFullPath(path) ? path : joinPath(m_job.packageDir, path);
        m_fileSender = FileSender::open(m_link, m_linkState, m_sendBuffer, file, path, failure);
    }
    if (!m_fileSender) {
        fail(failure);
    }
}

bool Installator::repeatOffer() {
    if (m_state != InstallState::OfferSent) {
        return false;
    }
    // The buffer still holds the offer, since nothing else is stamped in this state. The deadline
    // is left alone, so a router that keeps announcing itself without accepting still times out 60
    // s after the first offer.
    sendBuffer();
    return true;
}

void Installator::onTimeout() {
    // Only a router that said "WTRM" has every file; silence before it is a failure, whatever
    // was sent last.
    if (m_state == InstallState::Finishing && m_waitRebootSeen) {
        if (m_rebootSent && m_heardAfterTermAt + kRebootWaitMicros > now()) {
            fail(kRebootNotTakenReason);
            return;
        }
        setStatus(m_job, TargetStatus::Done);
        m_job.statusText = "Installation finished successfully";
        m_state = InstallState::Finished;
        m_timeout = 0;
        m_deadline = 0;
        releaseScript();
        return;
    }
    fail("No response from router, timeout");
}

// The reason must not refer to memory owned by m_fileSender, which is destroyed before the status
// text is built.
void Installator::fail(const std::string& reason) {
    logLine("fail: " + reason);
    m_fileSender.reset();
    // Nothing more is sent: the script need not wait for the window to read the result.
    releaseScript();
    setStatus(m_job, TargetStatus::Failed);
    m_job.progressDone = 0;
    m_job.statusText = "Installation failed: " + reason;
    m_state = InstallState::Finished;
    m_timeout = 0;
    m_deadline = 0;
}

void Installator::sendReboot() {
    if (m_state == InstallState::Finished || m_rebootSent) {
        return;
    }
    // Noted before the state is tested, so that a request made too early is remembered for the
    // "WTRM" handler and for the status text in transferStep.
    m_rebootAsked = true;
    if (m_state != InstallState::Finishing) {
        return;  // the transfer is not over; the command goes after the router's "WTRM"
    }
    m_job.statusText = "Sending reboot command...";
    if (m_waitRebootSeen) {
        sendTerm();
    }
}

void Installator::sendTerm() {
    // Stamped only after "WTRM": stamped earlier it would take the place of a "FILE\n" the
    // router may still be asking for, and the router could never get either.
    m_rebootSent = true;
    m_termSentAt = now();
    m_deadline = m_termSentAt + kRebootWaitMicros;
    m_job.statusText = "Sending reboot command...";
    logLine("rebooting");
    std::string payload = strprintf("%s\nInstallation successful\n", "TERM");
    logLine("sending: " + payload);
    sendPayload(payload);
}

void Installator::logBadPacket(const uint8_t* d, size_t n) const {
    uint8_t raw[kLinkHeaderSize] = {};
    std::memcpy(raw, d, std::min(n, kLinkHeaderSize));
    LinkHeader header = LinkHeader::read(raw);
    logFormat("bad packet received: Src: %s\tDst: %s", header.source.toString().c_str(),
              header.destination.toString().c_str());
    logFormat("Payload: %d", static_cast<int>(header.payloadLength));
    logFormat("SeqNum: %d\tAckNum: %d", static_cast<int>(header.seq), static_cast<int>(header.ack));
    size_t available = n > kLinkHeaderSize ? n - kLinkHeaderSize : 0;
    size_t length = std::min<size_t>(header.payloadLength, available);
    if (length > 0) {
        // Shown as text, up to the first zero byte, escaped and cut short.
        const uint8_t* data = d + kLinkHeaderSize;
        const void* zero = std::memchr(data, 0, length);
        size_t text = zero == nullptr ? length : static_cast<const uint8_t*>(zero) - data;
        logLine("Data: " + escapedBytes(data, text));
    }
}

bool Installator::admitLine(std::string_view kind) {
    return m_repeatedLines == nullptr || m_repeatedLines->admit(kind, m_job.mac, now());
}

}  // namespace vantrell
