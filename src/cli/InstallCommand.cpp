// vantrell-cli install: the installer service without a window. Every router that announces
// itself is installed as the window would install it with the same choices.

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "cli/ArgumentReader.h"
#include "cli/Command.h"
#include "install/AddressPlan.h"
#include "install/InstallPlan.h"
#include "install/InstallRecord.h"
#include "install/InstallerLink.h"
#include "install/InstallerPortLock.h"
#include "install/InstallerService.h"
#include "install/WaitingRouters.h"
#include "netboot/BootServer.h"
#include "netboot/HostInterfaces.h"
#include "packages/MemoryViews.h"
#include "packages/PackageCatalogue.h"
#include "runtime/Clock.h"
#include "runtime/Log.h"

namespace vantrell::cli {
namespace {

constexpr const char* kName = "install";

struct Options {
    std::string directory;
    std::vector<std::string> files;  // clicks on the package list, in order
    uint32_t ipAddress = 0;
    uint32_t prefixLength = 0;
    uint32_t gateway = 0;
    uint32_t addressStep = 0;  // 0: every router gets ipAddress
    std::string recordPath;
    uint32_t baudRate = 0;
    bool keepConfig = false;
    bool defaultConfig = false;
    bool removeBranding = false;
    std::string scriptPath;
    std::optional<uint32_t> clientAddress;
    std::set<MacAddress> macs;
    bool reboot = true;
    unsigned long count = 0;
    size_t maxRouters = kDefaultMaxInstalls;
    bool json = false;
    bool netboot = false;
};

std::optional<uint32_t> parseAddress(const std::string& text) {
    std::optional<uint32_t> address = parseDottedQuad(text);
    if (!address || *address == 0xFFFFFFFF) {
        return std::nullopt;
    }
    return address;
}

// Parses the arguments; nothing after a usage error has been written.
std::optional<Options> parseOptions(const std::vector<std::string>& args, int& exitCode) {
    Options o;
    std::vector<std::string> positional;
    auto fail = [&](const std::string& message) {
        exitCode = usageError(kName, message);
        return std::nullopt;
    };
    ArgumentReader reader(args);
    while (reader.next()) {
        const std::string& option = reader.option();
        bool flag = !reader.hasAttachedValue();
        if (option == "--keep-config" && flag) {
            o.keepConfig = true;
        } else if (option == "--default-config" && flag) {
            o.defaultConfig = true;
        } else if (option == "--remove-branding" && flag) {
            o.removeBranding = true;
        } else if (option == "--no-reboot" && flag) {
            o.reboot = false;
        } else if (option == "--json" && flag) {
            o.json = true;
        } else if (option == "--netboot" && flag) {
            o.netboot = true;
        } else if (option == "--address") {
            std::optional<std::string> text = reader.value();
            if (!text) {
                return fail("--address needs A.B.C.D/N");
            }
            size_t slash = text->find('/');
            std::optional<uint32_t> address = parseAddress(text->substr(0, slash));
            std::optional<uint64_t> prefix =
                slash == std::string::npos ? 0 : parseDecimal(text->substr(slash + 1), 32);
            if (!address || !prefix) {
                return fail("'" + *text + "' is not an address with prefix length (A.B.C.D/N)");
            }
            o.ipAddress = *address;
            o.prefixLength = static_cast<uint32_t>(*prefix);
        } else if (option == "--gateway" || option == "--client-address") {
            std::optional<std::string> text = reader.value();
            std::optional<uint32_t> address = text ? parseAddress(*text) : std::nullopt;
            if (!address) {
                return fail(option + " needs an address A.B.C.D");
            }
            if (option == "--gateway") {
                o.gateway = *address;
            } else {
                o.clientAddress = *address;
            }
        } else if (option == "--baud" || option == "--count" || option == "--max-routers" ||
                   option == "--address-step") {
            std::optional<std::string> text = reader.value();
            std::optional<uint64_t> number = text ? parseDecimal(*text, 0xFFFFFFFF) : std::nullopt;
            bool fromOne = option == "--max-routers" || option == "--address-step";
            if (!number || (fromOne && *number == 0)) {
                return fail(option + (fromOne ? " needs a number from 1" : " needs a number"));
            }
            if (option == "--baud") {
                o.baudRate = static_cast<uint32_t>(*number);
            } else if (option == "--count") {
                o.count = static_cast<unsigned long>(*number);
            } else if (option == "--address-step") {
                o.addressStep = static_cast<uint32_t>(*number);
            } else {
                o.maxRouters = static_cast<size_t>(*number);
            }
        } else if (option == "--record") {
            std::optional<std::string> text = reader.value();
            if (!text || text->empty()) {
                return fail("--record needs a file");
            }
            o.recordPath = *text;
        } else if (option == "--script") {
            std::optional<std::string> text = reader.value();
            if (!text || text->empty()) {
                return fail("--script needs a file");
            }
            o.scriptPath = *text;
        } else if (option == "--mac") {
            std::optional<std::string> text = reader.value();
            std::optional<MacAddress> mac = text ? MacAddress::parse(*text) : std::nullopt;
            if (!mac) {
                return fail("--mac needs a hardware address XX:XX:XX:XX:XX:XX");
            }
            o.macs.insert(*mac);
        } else if (option.size() > 1 && option[0] == '-') {
            return fail("unknown option '" + reader.word() + "'");
        } else {
            positional.push_back(reader.word());
        }
    }
    if (positional.size() < 2) {
        return fail("a package directory and at least one package file are needed");
    }
    if (o.addressStep != 0 && (o.ipAddress == 0 || o.prefixLength == 0)) {
        return fail("--address-step needs --address A.B.C.D/N with a prefix length");
    }
    o.directory = positional[0];
    o.files.assign(positional.begin() + 1, positional.end());
    return o;
}

// One router's job as the install command would leave it, or the refusal that leaves the
// router alone.
struct Prepared {
    Target job;
    std::optional<InstallMessage> refusal;
};

// What the package directory and the named files looked like when they were last read: a
// change to any of them (a file added, removed, renamed or rewritten) changes the stamp.
struct DirectoryStamp {
    std::vector<int64_t> fields;
    bool operator==(const DirectoryStamp&) const = default;
};

DirectoryStamp stampOf(const Options& o) {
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

// The catalogue as the window leaves it for one architecture, read again only when that
// architecture differs from the last router's or the directory changed: under a flood of
// announcements the directory is not read once per announcement.
class CatalogueCache {
public:
    explicit CatalogueCache(PackageCatalogue& catalogue) : m_catalogue(catalogue) {}

    PackageCatalogue& forArchitecture(const Options& o, Architecture arch) {
        DirectoryStamp stamp = stampOf(o);
        if (!m_loaded || arch != m_catalogue.architectureFilter() || !(stamp == m_stamp)) {
            m_catalogue.rescan(o.directory, arch);
            m_stamp = std::move(stamp);
            m_loaded = true;
        }
        return m_catalogue;
    }

private:
    PackageCatalogue& m_catalogue;
    DirectoryStamp m_stamp;
    bool m_loaded = false;
};

Prepared prepareJob(const Options& o, Target announced, CatalogueCache& cache) {
    // The window rescans for the selected target's architecture, then the operator clicks.
    PackageCatalogue& catalogue = cache.forArchitecture(o, announced.arch);
    PackageCatalogue::Selection selection;
    catalogue.applySelection(selection);
    for (const std::string& file : o.files) {
        int row = catalogue.findByFileName(file);
        if (row >= 0 && catalogue.rowImage(row) != RowImage::Missing) {
            catalogue.changeState(row, selection);
        }
    }
    Target& job = announced;
    job.packageDir = o.directory;
    job.packages = selection;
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
    Prepared prepared{job, findRefusal(job, rules)};
    if (!prepared.refusal) {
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

void printStatus(const Options& o, const Target& router, const InstallProgress& p) {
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
        std::printf("%s %s: %s %u%%\n", router.mac.toString().c_str(), router.label.c_str(),
                    p.statusText.empty() ? statusText(p.status) : p.statusText.c_str(),
                    percentOf(p));
    }
    std::fflush(stdout);
}

struct Running {
    Target router;
    InstallProgress shown;
    bool rebootSent = false;
    InstallRecordEntry record;
};

// A refused router is left alone while it keeps announcing itself, and forgotten once it has
// been silent this long, so made-up addresses do not pile up; announcing itself after that, it
// is checked (and counted) again.
constexpr uint64_t kForgetRefusedMicros = 60'000'000;

// What a stop by signal prints for each install not finished: its last status.
void printStopped(const Options& o, const Target& router, InstallProgress p) {
    p.statusText =
        "Stopped: " + (p.statusText.empty() ? std::string(statusText(p.status)) : p.statusText);
    printStatus(o, router, p);
}

// The address plan of --address-step, checked against --count; the refusal's text otherwise.
std::variant<std::optional<AddressPlan>, std::string> makeAddressPlan(const Options& o) {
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

// The routers of one run: the installs under way, the routers waiting for a place, the ones
// refused, the address plan and the install record.
class InstallRun {
public:
    InstallRun(const Options& o, PackageCatalogue& catalogue, std::optional<AddressPlan> plan,
               std::optional<InstallRecordFile> record)
        : m_o(o), m_cache(catalogue), m_plan(std::move(plan)), m_record(std::move(record)) {}

    // One tick: follows the installs, takes the announcements, starts the waiting routers
    // while there is room. True once --count routers have finished.
    bool tick(InstallerService& service);
    // After a stop by signal: the last status of every install not finished.
    void printUnfinished(InstallerService& service) const;

    bool hasUnfinished() const { return !m_running.empty(); }
    unsigned long failed() const { return m_failed; }

private:
    bool countReached() const { return m_o.count != 0 && m_finished >= m_o.count; }
    void followInstalls(InstallerService& service);
    void refuse(const Target& router, const std::string& text, uint64_t now);
    void start(InstallerService& service, const Target& announced, uint64_t now);
    void writeRecord(Running& r, const InstallProgress& final);

    const Options& m_o;
    CatalogueCache m_cache;
    std::optional<AddressPlan> m_plan;
    std::optional<InstallRecordFile> m_record;
    PackageDigests m_digests;
    std::map<MacAddress, Running> m_running;
    WaitingRouters m_waiting;
    std::map<MacAddress, uint64_t> m_refused;  // last announcement seen
    unsigned long m_finished = 0;
    unsigned long m_failed = 0;
};

bool InstallRun::tick(InstallerService& service) {
    uint64_t now = service.nowMicros();
    // Finished installs first: they free their places for the routers announced since.
    followInstalls(service);
    if (countReached()) {
        return true;
    }
    while (std::optional<Target> announced = service.takeDiscovered()) {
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
        m_waiting.announce(*announced);
    }
    // In the order they announced themselves, as long as places are free.
    while (!countReached() && !m_waiting.empty() && service.canStartInstall()) {
        std::optional<Target> next = m_waiting.takeFirst(now);
        if (!next) {
            break;
        }
        start(service, *next, now);
    }
    std::erase_if(m_refused,
                  [&](const auto& entry) { return entry.second + kForgetRefusedMicros < now; });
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
    std::fprintf(stderr, "%s %s: %s\n", router.mac.toString().c_str(), router.label.c_str(),
                 text.c_str());
    m_refused[router.mac] = now;
    ++m_finished;
    ++m_failed;
}

void InstallRun::start(InstallerService& service, const Target& announced, uint64_t now) {
    const MacAddress mac = announced.mac;
    InstallProgress ready;
    ready.status = TargetStatus::Ready;
    ready.statusText = statusText(TargetStatus::Ready);
    printStatus(m_o, announced, ready);
    Prepared prepared = prepareJob(m_o, announced, m_cache);
    if (prepared.refusal) {
        refuse(announced, prepared.refusal->text, now);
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
    if (!service.startInstall(prepared.job)) {
        return;  // no room after all: the router announces itself again
    }
    // As the window does: the row shows the install's first status at once.
    InstallProgress first = service.queryProgress(mac);
    printStatus(m_o, announced, first);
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

void InstallRun::printUnfinished(InstallerService& service) const {
    for (const auto& [mac, r] : m_running) {
        InstallProgress p = service.queryProgress(mac);
        printStopped(m_o, r.router, p.status == TargetStatus::Absent ? r.shown : p);
    }
}

int run(const std::vector<std::string>& args) {
    int exitCode = kExitOk;
    std::optional<Options> parsed = parseOptions(args, exitCode);
    if (!parsed) {
        return exitCode;
    }
    const Options& o = *parsed;

    MemoryPackageListView list;
    MemoryStatusLine status;
    ScriptedFolderPicker picker;
    PackageCatalogue catalogue(picker, list, status, o.directory);
    for (const std::string& file : o.files) {
        if (catalogue.findByFileName(file) < 0) {
            return usageError(kName, "'" + file + "' is not a package of " + o.directory);
        }
    }
    auto plan = makeAddressPlan(o);
    if (const std::string* refusal = std::get_if<std::string>(&plan)) {
        return usageError(kName, *refusal);
    }
    std::optional<InstallRecordFile> record;
    if (!o.recordPath.empty()) {
        // Checked before any router is touched: a record that cannot be kept stops the run.
        record.emplace(o.recordPath);
        std::string error;
        if (!record->prepare(error)) {
            return usageError(kName, error);
        }
    }
    uint32_t bootAddress = 0;
    if (o.netboot) {
        bootAddress = o.clientAddress ? *o.clientAddress : storedClientAddress();
        if (bootAddress == 0) {
            return usageError(kName,
                              "--netboot needs --client-address or a stored "
                              "\"PXE Client Address\"");
        }
    }
    // The window asks these before each install; here the choices are made already, so they
    // are shown once and the install goes on as after a Yes.
    Target choices;
    choices.ipAddress = o.ipAddress;
    choices.prefixLength = o.prefixLength;
    choices.gateway = o.gateway;
    for (const InstallMessage& question : addressQuestions(choices)) {
        std::fprintf(stderr, "%s\n", question.text.c_str());
    }

    // Held until the process ends: a second installer here would offer every router twice.
    InstallerPortLock portLock;
    if (portLock.acquire(kInstallerPort) == InstallerPortLock::Result::HeldElsewhere) {
        std::fprintf(stderr, "vantrell-cli install: %s\n", portLock.heldElsewhereText().c_str());
        return kExitFatal;
    }

    // The threads inherit the blocked signals; this thread takes them with sigtimedwait.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    InstallerServiceOptions serviceOptions;
    serviceOptions.clientAddress = o.clientAddress;
    serviceOptions.maxInstalls = o.maxRouters;
    BodyThread<InstallerService, InstallerServiceOptions> installer("Router installer",
                                                                    serviceOptions);
    installer.start();
    std::unique_ptr<BootServerCliThread> bootServer;
    if (o.netboot) {
        bootServer = startBootServer(bootAddress);
    }

    InstallRun installs(o, catalogue, std::move(std::get<std::optional<AddressPlan>>(plan)),
                        std::move(record));
    bool stopped = false;
    const timespec tick{0, 100 * 1000 * 1000};
    for (;;) {
        int signal = sigtimedwait(&stopSignals, nullptr, &tick);
        if (signal == SIGINT || signal == SIGTERM) {
            logLine("stopping on signal");
            stopped = true;
            break;
        }
        if (installs.tick(*installer.body(5000))) {
            break;
        }
    }
    if (stopped && installs.hasUnfinished()) {
        installs.printUnfinished(*installer.body(5000));
    }
    if (bootServer) {
        bootServer->stop();
    }
    installer.stop();
    if (stopped && installs.hasUnfinished()) {
        return kExitStopped;
    }
    return installs.failed() == 0 ? kExitOk : kExitFailed;
}

const CommandRegistration registration({
    kName,
    "install every router that announces itself on the installer link",
    "Usage: vantrell-cli install DIR FILE... [OPTIONS]\n"
    "\n"
    "Runs the installer service (UDP port 5000, or 59813 when 5000 is taken) and installs\n"
    "every router that announces itself, as the window would with the same choices: the\n"
    "package list of DIR is loaded for the router's architecture, each FILE is a click on its\n"
    "row in the order given, and the install is checked (installer too old, package below\n"
    "the board's lowest version, nothing selected: the router is left alone) and ordered\n"
    "with dependencies first. A protected router always applies its default configuration.\n"
    "\n"
    "Options:\n"
    "  --address A.B.C.D/N       address and prefix length for the router's interface\n"
    "  --gateway A.B.C.D         default gateway (only with --address)\n"
    "  --address-step N          next address for each router: the first router installed\n"
    "                            gets --address, each following one the address N further\n"
    "                            on, in the order the installs start, skipping the gateway\n"
    "                            and addresses already handed out in this run (a router\n"
    "                            that comes back gets its own again); prefix and gateway\n"
    "                            stay. A plan that runs past the subnet is refused: at the\n"
    "                            start when it cannot reach --count routers, otherwise each\n"
    "                            router that would get no address is refused\n"
    "  --baud N                  console speed (default: leave it)\n"
    "  --keep-config             keep the router's old configuration\n"
    "  --default-config          let the router apply its default configuration (no script)\n"
    "  --remove-branding         remove the router's branding\n"
    "  --script FILE             put FILE at the start of the configuration script\n"
    "  --client-address A.B.C.D  the address whose subnet picks the interface (default: the\n"
    "                            stored \"PXE Client Address\")\n"
    "  --netboot                 also run the boot server (BOOTP, TFTP) for that address\n"
    "  --mac XX:XX:XX:XX:XX:XX   install only this router (repeatable)\n"
    "  --no-reboot               do not send the reboot command (default: send it as soon as\n"
    "                            a router waits for it)\n"
    "  --count N                 exit once N routers have finished (a refused router counts)\n"
    "  --max-routers N           install at most N routers at once (default 256); a router\n"
    "                            beyond that waits until one has finished; waiting routers\n"
    "                            start in the order they announced themselves (and get\n"
    "                            their --address-step address then). When all N are taken,\n"
    "                            an offer unanswered for 5 s gives its place to the next\n"
    "                            router (and ends Failed)\n"
    "  --record FILE             append one JSON line per finished install (OK or Failed)\n"
    "                            to FILE: start and end time, hardware address, label,\n"
    "                            architecture, installer version, the packages with their\n"
    "                            sizes and SHA-256, address, gateway, options, the final\n"
    "                            status text and the duration. Each line is written whole\n"
    "                            and flushed; 'vantrell-cli record FILE' prints it\n"
    "  --json                    one JSON object per line for every status change\n"
    "\n"
    "Standard output gets one line per status change: hardware address, label, status text\n"
    "and percentage. Refusals go to standard error. Stop with SIGINT or SIGTERM.\n"
    "\n"
    "Final states: \"Installation finished successfully\" (OK): the router took every file,\n"
    "said it waits for the reboot command, was sent it and fell silent. \"Installation\n"
    "failed: \" and a reason (Failed): \"bad router response\" (the router answered out of\n"
    "turn), \"No response from router, timeout\" (it fell silent before it confirmed every\n"
    "file), \"router restarted the installation\" (its installer started over and announced\n"
    "itself again), \"offer not answered, its place went to another router\". With\n"
    "--no-reboot an install ends OK once the router, having confirmed every file, falls silent.\n"
    "\n"
    "Exit status:\n"
    "  0  every finished install ended OK (or nothing finished)\n"
    "  1  fatal error (the message says which)\n"
    "  2  usage error, also an address plan that cannot reach --count routers and a\n"
    "     --record FILE that cannot be written\n"
    "  3  an install failed or a router was refused (also for want of a plan address)\n"
    "  4  stopped by SIGINT or SIGTERM while installs were unfinished; each one's last status\n"
    "     is printed first, as \"Stopped: \" and its status text\n"
    "\n"
    "Security: the installer link has no authentication and every datagram is a broadcast.\n"
    "Every host on the segment receives the packages and the configuration script, with the\n"
    "router's addresses and all of --script FILE, and any host can pose as a router. Install\n"
    "on an isolated segment or VLAN, and keep secrets (passwords, keys) out of the script.\n",
    run,
});

}  // namespace
}  // namespace vantrell::cli
