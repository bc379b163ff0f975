#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "runtime/Sha256.h"
#include "targets/Target.h"

namespace vantrell {

// One package file as it went to a router.
struct RecordedPackage {
    std::string name;              // the name the router saw: the entry's last path component
    std::string path;              // the file that was sent
    std::optional<uint64_t> size;  // nothing when the file could not be read for the record
    std::string sha256;            // empty likewise
};

// One install's line of the install record: a finished one (OK or Failed), or one cut off by a
// signal or a Cancel, with its last status ("Installing" or "Waiting reboot") and status text.
struct InstallRecordEntry {
    int64_t startedMillis = 0;  // wall clock, milliseconds since 1970 (UTC)
    int64_t endedMillis = 0;
    uint64_t durationMillis = 0;  // measured on the monotonic clock
    MacAddress mac;
    std::string label;
    uint32_t arch = 0;
    Version installerVersion = 0;
    std::vector<RecordedPackage> packages;
    uint32_t ipAddress = 0;  // network byte order, 0 for none
    uint32_t prefixLength = 0;
    uint32_t gateway = 0;
    bool keepConfig = false;
    bool keepBranding = false;
    bool applyDefaultConfig = false;
    uint32_t baudRate = 0;
    std::string scriptPath;  // empty without the operator's script
    uint32_t status = 0;     // TargetStatus: Done or Failed, or the last one of a cut-off install
    std::string statusText;
};

// Size and SHA-256 of package files, read once per file as long as its size and modification
// time stay; a run installs the same files onto many routers.
class PackageDigests {
public:
    // Nothing when the file cannot be read.
    std::optional<FileDigest> digestOf(const std::string& path);

private:
    struct Cached {
        int64_t size = 0;
        int64_t mtimeNanos = 0;
        FileDigest digest;
    };
    std::map<std::string, Cached> m_cache;
};

// The record of a job when its install starts: the job's choices and its packages' digests.
// The wall clock is read here; finishRecordEntry adds the end.
InstallRecordEntry startRecordEntry(const Target& job, PackageDigests& digests, int64_t wallMillis,
                                    uint64_t tickMillis);
void finishRecordEntry(InstallRecordEntry& entry, const InstallProgress& final, int64_t wallMillis,
                       uint64_t tickMillis);

// The milliseconds since 1970 of the machine's wall clock.
int64_t wallClockMillis();

// The entry as one JSON object without a line break, and back; nothing for a damaged line.
std::string recordLine(const InstallRecordEntry& entry);
std::optional<InstallRecordEntry> parseRecordLine(const std::string& line);

// "2026-12-18T21:03:04.123Z"; "1969-12-31T23:59:59.999Z" for -1.
std::string recordTimeText(int64_t wallMillis);

// $XDG_DATA_HOME/vantrell/installs.jsonl, with ~/.local/share for an unset or relative
// XDG_DATA_HOME; empty when there is no home directory either.
std::string defaultRecordPath();

// The install record file: JSON lines, appended whole.
class InstallRecordFile {
public:
    explicit InstallRecordFile(std::string path) : m_path(std::move(path)) {}
    const std::string& path() const { return m_path; }

    // Appends the line with one write under an exclusive lock and flushes it to the disk,
    // making the file (mode 0600) when missing. Its directory must exist ("directory does not
    // exist" otherwise), except for the default record's, which is made. A last line left
    // unfinished by a crash is closed first, so the new line stands on its own. False with
    // the reason.
    bool append(const std::string& line, std::string& error) const;
    // Makes the file as append does and checks that lines can be appended, writing nothing.
    // False with the reason.
    bool prepare(std::string& error) const;

    struct Reading {
        std::vector<InstallRecordEntry> entries;
        std::vector<size_t> damagedLines;  // line numbers from 1
    };
    // Every whole entry; damaged lines are skipped and counted. False when the file cannot be
    // read, with the reason.
    bool read(Reading& reading, std::string& error) const;

private:
    std::string m_path;
};

}  // namespace vantrell
