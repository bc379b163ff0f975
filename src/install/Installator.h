#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "install/FileSender.h"
#include "install/Link.h"
#include "install/LinkHeader.h"
#include "install/LinkState.h"
#include "install/RepeatedLines.h"
#include "runtime/Clock.h"
#include "runtime/TransferRate.h"
#include "targets/Target.h"

namespace vantrell {

enum class InstallState : uint32_t {
    OfferSent = 0,     // waiting for "YACK"
    Preparing = 1,     // waiting for "STRT" while the router prepares its disk
    Transferring = 2,  // answering "RETR"s with files
    Finishing = 3,     // waiting for "WTRM", or for the router to fall silent
    Finished = 4,      // over: Done or Failed
};

// Limits on the router's silence, in microseconds, per state.
inline constexpr uint64_t kOfferTimeoutMicros = 60'000'000;
inline constexpr uint64_t kPrepareTimeoutMicros = 86'400'000'000;
inline constexpr uint64_t kTransferTimeoutMicros = 30'000'000;
inline constexpr uint64_t kNoMoreFilesTimeoutMicros = 30'000'000;
inline constexpr uint64_t kRebootWaitMicros = 3'000'000;
// A router still repeating "WTRM" this long after the reboot command went out did not take it.
inline constexpr uint64_t kRebootTakeMicros = 30'000'000;

// Why an install ends when the router keeps asking for the reboot command it was sent.
inline constexpr const char* kRebootNotTakenReason = "router did not take the reboot command";
// Why an install ends when the router answers another installer: "another installer, <MAC>, is
// installing this router".
std::string anotherInstallerReason(const MacAddress& installer);

// Drives one router through one installation: offer, disk preparation, one file datagram per
// "RETR", then the wait for the reboot command and the router's silence. It runs no thread of
// its own: the service calls it under its map lock, on either thread.
class Installator {
public:
    // Copies the job, builds its configuration script (the install fails at once, with no offer
    // sent, when that fails) and sends the offer. Logs "script: <scriptPath>".
    Installator(const Target& job, Link& link, const Clock& clock);
    // Closes the file being sent and the script file, logs "~Installator()".
    ~Installator();
    Installator(const Installator&) = delete;
    Installator& operator=(const Installator&) = delete;

    // A datagram from the router (source job.mac, destination not all zero). One addressed to
    // another installer ends the install: that installer is serving the router.
    void onDatagram(const uint8_t* d, size_t n);
    // The deadline has passed.
    void onTimeout();
    // The router announced itself again. While the offer is out, that means the router did not
    // get it: the offer goes again, unchanged, and the result is true. Otherwise false.
    bool repeatOffer();
    // Sends "TERM\nInstallation successful\n" once the router has said "WTRM"; asked for
    // earlier, the command waits for it (the router cannot take a reboot command while it still
    // waits for the end of the files). A finished install sends nothing.
    void sendReboot();

    InstallProgress progress() const;
    // When onTimeout is due, as the clock's microseconds; 0 for none.
    uint64_t deadline() const { return m_deadline; }
    InstallState state() const { return m_state; }
    bool finished() const { return m_state == InstallState::Finished; }
    // When the offer went out, as the clock's microseconds; 0 when none was sent.
    uint64_t offerSentAt() const { return m_offerSentAt; }
    // The job copy with its live progress and the packages still to send.
    const Target& job() const { return m_job; }
    const std::string& scriptFile() const { return m_scriptFile; }

    // The log lines a datagram causes (a rejected one, one after the end) fold there, one a
    // second per kind; without, each is logged. lines must outlive the Installator.
    void foldRepeatedLinesInto(RepeatedLines* lines) { m_repeatedLines = lines; }

    // Ends the install as Failed with reason ("fail: <reason>" in the log).
    void fail(const std::string& reason);

private:
    uint64_t now() const { return m_clock.micros(); }
    void sendPayload(std::string_view payload);
    void sendBuffer();
    void transferStep();
    void setTimeout(uint64_t micros);
    void logBadPacket(const uint8_t* d, size_t n) const;
    // Whether a line of this kind about the router is logged now.
    bool admitLine(std::string_view kind);
    void sendTerm();
    void releaseScript();

    Target m_job;
    Link& m_link;
    const Clock& m_clock;
    LinkState m_linkState;
    Datagram m_sendBuffer;
    std::unique_ptr<FileSender> m_fileSender;
    TransferRate m_rate;  // of the package bytes sent
    InstallState m_state = InstallState::OfferSent;
    uint64_t m_timeout = 0;
    uint64_t m_deadline = 0;
    uint64_t m_offerSentAt = 0;
    // When the router last showed it had our latest datagram (or the offer went out): the
    // time-outs count from here.
    uint64_t m_heardAt = 0;
    RepeatedLines* m_repeatedLines = nullptr;
    std::vector<std::string> m_rejectionLines;  // the link checks' lines for the last datagram
    std::string m_scriptFile;
    int m_scriptFd = -1;            // keeps the script file alive; it is linked nowhere
    bool m_waitRebootSeen = false;  // "WTRM" arrived: the router has every file
    bool m_rebootAsked = false;     // the reboot command was asked for
    bool m_rebootSent = false;
    uint64_t m_termSentAt = 0;  // when the reboot command first went out
    // When the router last repeated itself after the reboot command: the install is over only
    // once it has fallen silent.
    uint64_t m_heardAfterTermAt = 0;
};

}  // namespace vantrell
