// vantrell-cli status: every installer of this host on one page a browser shows, live, and as
// /status.json for scripts; or that document once on standard output.

#include <arpa/inet.h>
#include <signal.h>

#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "cli/Command.h"
#include "cli/StatusServer.h"
#include "install/StatusPublisher.h"
#include "runtime/Log.h"

namespace vantrell::cli {
namespace {

constexpr const char* kName = "status";
constexpr const char* kDefaultHost = "127.0.0.1";
constexpr int kDefaultPort = 8580;

struct Endpoint {
    std::string host;
    int port = 0;
};

// "A.B.C.D:PORT", "[IPV6]:PORT" or "localhost:PORT"; nothing for anything else.
std::optional<Endpoint> parseEndpoint(const std::string& text) {
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon + 1 >= text.size() || colon + 6 < text.size()) {
        return std::nullopt;
    }
    Endpoint endpoint;
    std::string port = text.substr(colon + 1);
    if (port.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    endpoint.port = std::stoi(port);
    if (endpoint.port < 1 || endpoint.port > 65535) {
        return std::nullopt;
    }
    std::string host = text.substr(0, colon);
    in_addr v4{};
    in6_addr v6{};
    if (host.size() > 2 && host.front() == '[' && host.back() == ']' &&
        inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6) == 1) {
        endpoint.host = host.substr(1, host.size() - 2);
    } else if (host == "localhost" || inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        endpoint.host = host;
    } else {
        return std::nullopt;
    }
    return endpoint;
}

bool isLoopback(const std::string& host) {
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    return host == "localhost" || host == "::1";
}

std::string urlOf(const Endpoint& e) {
    bool v6 = e.host.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + e.host + "]" : e.host) + ":" + std::to_string(e.port) + "/";
}

int runStatus(const std::vector<std::string>& args) {
    Endpoint endpoint{kDefaultHost, kDefaultPort};
    std::vector<std::string> directories;
    bool once = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--http" || arg == "--directory") {
            if (i + 1 >= args.size()) {
                return usageError(kName, arg + " needs a value");
            }
            const std::string& value = args[++i];
            if (arg == "--directory") {
                directories.push_back(value);
                continue;
            }
            if (value.empty()) {
                continue;  // the service passes its setting as it stands; empty is the default
            }
            std::optional<Endpoint> parsed = parseEndpoint(value);
            if (!parsed) {
                return usageError(kName,
                                  "'" + value + "' is not an address and port (A.B.C.D:PORT)");
            }
            endpoint = *parsed;
        } else if (arg == "--once") {
            once = true;
        } else {
            return usageError(kName, "unknown argument '" + arg + "'");
        }
    }
    if (directories.empty()) {
        directories = statusReadDirectories();
    }

    StatusServer server(directories);
    if (once) {
        std::printf("%s\n", server.document().c_str());
        return kExitOk;
    }

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    std::string error;
    if (!server.bind(endpoint.host, endpoint.port, error)) {
        std::fprintf(stderr, "vantrell-cli status: %s\n", error.c_str());
        return kExitFatal;
    }
    logLine("status page on " + urlOf(endpoint));
    if (!isLoopback(endpoint.host)) {
        // Said at every start: the page is then open to every host that reaches this address.
        logLine("* the status page is served beyond this host, on " + endpoint.host +
                ": whoever reaches it sees every router's label, hardware address and address");
    }
    server.start();
    for (;;) {
        int signal = sigwaitinfo(&stopSignals, nullptr);
        if (signal == SIGINT || signal == SIGTERM) {
            break;
        }
    }
    server.stop();
    return kExitOk;
}

const CommandRegistration registration({
    kName,
    "show every installer of this host on a page a browser shows live, and as JSON",
    "Usage: vantrell-cli status [--http A.B.C.D:PORT] [--directory DIR]... [--once]\n"
    "\n"
    "Serves a read-only page that lists every router and drive of every installer running on\n"
    "this host (each 'vantrell-cli install', each segment's service, the window): label,\n"
    "hardware address, segment, status text, progress as a bar, speed, time left and the\n"
    "address it got or will get; the counts (Ready, Installing, OK, Failed) of each segment;\n"
    "and the newest lines of the install records. The page updates itself as the installs\n"
    "move on. Stop with SIGINT or SIGTERM.\n"
    "\n"
    "  --http ADDR:PORT  where to serve (default 127.0.0.1:8580; an empty value is the\n"
    "                    default). Any other address than a\n"
    "                    loopback one opens the page to every host that reaches it, which\n"
    "                    the log says at start\n"
    "  --directory DIR   read the installers' status files from DIR (repeatable; default\n"
    "                    $VANTRELL_STATUS_DIR, else "
    "/run/vantrell/status and\n"
    "                    $XDG_RUNTIME_DIR/vantrell-status)\n"
    "  --once            print the status document once on standard output and exit\n"
    "\n"
    "Paths: / the page; /status.json the status document; /events the same document as\n"
    "server-sent events, one whenever it changes and at least every 2 s.\n"
    "\n"
    "The status document (/status.json) is one JSON object:\n"
    "  nowMillis   the station's clock, milliseconds since 1970 (UTC)\n"
    "  installers  [{pid, program, segment, updatedMillis}]: each installer running, and when\n"
    "              it last published (at least every 5 s)\n"
    "  segments    [{segment, counts: {Ready, Installing, OK, Failed}}]: per segment (the\n"
    "              installer's interface, \"any\" for one serving every interface); a router\n"
    "              waiting for its reboot command counts as Installing\n"
    "  targets     [{mac, label, kind (\"router\" or \"drive\"), segment, pid, status,\n"
    "              statusCode, statusText, progressTotal, progressDone, percent, fileNumber,\n"
    "              fileCount, bytesPerSecond, secondsLeft (null unless sending), address\n"
    "              (A.B.C.D/N or \"\"), gateway}]: status, statusCode, statusText and percent\n"
    "              as 'vantrell-cli install --json' prints them\n"
    "  record      [{ended, endedMillis, mac, label, segment, status, statusText, address,\n"
    "              seconds}]: the newest finished installs of the install records, newest\n"
    "              first, at most 20\n"
    "Nothing of the configuration script (nor its path) or the package files appears.\n"
    "\n"
    "Installers publish their status as installer-PID.json in $VANTRELL_STATUS_DIR, else in\n"
    "/run/vantrell/status when they can write there, else in $XDG_RUNTIME_DIR/vantrell-status.\n"
    "A file whose process has ended is not shown.\n",
    runStatus,
});

}  // namespace
}  // namespace vantrell::cli
