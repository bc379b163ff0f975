// The same 7,871,824-byte payload fetched across a veth pair, in the same run, from Vantrell and
// from Debian's own servers: curl with blksize 1468 against tftpd-hpa, and atftp's client with
// windowsize 8 against atftpd; first by one client, then by eight clients at once (for Vantrell
// a rack of eight routers, each with its own address of the client range). Prints each
// server's times, the ratios, and the lock-step limit (one round trip per block).

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "netboot/BootServer.h"
#include "support/NetbootFixtures.h"
#include "support/NetbootPeers.h"
#include "support/Netns.h"
#include "support/TempDir.h"

namespace vantrell {
namespace {

using test::NetnsPair;

// Both round counts are odd, so when every run succeeds Series::median takes the true middle
// value: index 5 of 11 here, index 2 of 5 for the rack. The headings handed to report spell out 11
// and 5 as text and have to change with them.
constexpr int kRounds = 11;
constexpr int kRackRounds = 5;
// Sets the size of the client range, the number of BOOTP requests and the number of fetches in a
// rack series. The curl commands index the address list by client number, so a series must not
// have more clients than this.
constexpr int kRack = 8;
constexpr const char* kServer = "192.168.88.10";

// Ends a server the pair started and waits for it.
void stopProcess(NetnsPair& pair, pid_t pid) {
    // A server that was not started has pid -1, and kill(-1, ...) would signal every process this
    // root process may signal.
    if (pid > 0) {
        kill(pid, SIGTERM);
        pair.waitSpawned(pid, 5000);
    }
}

// A fetch that failed or brought wrong bytes keeps seconds at -1, which measure takes as "no time
// to record".
struct Fetch {
    double seconds = -1;
    bool intact = false;
};

// Runs the fetch commands at once in the client, timed inside its namespace until the last one
// ended, and checks the bytes each one wrote.
Fetch timedFetch(const NetnsPair& pair, const std::vector<std::string>& commands,
                 const std::vector<std::string>& outs, const std::string& expected) {
    std::string all;
    for (size_t i = 0; i < commands.size(); ++i) {
        // The output names are the same in every round and series, so a file left from an earlier
        // fetch would make a failed one look intact.
        unlink(outs[i].c_str());
        // Each command runs in a background subshell with its output dropped, which leaves the
        // timing line as the one thing to parse. Exit codes are lost this way; the comparison of
        // the files decides success instead.
        all += "(" + commands[i] + " >/dev/null 2>&1) & ";
    }
    // The clock is read by the shell itself, so the cost of entering the namespace and starting
    // the shell stays out of the time. "wait" returns when the slowest client has ended.
    std::string line = "s=$(date +%s%N); " + all + "wait; e=$(date +%s%N); echo \"T $((e-s))\"";
    test::CommandResult result = pair.runInClient(line, 180);
    Fetch fetch;
    size_t at = result.output.rfind("T ");
    if (at == std::string::npos) {
        return fetch;
    }
    // For example "T 1250000000" is read as 1250000000 ns and becomes 1.25 s.
    std::istringstream fields(result.output.substr(at + 2));
    long long nanos = 0;
    fields >> nanos;
    fetch.intact = true;
    for (const std::string& out : outs) {
        fetch.intact = fetch.intact && test::readFile(out) == expected;
    }
    // A fetch that breaks off early is fast, so its time would pull the median down if it counted.
    if (fetch.intact) {
        fetch.seconds = static_cast<double>(nanos) / 1e9;
    }
    return fetch;
}

// One line of the report: a group of fetches started together, repeated over the rounds. commands
// and outs run in parallel, entry i of outs being the file that command i writes.
struct Series {
    Series(std::string seriesName, std::vector<std::string> fetchCommands,
           std::vector<std::string> fetchOuts)
        : name(std::move(seriesName)),
          commands(std::move(fetchCommands)),
          outs(std::move(fetchOuts)) {}
    std::string name;
    std::vector<std::string> commands;  // run at once
    std::vector<std::string> outs;
    // Holds the intact rounds only, so it can be shorter than the number of rounds; the report
    // prints both numbers.
    std::vector<double> times;
    bool allIntact = true;

    double median() const {
        std::vector<double> sorted = times;
        std::sort(sorted.begin(), sorted.end());
        // With an even number of times this is the upper of the two middle ones: index 2 of 4.
        // Without a single intact round it is -1.
        return sorted.empty() ? -1 : sorted[sorted.size() / 2];
    }
    double best() const {
        return times.empty() ? -1 : *std::min_element(times.begin(), times.end());
    }
};

// The time of one lock-step exchange, a 1472-byte datagram one way and a 4-byte one back,
// measured over plain sockets across the same pair: the floor for one block.
double roundTripMs(const NetnsPair& pair) {
    constexpr int kExchanges = 2000;
    int echo = -1;
    int client = -1;
    {
        // A socket belongs to the network namespace it was created in, so the thread needs to be
        // inside only for this call. The echo and client sockets can then be used from outside.
        auto entered = pair.enterServer();
        echo = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    }
    {
        auto entered = pair.enterClient();
        client = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(7000);
    address.sin_addr.s_addr = test::ipv4(kServer);
    if (echo < 0 || client < 0 ||
        bind(echo, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return -1;
    }
    // A lost datagram ends both loops after a second at most instead of blocking them, so the join
    // below returns.
    timeval limit{1, 0};
    setsockopt(echo, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::thread responder([echo] {
        char buffer[2048];
        for (int i = 0; i < kExchanges; ++i) {
            sockaddr_in from{};
            socklen_t length = sizeof from;
            if (recvfrom(echo, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from),
                         &length) < 0) {
                return;
            }
            // Four bytes is the size of a TFTP acknowledgement, and the 1472 sent the other way
            // are a 1468-byte block with its 4-byte header.
            sendto(echo, buffer, 4, 0, reinterpret_cast<sockaddr*>(&from), length);
        }
    });
    std::vector<char> block(1472, 'x');
    char reply[16];
    auto start = std::chrono::steady_clock::now();
    // Counts completed exchanges. A run that breaks off gives -1 instead of an average over fewer
    // exchanges.
    int done = 0;
    for (; done < kExchanges; ++done) {
        if (sendto(client, block.data(), block.size(), 0, reinterpret_cast<sockaddr*>(&address),
                   sizeof address) < 0 ||
            recv(client, reply, sizeof reply, 0) < 0) {
            break;
        }
    }
    double elapsed =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // The responder reads from echo until it ends, so the join has to come before the descriptor
    // is closed.
    responder.join();
    close(echo);
    close(client);
    return done == kExchanges ? elapsed / kExchanges : -1;
}

// Sets up the peers, the namespaces and the three servers, gets the rack its addresses, then
// measures and reports. A failed setup step returns 1; a failed fetch does not, and shows only in
// the report.
int run(const std::string& peersDir) {
    if (geteuid() != 0) {
        std::fprintf(stderr, "tftp_bench needs root (network namespaces)\n");
        return 1;
    }
    test::CommandResult peers =
        test::runCommand(std::string(VANTRELL_FETCH_PEERS) + " " + peersDir + " 2>&1", 120);
    std::string tftpdHpa = peersDir + "/tftpd-hpa/usr/sbin/in.tftpd";
    std::string atftpd = peersDir + "/atftpd/usr/sbin/atftpd";
    if (peers.exitStatus != 0 || access(tftpdHpa.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "cannot fetch the peer servers:\n%s", peers.output.c_str());
        return 1;
    }
    // The atftp comparison is optional and needs both the fetched server and an installed client.
    // Without either, its series and its ratio are left out, while a missing tftpd-hpa ends the
    // run above.
    bool haveAtftp = access(atftpd.c_str(), X_OK) == 0 &&
                     test::runCommand("command -v atftp >/dev/null").exitStatus == 0;

    test::TempDir work;
    chmod(work.path().c_str(), 0755);
    test::TestStore store;
    const std::string payload = store.add(129, test::kPowerbootSize);
    std::string root = work.file("root");
    mkdir(root.c_str(), 0777);
    // mkdir's mode is cut by the umask, 0777 to 0755 under 022, so the mode is set again here.
    chmod(root.c_str(), 0777);  // atftpd asks for a world-writable directory
    // These are the bytes added to the store that Vantrell serves from, so one payload can check
    // the fetches from all servers.
    test::writeFile(root + "/image", payload);
    chmod((root + "/image").c_str(), 0644);

    std::unique_ptr<NetnsPair> pair = NetnsPair::create();
    if (!pair) {
        std::fprintf(stderr, "cannot make the namespace pair\n");
        return 1;
    }
    // The clients run as root in the client namespace; tftpd-hpa and atftpd then drop to root.
    pid_t hpa =
        pair->spawnInServer({tftpdHpa, "--listen", "--foreground", "--address",
                             std::string(kServer) + ":6969", "--user", "root", "--secure", root},
                            work.file("tftpd-hpa.log"));
    // The servers run side by side on one address, so each has its own port: 6969 for tftpd-hpa,
    // 6970 here and 69 for Vantrell. The -1 tells stopProcess that there is nothing to end.
    pid_t atftp = haveAtftp
                      ? pair->spawnInServer({atftpd, "--daemon", "--no-fork", "--port", "6970",
                                             "--bind-address", kServer, "--user", "root.root",
                                             "--logfile", work.file("atftpd.log"), root},
                                            work.file("atftpd.out"))
                      : -1;

    // A rack of kRack client addresses from 192.168.88.20 up, one router on each.
    std::unique_ptr<BootServerCliThread> vantrell;
    {
        auto entered = pair->enterServer();
        vantrell = startBootServer(test::ipv4("192.168.88.20"), {}, kRack, store.shared());
    }
    // Nothing reports that the spawned servers are listening, so this gives them time to bind
    // before the first request.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<std::string> addresses;
    {
        std::unique_ptr<test::BootpPeer> bootp;
        {
            auto entered = pair->enterClient();
            bootp = std::make_unique<test::BootpPeer>(pair->clientInterface());
        }
        for (int router = 0; router < kRack; ++router) {
            test::BootpRequest request(static_cast<uint8_t>(router + 1));
            request.vendorClass("Powerboot").end();
            bool answered = false;
            // BOOTP runs over UDP, where a request or its reply can be lost, so each router gets
            // up to five tries.
            for (int attempt = 0; attempt < 5 && !answered; ++attempt) {
                bootp->send(request.bytes);
                answered = bootp->awaitReply(0x12345678, 1000).has_value();
            }
            if (!answered) {
                std::fprintf(stderr, "Vantrell did not answer the BOOTP request\n");
                return 1;
            }
            // Worked out from the order of the requests, .20 for the first router to .27 for the
            // eighth, and not read from the reply. The rack fetches rely on the server handing out
            // addresses in that order.
            addresses.push_back("192.168.88." + std::to_string(20 + router));
        }
    }
    // Starts at 1 because the first address has to be on the interface already; the single-client
    // curl fetches use it as their source too.
    for (size_t i = 1; i < addresses.size(); ++i) {
        pair->runInClient("ip addr add " + addresses[i] + "/24 dev " + pair->clientInterface(), 10);
    }

    std::string server = kServer;
    // The port comes with its colon, as ":6969", or empty for the TFTP default of 69. atftpFetch
    // below takes a bare number instead.
    auto curl = [&](const std::string& port, const std::string& from, const std::string& out) {
        return "curl -sS --interface " + from + " --tftp-blksize 1468 -o " + out + " tftp://" +
               server + port + "/image";
    };
    const std::string options = " --option 'blksize 1468' --option 'windowsize 8' ";
    auto atftpFetch = [&](const std::string& port, const std::string& out) {
        return "atftp" + options + "-g -r image -l " + out + " " + server + " " + port;
    };
    // Each series fetches by `clients` clients at once, the n-th from the n-th address for curl
    // (atftp's client has no choice of source address).
    auto make = [&](const std::string& name, int clients, const std::string& curlPort,
                    const std::string& atftpPort) {
        std::vector<std::string> commands;
        std::vector<std::string> outs;
        for (int i = 0; i < clients; ++i) {
            outs.push_back(work.file("fetched" + std::to_string(i)));
            // An empty atftpPort selects curl. The curl port cannot decide this, since it is empty
            // for Vantrell.
            commands.push_back(atftpPort.empty() ? curl(curlPort, addresses[i], outs.back())
                                                 : atftpFetch(atftpPort, outs.back()));
        }
        return Series(name, commands, outs);
    };
    // The order matters: report divides entry 0 by entry 1, and entry 2 by entry 3 once the atftp
    // series are appended.
    std::vector<Series> single = {
        make("vantrell  curl blksize 1468", 1, "", ""),
        make("tftpd-hpa curl blksize 1468", 1, ":6969", ""),
    };
    std::vector<Series> rack = {
        make("vantrell  8 x curl blksize 1468", kRack, "", ""),
        make("tftpd-hpa 8 x curl blksize 1468", kRack, ":6969", ""),
    };
    if (haveAtftp) {
        single.push_back(make("vantrell  atftp blksize 1468 windowsize 8", 1, "", "69"));
        single.push_back(make("atftpd    atftp blksize 1468 windowsize 8", 1, "", "6970"));
        rack.push_back(make("vantrell  8 x atftp blksize 1468 windowsize 8", kRack, "", "69"));
        rack.push_back(make("atftpd    8 x atftp blksize 1468 windowsize 8", kRack, "", "6970"));
    }
    auto measure = [&](std::vector<Series>& group, int rounds) {
        for (int round = 0; round < rounds; ++round) {
            // Each round runs every series once, so a change in the machine's load during the run
            // falls on all servers and not on one.
            for (Series& s : group) {
                Fetch fetch = timedFetch(*pair, s.commands, s.outs, payload);
                if (fetch.seconds >= 0) {
                    s.times.push_back(fetch.seconds);
                }
                s.allIntact = s.allIntact && fetch.intact;
            }
        }
    };
    measure(single, kRounds);
    measure(rack, kRackRounds);
    double rtt = roundTripMs(*pair);

    vantrell->stop();
    stopProcess(*pair, hpa);
    stopProcess(*pair, atftp);

    // A TFTP transfer ends with a block shorter than the block size, empty if the size divides
    // evenly, hence the extra one. 7,871,824 bytes are 5362 full blocks and 408 bytes, so 5363.
    uint32_t blocks = static_cast<uint32_t>(payload.size() / 1468 + 1);
    auto report = [&](const char* title, const std::vector<Series>& group, int rounds) {
        std::printf("%s\n", title);
        for (const Series& s : group) {
            std::printf("%-46s median %.3f s  best %.3f s  runs %zu/%d  bytes %s\n", s.name.c_str(),
                        s.median(), s.best(), s.times.size(), rounds,
                        s.allIntact ? "intact" : "WRONG OR MISSING");
        }
        // Below 1 means Vantrell was faster: 0.9 s against 1.0 s prints 0.900.
        std::printf("ratio vantrell/tftpd-hpa (median): %.3f\n",
                    group[0].median() / group[1].median());
        if (haveAtftp) {
            std::printf("ratio vantrell/atftpd windowsize 8 (median): %.3f\n",
                        group[2].median() / group[3].median());
        }
    };
    std::printf("payload %zu bytes, %u blocks of 1468\n", payload.size(), blocks);
    report("one client, 11 rounds:", single, kRounds);
    report("8 clients at once (time until the last has its image), 5 rounds:", rack, kRackRounds);
    // A failed round-trip measurement is -1 and drops the line. At 0.05 ms, 5363 blocks give a
    // limit of 0.268 s.
    if (rtt > 0) {
        std::printf("round trip %.3f ms: lock-step limit %.3f s (one round trip per block)\n", rtt,
                    rtt * blocks / 1000.0);
    }
    return 0;
}

}  // namespace
}  // namespace vantrell

int main(int argc, char** argv) {
    return vantrell::run(argc > 1 ? argv[1] : VANTRELL_PEERS_DIR);
}
