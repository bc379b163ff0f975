// vantrell-cli install: the installer service without a window. Every router that announces
// itself is installed as the window would install it with the same choices.

#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/Command.h"
#include "cli/InstallOptions.h"
#include "cli/InstallRun.h"
#include "install/InstallPlan.h"
#include "install/InstallerLink.h"
#include "install/InstallerPortLock.h"
#include "install/InstallerService.h"
#include "install/StatusPublisher.h"
#include "netboot/BootServer.h"
#include "packages/MemoryViews.h"
#include "packages/PackageCatalogue.h"
#include "runtime/Clock.h"
#include "runtime/HostInterfaces.h"
#include "runtime/Log.h"

namespace vantrell::cli {
namespace {

constexpr const char* kName = kInstallCommandName;
// Beyond the router's 3 s of silence, what a stop waits for the last reboot to show.
constexpr uint64_t kRebootSettleMillis = 500;

int run(const std::vector<std::string>& args) {
    int exitCode = kExitOk;
    std::optional<InstallOptions> parsed = parseInstallOptions(args, exitCode);
    if (!parsed) {
        return exitCode;
    }
    const InstallOptions& o = *parsed;

    MemoryPackageListView list;
    MemoryStatusLine status;
    ScriptedFolderPicker picker;
    PackageCatalogue catalogue(picker, list, status, o.directory);
    for (const std::string& file : o.files) {
        if (catalogue.findByFileName(file) < 0) {
            return usageError(kName, "'" + file + "' is not a package of " + o.directory);
        }
    }
    struct stat script {};
    if (!o.scriptPath.empty() && !o.defaultConfig && ::stat(o.scriptPath.c_str(), &script) == 0 &&
        !S_ISREG(script.st_mode)) {
        // Each router's script is read from it again: a pipe gives its text to the first one
        // only, and a named pipe without a writer would hold the command in its open.
        return usageError(kName, "'" + o.scriptPath +
                                     "' is not a regular file; --script reads it again for "
                                     "each router");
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
    if (!o.interfaceName.empty() && !interfaceExists(o.interfaceName)) {
        return usageError(kName, "there is no interface '" + o.interfaceName + "'");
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
    // One installer per interface: the one named, else the one the client address picks (the
    // link ties itself to it), else every interface.
    std::string segment = o.interfaceName;
    if (segment.empty()) {
        InterfacePick pick =
            selectInterface(o.clientAddress ? *o.clientAddress : storedClientAddress());
        segment = pick.address != 0 ? pick.name : std::string();
    }
    InstallerPortLock portLock;
    if (portLock.acquire(kInstallerPort, segment) != InstallerPortLock::Result::Acquired) {
        std::fprintf(stderr, "vantrell-cli install: %s\n", portLock.text().c_str());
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
    serviceOptions.interfaceName = o.interfaceName;
    serviceOptions.maxInstalls = o.maxRouters;
    BodyThread<InstallerService, InstallerServiceOptions> installer("Router installer",
                                                                    serviceOptions);
    installer.start();
    std::unique_ptr<BootServerCliThread> bootServer;
    if (o.netboot) {
        bootServer = startBootServer(bootAddress, {}, 1, std::make_shared<BootImageStore>(),
                                     o.interfaceName);
    }

    InstallRun installs(o, catalogue, std::move(std::get<std::optional<AddressPlan>>(plan)),
                        std::move(record));
    // The status page's view of this run, written from this loop, away from the link's thread.
    StatusPublisher publisher(statusPublishDirectory(), "vantrell-cli install", o.recordPath);
    publisher.setSegment(installer.body(5000)->interfaceName());
    bool stopped = false;
    uint64_t stopBy = 0;
    const timespec tick{0, 100 * 1000 * 1000};
    const timespec busyTick{0, 10 * 1000 * 1000};
    for (;;) {
        int signal = sigtimedwait(&stopSignals, nullptr,
                                  installs.announcementsPouring() ? &busyTick : &tick);
        if (signal == SIGINT || signal == SIGTERM) {
            if (stopped) {
                break;  // a second signal stops at once
            }
            logLine("stopping on signal");
            stopped = true;
            installs.stopStarting();
            // A router sent the reboot command may be rebooting: its silence, which tells,
            // is awaited (a second signal does not wait).
            stopBy = tickMillis() + kRebootWaitMicros / 1000 + kRebootSettleMillis;
        }
        bool done = installs.tick(*installer.body(5000));
        if (uint64_t now = tickMillis(); publisher.due(now)) {
            publisher.publish(installs.statusRows(), now, installs.statusCounts());
        }
        if (done) {
            break;
        }
        if (stopped && (!installs.awaitingReboot() || tickMillis() >= stopBy)) {
            break;
        }
    }
    if (stopped && installs.hasUnfinished()) {
        installs.stopUnfinished(*installer.body(5000));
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
    "the board's lowest version, nothing selected, a FILE of the router's architecture that\n"
    "the clicks leave unselected, a selected package whose dependency no package provides:\n"
    "the router is left alone, with the reason) and ordered with dependencies first. A\n"
    "protected router always applies its default configuration.\n"
    "\n"
    "Options:\n"
    "  --address A.B.C.D/N       address and prefix length for the router's interface;\n"
    "                            without --address-step every router gets this same\n"
    "                            address, as asked\n"
    "  --gateway A.B.C.D         default gateway (only with --address), inside the\n"
    "                            address's subnet: one outside it is a usage error\n"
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
    "  --interface IF            serve the segment on interface IF only, whatever the client\n"
    "                            address picks: one install per interface runs side by side\n"
    "                            with the others, each with its own choices and record\n"
    "  --netboot                 also run the boot server (BOOTP, TFTP) for that address\n"
    "                            (on IF with --interface)\n"
    "  --mac XX:XX:XX:XX:XX:XX   install only this router (repeatable)\n"
    "  --no-reboot               do not send the reboot command (default: send it as soon as\n"
    "                            a router waits for it)\n"
    "  --count N                 exit once N routers have finished (a refused router counts);\n"
    "                            no more installs are started than wait to finish\n"
    "  --max-routers N           install at most N routers at once (default 256); a router\n"
    "                            beyond that waits until one has finished; waiting routers\n"
    "                            start in the order they announced themselves (while a\n"
    "                            flood fills the waiting list, those that first announced\n"
    "                            themselves in the last 2 s go first) (and get\n"
    "                            their --address-step address then). When all N are taken,\n"
    "                            an offer unanswered for 5 s (1 s for a router that has\n"
    "                            just come during a flood) gives its place to the next\n"
    "                            router (and ends Failed)\n"
    "  --record FILE             append one JSON line per finished install (OK or Failed)\n"
    "                            to FILE: start and end time, hardware address, label,\n"
    "                            architecture, installer version, the packages with their\n"
    "                            sizes and SHA-256, address, gateway, options, the final\n"
    "                            status text and the duration; an install stopped by a\n"
    "                            signal gets its line too, with its last status. Each line\n"
    "                            is written whole and flushed; 'vantrell-cli record FILE'\n"
    "                            prints it. FILE's directory must exist; FILE is made\n"
    "                            readable by its owner only\n"
    "  --json                    one JSON object per line for every status change\n"
    "\n"
    "Standard output gets one line per status change: hardware address, label, status text\n"
    "and percentage. Refusals go to standard error. Stop with SIGINT or SIGTERM: no more\n"
    "installs start, a router sent the reboot command is given its 3 s to fall silent (a\n"
    "second signal does not wait), and the others stop where they are.\n"
    "\n"
    "Final states: \"Installation finished successfully\" (OK): the router took every file,\n"
    "said it waits for the reboot command, was sent it and fell silent. \"Installation\n"
    "failed: \" and a reason (Failed): \"bad router response\" (the router answered out of\n"
    "turn), \"No response from router, timeout\" (it fell silent before it confirmed every\n"
    "file), \"router restarted the installation\" (its installer started over and announced\n"
    "itself again), \"offer not answered, its place went to another router\", \"router did\n"
    "not take the reboot command\" (it kept asking for it for 30 s after it was sent),\n"
    "\"another installer, XX:XX:XX:XX:XX:XX, is installing this router\" (the router answers\n"
    "another installer on the segment). With\n"
    "--no-reboot an install ends OK once the router, having confirmed every file, falls silent.\n"
    "\n"
    "Exit status:\n"
    "  0  every finished install ended OK (or nothing finished)\n"
    "  1  fatal error (the message says which)\n"
    "  2  usage error, also an address plan that cannot reach --count routers, a\n"
    "     --gateway outside the subnet of --address and a --record FILE that cannot be\n"
    "     written\n"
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
