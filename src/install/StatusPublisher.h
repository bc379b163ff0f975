#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "install/StationStatus.h"

namespace vantrell {

// Where installers publish their status unless VANTRELL_STATUS_DIR names another directory:
// one directory for the whole host, which the package creates (sticky and writable to all, as
// /tmp is). Each installer writes one file there, installer-PID.json.
inline constexpr const char* kStationStatusDirectory = "/run/vantrell/status";

// The directory this process publishes in: $VANTRELL_STATUS_DIR (made when missing); else the
// host's directory when it can write there (root makes it); else $XDG_RUNTIME_DIR/vantrell-status,
// made for the user alone. Empty when there is none.
std::string statusPublishDirectory();
// The directories the status page reads: $VANTRELL_STATUS_DIR alone when set, else the host's
// directory and the user's own.
std::vector<std::string> statusReadDirectories();

// The start time of a process in clock ticks since boot (/proc/PID/stat); 0 when it is gone.
uint64_t processStartTime(pid_t pid);

// Publishes one installer's status as a file of the status directory, written whole and
// renamed into place, so a reader never sees half of it. Called from the installer's own
// polling (the window's tick, the command's loop), never from the link's thread, and cheap
// there: a new status or status text is written within kStatusIntervalMillis, a percentage
// within kProgressIntervalMillis, an unchanged file again after kHeartbeatMillis; at most
// kMaxRows rows go in (those installing first, then the routers waiting, then the newest
// finished), with the counts of all. With more rows than that (a flood of made-up routers, for
// one) it looks only every kCrowdedIntervalMillis. The file goes when the publisher does; a process
// that dies leaves it behind, and readers drop it (its process id is gone or belongs to a newer
// process).
class StatusPublisher {
public:
    static constexpr uint64_t kStatusIntervalMillis = 250;
    static constexpr uint64_t kProgressIntervalMillis = 500;
    static constexpr uint64_t kCrowdedIntervalMillis = 1000;
    static constexpr uint64_t kHeartbeatMillis = 5000;
    static constexpr size_t kMaxRows = 320;
    static constexpr size_t kRecordLines = 10;

    // directory empty: nothing is published. recordPath: the install record whose newest
    // lines go with the status (empty for none).
    StatusPublisher(std::string directory, std::string program, std::string recordPath);
    ~StatusPublisher();
    StatusPublisher(const StatusPublisher&) = delete;
    StatusPublisher& operator=(const StatusPublisher&) = delete;

    void setSegment(std::string segment) { m_status.segment = std::move(segment); }
    // Whether publish would look at the rows now: kStatusIntervalMillis after its last look
    // (kCrowdedIntervalMillis when they were very many). tickMillis is the monotonic clock.
    bool due(uint64_t tickMillis) const;
    // The rows as they stand, in their order; written if due and changed enough. allCounts:
    // the counts of more rows than those given (a caller that chose them), else theirs.
    void publish(const std::vector<StatusRow>& rows, uint64_t tickMillis,
                 std::optional<StatusCounts> allCounts = std::nullopt);

    const std::string& path() const { return m_path; }

private:
    void readRecord();
    bool write(const std::string& text);

    std::string m_directory;
    std::string m_path;
    std::string m_recordPath;
    InstallerStatus m_status;  // as last written
    uint64_t m_lastWriteTick = 0;
    uint64_t m_lastLookTick = 0;
    uint64_t m_lookInterval = kStatusIntervalMillis;
    bool m_looked = false;
    bool m_written = false;
    bool m_recordChanged = false;
    std::vector<int64_t> m_recordStamp;
    std::string m_lastError;
};

// At most limit of the rows, the most telling, in their order: the installs under way first,
// then the routers waiting, then the newest finished (later rows are newer).
std::vector<StatusRow> mostTellingRows(const std::vector<const StatusRow*>& rows, size_t limit);

// The newest `count` lines of an install record file that parse, oldest first. Reads only its
// end; nothing when it cannot be read.
std::vector<InstallRecordEntry> newestRecordEntries(const std::string& path, size_t count);

// Every installer's status found in the directories, each process's file once. A file whose
// process is gone (or whose process id now belongs to another process, or to another owner
// than the file's) is skipped and removed where that is allowed; a damaged one is skipped.
std::vector<InstallerStatus> readInstallerStatuses(const std::vector<std::string>& directories);

}  // namespace vantrell
