#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "install/InstallRecord.h"
#include "targets/Target.h"

namespace vantrell {

// One router or drive as its installer shows it, with the address it got or will get
// (network byte order, 0 for none).
struct StatusRow {
    MacAddress mac;
    std::string label;
    bool isRouter = true;
    InstallProgress progress;
    uint32_t ipAddress = 0;
    uint32_t prefixLength = 0;
    uint32_t gateway = 0;
};

// A target as the page shows it: its identity, its progress and the address it gets.
StatusRow statusRowOf(const Target& target);

// How many routers and drives of each group an installer has: a router waiting for its reboot
// command is still installing.
struct StatusCounts {
    unsigned ready = 0;
    unsigned installing = 0;
    unsigned ok = 0;
    unsigned failed = 0;

    void add(TargetStatus status);
    StatusCounts& operator+=(const StatusCounts& other);
    bool operator==(const StatusCounts&) const = default;
};
StatusCounts countsOf(const std::vector<StatusRow>& rows);

// What one installer on this host (a vantrell-cli install, the window) publishes: who it is,
// which segment it serves (its interface; empty for every interface), its rows (all of them,
// or the most telling when there are very many: counts holds them all), and the newest lines of
// its install record, newest last.
struct InstallerStatus {
    pid_t pid = 0;
    uint64_t processStart = 0;  // the process's start time, so a reused process id is told apart
    std::string program;
    std::string segment;
    int64_t updatedMillis = 0;  // wall clock
    std::vector<StatusRow> rows;
    StatusCounts counts;
    std::vector<InstallRecordEntry> record;
};

// The file format of one installer's status, one JSON object. Only what the page shows goes
// in: no script path, no package list, nothing of the configuration script.
std::string installerText(const InstallerStatus& status);
// Nothing for a file that is not one (damaged, another format).
std::optional<InstallerStatus> parseInstallerJson(const std::string& text);

// The whole station for the page and for scripts, one JSON object: every installer, every row
// with its segment, the counts per segment, and the newest record lines of all installers,
// newest first (at most recordLines). nowMillis is the wall clock when it was made.
std::string stationText(const std::vector<InstallerStatus>& installers, int64_t nowMillis,
                        size_t recordLines = 20);

}  // namespace vantrell
