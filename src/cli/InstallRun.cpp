#include "cli/InstallRun.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "cli/Command.h"
#include "cli/PackageClicks.h"
#include "install/InstallPlan.h"
#include "packages/LoadPackage.h"
#include "runtime/Clock.h"

namespace vantrell::cli {
namespace {

// One router's job as the install command would leave it, or the refusal that leaves the
// router alone.
struct Prepared {
    Target job;
    std::optional<std::string> refusal;  // the text that the router is refused with
};

DirectoryStamp stampOf(const InstallOptions& o) {
    DirectoryStamp stamp;
    auto add = [&](const std::string& path) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            stamp.fields.push_back(-1);
            return;
        }
        stamp.fields.insert(stamp.fields.end(),
                            {int64_t(st.st_dev), int64_t(st.st_ino), int64_t(st.st_size),
                             int64_t(st.st_mtim.tv_sec), int64_t(st.st_mtim.tv_nsec),
                             int64_t(st.st_ctim.tv_sec), int64_t(st.st_ctim.tv_nsec)});
    };
    add(o.directory);
    for (const std::string& file : o.files) {
        add(o.directory + "/" + file);
    }
    return stamp;
}

}  // namespace

PackageCatalogue& CatalogueCache::forArchitecture(const InstallOptions& o, Architecture arch) {
    DirectoryStamp stamp = stampOf(o);
    if (!m_loaded || arch != m_catalogue.architectureFilter() || !(stamp == m_stamp)) {
        m_catalogue.rescan(o.directory, arch);
        m_stamp = std::move(stamp);
        m_loaded = true;
    }
    return m_catalogue;
}

namespace {

Prepared prepareJob(const InstallOptions& o, Target announced, CatalogueCache& cache) {
    // The window rescans for the selected target's architecture, then the operator clicks.
    PackageCatalogue& catalogue = cache.forArchitecture(o, announced.arch);
    for (const std::string& file : o.files) {
        // Only a package for another architecture is left out: one gone from the directory
        // since the command checked it would leave the router without it, yet OK.
        if (catalogue.findByFileName(file) < 0 &&
            !loadPackage(o.directory, file, kNoArchitectureFilter)) {
            return Prepared{announced, "'" + file + "' is not a package of " + o.directory};
        }
    }
    // A file of another architecture is not in the router's list: no click, no problem.
    PackageClicks clicks = clickPackages(catalogue, o.files);
    Target& job = announced;
    job.packageDir = o.directory;
    job.packages = clicks.selection;
    job.keepConfig = o.keepConfig ? 1 : 0;
    job.ipAddress = o.ipAddress;
    job.prefixLength = o.prefixLength;
    job.gateway = o.gateway;
    job.baudRate = o.baudRate;
    // A protected router must apply its default configuration, whatever was chosen.
    job.applyDefaultConfig = (o.defaultConfig || !announced.notProtected) ? 1 : 0;
    job.keepBranding = o.removeBranding ? 0 : 1;
    job.useScript = o.scriptPath.empty() ? 0 : 1;
    job.scriptPath = o.scriptPath;

    CatalogueRules rules(catalogue);
    Prepared prepared{job, std::nullopt};
    if (std::optional<InstallMessage> refusal = findRefusal(job, rules)) {
        prepared.refusal = refusal->text;
    } else if (!clicks.problems.empty()) {
        // Nor is a router installed without a file given, or with a package that lacks what it
        // needs.
        prepared.refusal = clicks.problemText();
    } else {
        completeJob(prepared.job, rules);
    }
    return prepared;
}

unsigned percentOf(const InstallProgress& p) {
    if (p.progressTotal == 0) {
        return 0;
    }
    uint64_t percent = uint64_t(p.progressDone) * 100 / p.progressTotal;
    return static_cast<unsigned>(std::min<uint64_t>(percent, 100));
}

void printStatus(const InstallOptions& o, const Target& router, const InstallProgress& p) {
    if (o.json) {
        nlohmann::ordered_json line = {
            {"mac", router.mac.toString()},   {"label", router.label},
            {"status", statusText(p.status)}, {"statusCode", static_cast<uint32_t>(p.status)},
            {"statusText", p.statusText},     {"progressTotal", p.progressTotal},
            {"progressDone", p.progressDone}, {"percent", percentOf(p)},
        };
        std::string text =
            line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        std::printf("%s\n", text.c_str());
    } else {
        std::printf(
            "%s %s: %s %u%%\n", router.mac.toString().c_str(), terminalText(router.label).c_str(),
            p.statusText.empty() ? statusText(p.status) : p.statusText.c_str(), percentOf(p));
    }
    std::fflush(stdout);
}

InstallProgress readyProgress() {
    InstallProgress ready;
    ready.status = TargetStatus::Ready;
    ready.statusText = statusText(TargetStatus::Ready);
    return ready;
}

// A waiting router gets the address it will get, as far as it is known yet, for the page.
void planAddress(Target& router, const InstallOptions& o, const AddressPlan* plan) {
    router.ipAddress = plan != nullptr ? plan->proposal(router.mac).value_or(0) : o.ipAddress;
    router.prefixLength = router.ipAddress != 0 ? o.prefixLength : 0;
    router.gateway = o.gateway;
}

// A refused router is left alone while it keeps announcing itself, and forgotten once it has
// been silent this long, so made-up addresses do not pile up; announcing itself after that, it
// is checked (and counted) again.
constexpr uint64_t kForgetRefusedMicros = 60'000'000;
// How long after its first announcement a router counts as just come (see m_newcomers).
constexpr uint64_t kNewcomerMicros = 2'000'000;

// What a stop by signal tells of an install not finished: its last status.
InstallProgress stoppedProgress(InstallProgress p) {
    p.statusText =
        "Stopped: " + (p.statusText.empty() ? std::string(statusText(p.status)) : p.statusText);
    return p;
}

}  // namespace

std::variant<std::optional<AddressPlan>, std::string> makeAddressPlan(const InstallOptions& o) {
    if (o.addressStep == 0) {
        return std::optional<AddressPlan>();
    }
    auto made = AddressPlan::create(o.ipAddress, o.prefixLength, o.addressStep, o.gateway);
    if (const std::string* refusal = std::get_if<std::string>(&made)) {
        return *refusal;
    }
    AddressPlan& plan = std::get<AddressPlan>(made);
    uint64_t reach = plan.remaining(o.count);
    if (o.count != 0 && reach < o.count) {
        return "the address plan runs past " + plan.subnetText() + " after " +
               std::to_string(reach) + " of the " + std::to_string(o.count) + " routers of --count";
    }
    return std::optional<AddressPlan>(std::move(plan));
}

bool InstallRun::tick(InstallerService& service) {
    uint64_t now = service.nowMicros();
    // Finished installs first: they free their places for the routers announced since.
    followInstalls(service);
    if (countReached()) {
        return true;
    }
    m_announcementsTaken = 0;
    while (std::optional<Target> announced = service.takeDiscovered()) {
        ++m_announcementsTaken;
        const MacAddress mac = announced->mac;
        if ((!m_o.macs.empty() && m_o.macs.count(mac) == 0) || m_running.count(mac) != 0) {
            continue;
        }
        auto refusedBefore = m_refused.find(mac);
        if (refusedBefore != m_refused.end()) {
            refusedBefore->second = now;
            continue;
        }
        // A router the full list leaves out announces itself again.
        bool newcomer = m_firstSeen.note(mac, now) + kNewcomerMicros > now;
        WaitingRouters& list = m_newcomers.contains(mac) ? m_newcomers
                               : m_waiting.contains(mac) || !m_waiting.full() || !newcomer
                                   ? m_waiting
                                   : m_newcomers;
        if (list.announce(*announced)) {
            // Its announcement is done with: it takes the address in place, not a copy.
            planAddress(*announced, m_o, m_plan ? &*m_plan : nullptr);
            m_board.show(*announced, readyProgress(), now);
        }
    }
    // In the order they announced themselves, as long as places are free; during a flood the
    // routers that have just come first, for whom an unanswered offer gives its place sooner.
    while (!m_stopping && !countTaken()) {
        bool newcomer = !m_newcomers.empty();
        uint64_t displaceAfter = newcomer ? kOfferDisplaceQuickMicros : kOfferDisplaceMicros;
        if ((!newcomer && m_waiting.empty()) || !service.canStartInstall(displaceAfter)) {
            break;
        }
        std::optional<Target> next = (newcomer ? m_newcomers : m_waiting).takeFirst(now);
        if (next) {
            start(service, *next, now, displaceAfter);
        } else if (!newcomer) {
            break;
        }
    }
    std::erase_if(m_refused,
                  [&](const auto& entry) { return entry.second + kForgetRefusedMicros < now; });
    m_board.expire(now);
    return countReached();
}

void InstallRun::followInstalls(InstallerService& service) {
    for (auto it = m_running.begin(); it != m_running.end();) {
        Running& r = it->second;
        InstallProgress p = service.queryProgress(it->first);
        if (p.status == TargetStatus::Absent) {
            // Only a broadcast from the router clears an install before it is read here:
            // its agent started over, and this install is lost.
            p.status = TargetStatus::Failed;
            p.progressDone = 0;
            p.statusText = std::string("Installation failed: ") + kRouterRestartedReason;
        }
        m_board.progress(it->first, p, service.nowMicros());
        if (p.status != r.shown.status || p.statusText != r.shown.statusText) {
            printStatus(m_o, r.router, p);
            r.shown = p;
        }
        if (p.status == TargetStatus::WaitingReboot && m_o.reboot && !r.rebootSent) {
            service.sendReboot(it->first);
            r.rebootSent = true;
        }
        if (p.status == TargetStatus::Done || p.status == TargetStatus::Failed) {
            service.removeInstall(it->first);
            writeRecord(r, p);
            ++m_finished;
            m_failed += p.status == TargetStatus::Failed ? 1 : 0;
            it = m_running.erase(it);
            continue;
        }
        ++it;
    }
}

void InstallRun::refuse(const Target& router, const std::string& text, uint64_t now) {
    std::fprintf(stderr, "%s %s: %s\n", router.mac.toString().c_str(),
                 terminalText(router.label).c_str(), text.c_str());
    m_refused[router.mac] = now;
    InstallProgress failed;
    failed.status = TargetStatus::Failed;
    failed.statusText = text;
    m_board.show(router, failed, now);
    ++m_finished;
    ++m_failed;
}

void InstallRun::start(InstallerService& service, const Target& announced, uint64_t now,
                       uint64_t displaceAfter) {
    const MacAddress mac = announced.mac;
    printStatus(m_o, announced, readyProgress());
    Prepared prepared = prepareJob(m_o, announced, m_cache);
    if (prepared.refusal) {
        refuse(announced, *prepared.refusal, now);
        return;
    }
    // The plan's address is handed out as the install starts, after the checks: a refused
    // router uses none up.
    if (m_plan) {
        std::optional<uint32_t> address = m_plan->handOut(mac);
        if (!address) {
            refuse(announced, m_plan->exhaustedText(), now);
            return;
        }
        prepared.job.ipAddress = *address;
    }
    if (!service.startInstall(prepared.job, displaceAfter)) {
        return;  // no room after all: the router announces itself again
    }
    // As the window does: the row shows the install's first status at once.
    InstallProgress first = service.queryProgress(mac);
    printStatus(m_o, announced, first);
    m_board.show(prepared.job, first, now);
    Running& r = m_running[mac];
    r = Running{announced, first, false, {}};
    if (m_record) {
        r.record = startRecordEntry(prepared.job, m_digests, wallClockMillis(), tickMillis());
    }
}

void InstallRun::writeRecord(Running& r, const InstallProgress& final) {
    if (!m_record) {
        return;
    }
    finishRecordEntry(r.record, final, wallClockMillis(), tickMillis());
    std::string error;
    // A record that cannot be written is told, and the installs go on.
    if (!m_record->append(recordLine(r.record), error)) {
        std::fprintf(stderr, "vantrell-cli install: %s\n", error.c_str());
    }
}

bool InstallRun::awaitingReboot() const {
    return std::any_of(m_running.begin(), m_running.end(), [](const auto& entry) {
        return entry.second.rebootSent && entry.second.shown.status == TargetStatus::WaitingReboot;
    });
}

void InstallRun::stopUnfinished(InstallerService& service) {
    for (auto& [mac, r] : m_running) {
        InstallProgress p = service.queryProgress(mac);
        InstallProgress stopped = stoppedProgress(p.status == TargetStatus::Absent ? r.shown : p);
        printStatus(m_o, r.router, stopped);
        writeRecord(r, stopped);
    }
}

}  // namespace vantrell::cli
