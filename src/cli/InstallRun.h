#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/InstallOptions.h"
#include "install/AddressPlan.h"
#include "install/InstallRecord.h"
#include "install/InstallerService.h"
#include "install/StatusBoard.h"
#include "install/StatusPublisher.h"
#include "install/WaitingRouters.h"
#include "packages/PackageCatalogue.h"

namespace vantrell::cli {

// What the package directory and the named files looked like when they were last read: a
// change to any of them (a file added, removed, renamed or rewritten) changes the stamp.
struct DirectoryStamp {
    std::vector<int64_t> fields;
    bool operator==(const DirectoryStamp&) const = default;
};

// The catalogue as the window leaves it for one architecture, read again only when that
// architecture differs from the last router's or the directory changed: under a flood of
// announcements the directory is not read once per announcement.
class CatalogueCache {
public:
    explicit CatalogueCache(PackageCatalogue& catalogue) : m_catalogue(catalogue) {}

    PackageCatalogue& forArchitecture(const InstallOptions& o, Architecture arch);

private:
    PackageCatalogue& m_catalogue;
    DirectoryStamp m_stamp;
    bool m_loaded = false;
};

// An install under way: the router, the status last printed, whether its reboot went out, and
// its line of the install record so far.
struct Running {
    Target router;
    InstallProgress shown;
    bool rebootSent = false;
    InstallRecordEntry record;
};

// The address plan of --address-step, checked against --count; the refusal's text otherwise.
std::variant<std::optional<AddressPlan>, std::string> makeAddressPlan(const InstallOptions& o);

// The routers of one run: the installs under way, the routers waiting for a place, the ones
// refused, the address plan and the install record.
class InstallRun {
public:
    InstallRun(const InstallOptions& o, PackageCatalogue& catalogue,
               std::optional<AddressPlan> plan, std::optional<InstallRecordFile> record)
        : m_o(o), m_cache(catalogue), m_plan(std::move(plan)), m_record(std::move(record)) {}

    // One tick: follows the installs, takes the announcements, starts the waiting routers
    // while there is room. True once --count routers have finished.
    bool tick(InstallerService& service);
    // After a signal: no more installs are started; tick only follows the ones under way.
    void stopStarting() { m_stopping = true; }
    // Whether an install has been sent the reboot command and waits for its router to fall
    // silent: a stop waits for it a little, so a router that rebooted is told as OK.
    bool awaitingReboot() const;
    // After a stop by signal: the last status of every install not finished, printed as
    // "Stopped: <status text>" and written to the record.
    void stopUnfinished(InstallerService& service);

    bool hasUnfinished() const { return !m_running.empty(); }
    // Whether the last tick took announcements: while they pour in, ticks come more often, so
    // the service's discovery queue does not push out a router's announcement.
    bool announcementsPouring() const { return m_announcementsTaken > 0; }
    // Every router of the run as the status page shows it.
    // Every router of the run as the status page shows it: the rows a status file holds, and
    // the counts of all.
    std::vector<StatusRow> statusRows() const { return m_board.rows(StatusPublisher::kMaxRows); }
    StatusCounts statusCounts() const { return m_board.counts(); }
    unsigned long failed() const { return m_failed; }

private:
    bool countReached() const { return m_o.count != 0 && m_finished >= m_o.count; }
    // Every install --count waits for is finished or under way: starting another would leave
    // it unfinished when the command exits.
    bool countTaken() const { return m_o.count != 0 && m_finished + m_running.size() >= m_o.count; }
    void followInstalls(InstallerService& service);
    void refuse(const Target& router, const std::string& text, uint64_t now);
    void start(InstallerService& service, const Target& announced, uint64_t now,
               uint64_t displaceAfter);
    void writeRecord(Running& r, const InstallProgress& final);

    const InstallOptions& m_o;
    CatalogueCache m_cache;
    std::optional<AddressPlan> m_plan;
    std::optional<InstallRecordFile> m_record;
    PackageDigests m_digests;
    std::map<MacAddress, Running> m_running;
    WaitingRouters m_waiting;
    // While the waiting list is full (a flood), routers that announced themselves for the first
    // time in the last 2 s wait here and start first: made-up addresses that announce for ever
    // do not keep a router that has just come waiting behind them.
    WaitingRouters m_newcomers{64};
    FirstSeen m_firstSeen;
    size_t m_announcementsTaken = 0;           // by the last tick
    std::map<MacAddress, uint64_t> m_refused;  // last announcement seen
    StatusBoard m_board;
    unsigned long m_finished = 0;
    unsigned long m_failed = 0;
    bool m_stopping = false;
};

}  // namespace vantrell::cli
