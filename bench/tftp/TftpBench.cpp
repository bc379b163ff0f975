// A rack netbooted side by side: N clients, each in a namespace of its own with an address of
// its own on one bridge, fetch the same 7,871,824-byte image at once from Vantrell and from
// Debian's tftpd-hpa, atftpd and dnsmasq, all in one run, the servers' order rotated each round.
// Prints, for N = 1, 8, 16, 32 and 64, with curl (blksize 1468) and atftp (windowsize 8), the
// time until the last client has its whole image (every copy's SHA-256 checked), the ratio of
// Vantrell to the best peer, and the CPU time per block of each server; the machine's load
// before and after.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FigureStream.h"
#include "RackNetwork.h"
#include "netboot/BootServer.h"
#include "runtime/Ipv4Text.h"
#include "support/NetbootFixtures.h"
#include "support/NetbootPeers.h"
#include "support/Netns.h"
#include "support/TempDir.h"

namespace vantrell {
namespace {

using bench::RackNetwork;
using Steady = std::chrono::steady_clock;

// The defaults named in this text are set in Options and parseOptions, so a change there needs one
// here too.
constexpr const char* kUsage =
    "Usage: tftp_bench [--peers DIR] [--prefix NAME] [--rounds R] [--clients N,N,...]\n"
    "\n"
    "Fetches one 7,871,824-byte image with N clients at once (each in a network namespace of\n"
    "its own on one bridge, with its own address) from Vantrell, tftpd-hpa, atftpd and\n"
    "dnsmasq, with curl (blksize 1468) and atftp (windowsize 8), and prints the time until the\n"
    "last client has its whole image, the ratio to the best peer and the CPU time per block.\n"
    "Needs root.\n"
    "\n"
    "  --peers DIR      where the peer servers are unpacked when they are not installed\n"
    "                   (default: vantrell-tftp-peers in the temporary directory)\n"
    "  --prefix NAME    the namespaces' names start with NAME (default: vtb<pid>)\n"
    "  --rounds R       rounds per series (default 3); each round rotates the servers\n"
    "  --clients LIST   the numbers of clients (default 1,8,16,32,64)\n";

// The most a --clients entry may ask for; the boot server is started with the same number. Each
// BOOTP request is built from client + 1 as a uint8_t, so a higher limit must still fit that byte.
constexpr int kMaxClients = 64;
// Used to count and print blocks only. The fetch commands spell out 1468 themselves, so all three
// must change together or the CPU time per block is wrong.
constexpr uint32_t kBlockSize = 1468;

struct Options {
    std::string peersDir;
    // The process id keeps two runs at the same time apart, since a rack first deletes every
    // namespace that starts with its prefix.
    std::string prefix = "vtb" + std::to_string(getpid());
    int rounds = 3;
    std::vector<int> clients = {1, 8, 16, 32, 64};
};

// A server under test: its address on the bridge, and the process to take CPU times from (none
// for Vantrell, which runs in this process).
struct Server {
    std::string name;
    std::string address;
    pid_t pid = -1;
};

// The CPU time a process and its reaped children used, in seconds; for this process its own.
double cpuSeconds(pid_t pid) {
    // This clock covers every thread of the process, so what the bench itself does between two
    // readings counts towards Vantrell. The clients are child processes and do not.
    if (pid < 0) {
        timespec now{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
    }
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The program's name stands in parentheses and may itself hold spaces or parentheses, so the
    // fields are counted from the last closing one.
    size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    // Skips the parenthesis and the space after it, so the first word read is field 3.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    // Fields 14 to 17 of the line: utime, stime, cutime, cstime; the state is field 3.
    for (int index = 3; index <= 17 && fields >> field; ++index) {
        if (index >= 14) {
            ticks += std::atof(field.c_str());
        }
    }
    // The kernel counts in ticks: at 100 ticks a second, 250 ticks are 2.5 s, and nothing shorter
    // than 10 ms shows.
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string loadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// Starts a program in the server's namespace; its process id (nsenter execs it in place).
pid_t spawnInNamespace(const std::string& ns, std::vector<std::string> argv,
                       const std::string& logPath) {
    // Only the network namespace changes; the server still sees the host's files, so paths into
    // the work directory hold for it.
    argv.insert(argv.begin(), {"nsenter", "--net=/run/netns/" + ns, "--"});
    pid_t pid = fork();
    if (pid == 0) {
        // The log's own descriptor closes at exec, while the two copies made by dup2 stay open as
        // the server's output.
        int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (log >= 0) {
            dup2(log, STDOUT_FILENO);
            dup2(log, STDERR_FILENO);
        }
        // execvp wants writable, null-terminated pointers. They point into argv, which is this
        // function's own copy and lives until the exec.
        std::vector<char*> args;
        for (std::string& arg : argv) {
            args.push_back(arg.data());
        }
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only when the exec failed. _exit leaves without running the exit handlers or
        // flushing the output buffers copied from the parent.
        _exit(127);
    }
    return pid;
}

void stopProcess(pid_t pid) {
    // The check matters: Vantrell's entry has pid -1, and kill(-1) would signal every process this
    // one may signal. A failed fork gives -1 as well.
    if (pid > 0) {
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
    }
}

// The fetch of one client as a shell command, its copy's SHA-256 written to out.
using FetchCommand = std::string (*)(const std::string& server, const std::string& out);

// The pipeline's exit status is that of sha256sum, so a failed transfer is not seen there. It
// shows as a digest that differs from the expected one.
std::string curlFetch(const std::string& server, const std::string& out) {
    return "curl -sS --max-time 120 --tftp-blksize 1468 -o - tftp://" + server +
           "/image | sha256sum > " + out;
}

// The options are in single quotes because timedFetch puts the whole command between the double
// quotes of sh -c.
std::string atftpFetch(const std::string& server, const std::string& out) {
    return "timeout 120 atftp --option 'blksize 1468' --option 'windowsize 8' -g -r image -l "
           "/dev/stdout " +
           server + " 69 2>/dev/null | sha256sum > " + out;
}

struct Run {
    double seconds = -1;  // -1: a client failed or a copy was wrong
    double cpu = 0;
    int whole = 0;  // copies with the right SHA-256
};

// Runs `clients` fetches at once: each client's shell is started first and waits on a named
// pipe, then all are let go together and timed until the last one ended.
Run timedFetch(const RackNetwork& rack, const test::TempDir& work, int clients, FetchCommand fetch,
               const Server& server, const std::string& expected) {
    std::string all;
    for (int client = 0; client < clients; ++client) {
        std::string go = work.file("go" + std::to_string(client));
        std::string out = work.file("sum" + std::to_string(client));
        // A digest left by an earlier run would otherwise pass for this one's if the client wrote
        // nothing.
        unlink(out.c_str());
        // Each client goes to the background, and the final wait holds the shell until the last
        // one ends. The read blocks on the pipe until a line arrives, so the shells and nsenter
        // have started before the clock does.
        all += rack.inClient(client) + "sh -c \"read g < " + go + "; " +
               fetch(server.address, out) + "\" >/dev/null 2>&1 & ";
    }
    // runCommand returns only when all clients are done, so it needs a thread of its own while
    // this one opens the pipes. Its limit of 300 lies above the 120 s each fetch may take.
    std::thread shell([&] { test::runCommand(all + "wait", 300); });
    // Each client opens its pipe on its own time; the writes below wait for the slow ones.
    std::this_thread::sleep_for(std::chrono::milliseconds(200 + 10 * clients));
    double cpuBefore = cpuSeconds(server.pid);
    Steady::time_point start = Steady::now();
    for (int client = 0; client < clients; ++client) {
        // Opening a pipe for writing blocks until its reader has opened it, so no client misses
        // its line.
        int go = open(work.file("go" + std::to_string(client)).c_str(), O_WRONLY | O_CLOEXEC);
        if (go >= 0) {
            (void)!write(go, "\n", 1);
            close(go);
        }
    }
    shell.join();
    Run run;
    // Taken right after the join, before the digests are read. It includes the clients' hashing,
    // which is the same work for every server.
    double seconds = std::chrono::duration<double>(Steady::now() - start).count();
    // Servers are measured one at a time, so the difference between the two readings belongs to
    // this run.
    run.cpu = cpuSeconds(server.pid) - cpuBefore;
    for (int client = 0; client < clients; ++client) {
        std::string sum = test::readFile(work.file("sum" + std::to_string(client)));
        // sha256sum prints 64 hex digits and then a file name; only the digits are compared. A
        // missing or short digest does not match and counts as a failed copy.
        run.whole += sum.substr(0, 64) == expected;
    }
    run.seconds = run.whole == clients ? seconds : -1;
    return run;
}

// For an even count this is the upper of the two middle values: 1, 2, 3, 4 gives index 2, so 3.
// With no values it gives -1, which the table's code takes as no result.
double median(std::vector<double> values) {
    if (values.empty()) {
        return -1;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Returns false when the program should end with an error. Help returns true at once, with the
// arguments after it left unread.
bool parseOptions(int argc, char** argv, Options& options, bool& help) {
    const char* temp = std::getenv("TMPDIR");
    options.peersDir =
        std::string(temp != nullptr && temp[0] != '\0' ? temp : "/tmp") + "/vantrell-tftp-peers";
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            help = true;
            return true;
        }
        // Every option from here on takes a value, so a last argument without one is refused
        // before its name is looked at.
        if (i + 1 >= argc) {
            std::fprintf(stderr, "tftp_bench: unknown argument or missing value: %s\n%s",
                         arg.c_str(), kUsage);
            return false;
        }
        std::string value = argv[++i];
        if (arg == "--peers") {
            options.peersDir = value;
        } else if (arg == "--prefix") {
            options.prefix = value;
        } else if (arg == "--rounds") {
            // Text that is not a number reads as 0 and so becomes one round.
            options.rounds = std::max(1, std::atoi(value.c_str()));
        } else if (arg == "--clients") {
            options.clients.clear();
            std::istringstream list(value);
            std::string item;
            while (std::getline(list, item, ',')) {
                // An empty entry, as in 8,,16, reads as 0 and is refused like any number out of
                // range.
                int n = std::atoi(item.c_str());
                if (n < 1 || n > kMaxClients) {
                    std::fprintf(stderr, "tftp_bench: clients from 1 to %d\n", kMaxClients);
                    return false;
                }
                options.clients.push_back(n);
            }
        } else {
            std::fprintf(stderr, "tftp_bench: unknown argument: %s\n%s", arg.c_str(), kUsage);
            return false;
        }
    }
    // An empty --clients value leaves no entries. It is refused here because run() takes the
    // largest entry of the list.
    return !options.clients.empty();
}

// The installed server, else the one unpacked into the peers directory. tftpd-hpa's in.tftpd is
// always the unpacked one: where atftpd is installed, /usr/sbin/in.tftpd is atftpd.
std::string peerProgram(const Options& options, const std::string& package,
                        const std::string& program) {
    std::string installed = "/usr/sbin/" + program;
    if (package != "tftpd-hpa" && access(installed.c_str(), X_OK) == 0) {
        return installed;
    }
    // The outcome of the fetch is judged by the file alone: if the program is not there and
    // executable afterwards, the result is empty and run() stops.
    test::runCommand(std::string(VANTRELL_FETCH_PEERS) + " " + options.peersDir + " 2>&1", 180);
    std::string unpacked = options.peersDir + "/" + package + "/usr/sbin/" + program;
    return access(unpacked.c_str(), X_OK) == 0 ? unpacked : std::string();
}

int run(const Options& options) {
    FILE* out = bench::figureStream();
    if (geteuid() != 0) {
        std::fprintf(stderr, "tftp_bench needs root (network namespaces)\n");
        return 1;
    }
    std::string hpa = peerProgram(options, "tftpd-hpa", "in.tftpd");
    std::string atftpd = peerProgram(options, "atftpd", "atftpd");
    std::string dnsmasq = peerProgram(options, "dnsmasq-base", "dnsmasq");
    if (hpa.empty() || atftpd.empty() || dnsmasq.empty() ||
        test::runCommand("command -v curl && command -v atftp && command -v nsenter").exitStatus !=
            0) {
        std::fprintf(stderr, "tftp_bench needs in.tftpd, atftpd, dnsmasq, curl, atftp, nsenter\n");
        return 1;
    }
    // Read before the rack and the servers exist, so their work does not show in it.
    std::string loadBefore = loadAverage();
    // The rack is built once for the largest series; a smaller one uses its first clients.
    int most = *std::max_element(options.clients.begin(), options.clients.end());

    test::TempDir work;
    chmod(work.path().c_str(), 0755);
    test::TestStore store;
    // The same bytes go into the store given to Vantrell and into the file the peers serve, so one
    // digest checks them all.
    const std::string payload = store.add(129, test::kPowerbootSize);
    std::string root = work.file("root");
    mkdir(root.c_str(), 0777);
    chmod(root.c_str(), 0777);  // atftpd asks for a world-writable directory
    test::writeFile(root + "/image", payload);
    chmod((root + "/image").c_str(), 0644);
    std::string expected = test::runCommand("sha256sum " + root + "/image").output.substr(0, 64);
    // The pipes must exist before the first fetch: the clients only read from them and timedFetch
    // opens them without creating. They are reused in every run.
    for (int client = 0; client < most; ++client) {
        mkfifo(work.file("go" + std::to_string(client)).c_str(), 0600);
    }

    // Vantrell's address first, alone: the boot server binds to the bridge's address it finds.
    RackNetwork rack(options.prefix, most, {"192.168.88.10"});
    if (!rack.error().empty()) {
        std::fprintf(stderr, "cannot make the namespaces: %s\n", rack.error().c_str());
        return 1;
    }
    // Declared outside the block so that the server outlives it. The namespace is entered only
    // while the server starts; a thread started there inherits it, and a socket stays in the
    // namespace it was made in.
    std::unique_ptr<BootServerCliThread> vantrell;
    {
        test::NetnsPair::Entered entered(rack.serverNamespace());
        vantrell = startBootServer(test::ipv4("192.168.88.100"), {},
                                   static_cast<uint32_t>(kMaxClients), store.shared());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (int client = 0; client < most; ++client) {
        std::optional<std::vector<uint8_t>> reply;
        {
            test::NetnsPair::Entered entered(rack.clientNamespace(client));
            test::BootpPeer bootp(RackNetwork::clientInterface());
            test::BootpRequest request(static_cast<uint8_t>(client + 1));
            request.vendorClass("Powerboot").end();
            // Up to five tries, since a request can be lost while the server or the bridge port is
            // still coming up.
            for (int attempt = 0; attempt < 5 && !reply; ++attempt) {
                bootp.send(request.bytes);
                reply = bootp.awaitReply(0x12345678, 1000);
            }
        }
        if (!reply) {
            std::fprintf(stderr, "Vantrell did not answer client %d's BOOTP request\n", client);
            return 1;
        }
        uint32_t given = 0;
        // Bytes 16 to 19 of a BOOTP reply hold the address given to the client, in network byte
        // order; memcpy keeps that order.
        std::memcpy(&given, reply->data() + 16, 4);
        if (!rack.addClientAddress(client, dottedQuad(given))) {
            std::fprintf(stderr, "%s\n", rack.error().c_str());
            return 1;
        }
    }
    // The peers all listen on port 69 beside Vantrell, so each gets an address of its own to bind
    // to.
    test::runCommand("ip -n " + rack.serverNamespace() +
                     " addr add 192.168.88.11/24 dev br0 && ip -n " + rack.serverNamespace() +
                     " addr add 192.168.88.12/24 dev br0 && ip -n " + rack.serverNamespace() +
                     " addr add 192.168.88.13/24 dev br0");
    // Vantrell must stay first: the table takes index 0 as ours and looks for the best peer from
    // index 1 on. The peers start while this list is built.
    std::vector<Server> servers = {
        {"vantrell", "192.168.88.10", -1},
        {"tftpd-hpa", "192.168.88.11",
         spawnInNamespace(rack.serverNamespace(),
                          {hpa, "--listen", "--foreground", "--address", "192.168.88.11:69",
                           "--user", "root", "--secure", root},
                          work.file("tftpd-hpa.log"))},
        {"atftpd", "192.168.88.12",
         spawnInNamespace(rack.serverNamespace(),
                          {atftpd, "--daemon", "--no-fork", "--port", "69", "--bind-address",
                           "192.168.88.12", "--user", "root.root", "--maxthread", "512",
                           "--logfile", work.file("atftpd.log"), root},
                          work.file("atftpd.out"))},
        {"dnsmasq", "192.168.88.13",
         spawnInNamespace(rack.serverNamespace(),
                          {dnsmasq, "--keep-in-foreground", "--conf-file=/dev/null", "--port=0",
                           "--enable-tftp", "--tftp-root=" + root, "--tftp-max=512",
                           "--listen-address=192.168.88.13", "--bind-interfaces", "--user=root",
                           "--pid-file=", "--log-facility=" + work.file("dnsmasq.log")},
                          work.file("dnsmasq.out"))},
    };
    // Gives the peers time to bind before the first fetch, which would otherwise count as failed.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    struct Tool {
        const char* name;
        FetchCommand fetch;
    };
    const Tool tools[] = {{"curl blksize 1468", curlFetch},
                          {"atftp blksize 1468 windowsize 8", atftpFetch}};
    // A TFTP transfer ends with a block shorter than the block size, an empty one if need be,
    // hence the 1 added in every case. Here 7,871,824 / 1468 is 5362 with 408 bytes left, so 5363
    // blocks.
    const uint64_t blocks = test::kPowerbootSize / kBlockSize + 1;
    std::fprintf(out, "payload %zu bytes, %llu blocks of %u; %d rounds, servers rotated\n",
                 payload.size(), static_cast<unsigned long long>(blocks), kBlockSize,
                 options.rounds);
    std::fprintf(out, "load before: %s\n", loadBefore.c_str());
    for (const Tool& tool : tools) {
        std::fprintf(out, "\n%s: seconds until the last of N clients has its image (median)\n",
                     tool.name);
        std::fprintf(out, "%4s", "N");
        for (const Server& server : servers) {
            std::fprintf(out, " %10s", server.name.c_str());
        }
        std::fprintf(out, "  %-9s %6s  CPU us/block:", "best peer", "ratio");
        for (const Server& server : servers) {
            std::fprintf(out, " %s", server.name.c_str());
        }
        std::fprintf(out, "\n");
        for (int clients : options.clients) {
            std::vector<std::vector<double>> times(servers.size());
            std::vector<double> cpu(servers.size(), 0);
            std::vector<int> failed(servers.size(), 0);
            for (int round = 0; round < options.rounds; ++round) {
                for (size_t k = 0; k < servers.size(); ++k) {
                    // With four servers, round 0 runs 0, 1, 2, 3 and round 1 runs 1, 2, 3, 0, so a
                    // slow drift of the machine does not always hit the same server.
                    size_t s = (k + static_cast<size_t>(round)) % servers.size();
                    Run result = timedFetch(rack, work, clients, tool.fetch, servers[s], expected);
                    if (result.seconds < 0) {
                        ++failed[s];
                    } else {
                        times[s].push_back(result.seconds);
                    }
                    // Added for failed runs too, because the divisor below counts every round.
                    cpu[s] += result.cpu;
                }
            }
            std::fprintf(out, "%4d", clients);
            size_t best = 0;
            double bestTime = -1;
            for (size_t s = 0; s < servers.size(); ++s) {
                double m = median(times[s]);
                if (failed[s] > 0) {
                    // Takes the same ten columns as a plain time while the failures have one
                    // digit. If every run failed, the time shown is -1.000.
                    std::fprintf(out, " %6.3f(%df)", m, failed[s]);
                } else {
                    std::fprintf(out, " %10.3f", m);
                }
                // Skips Vantrell and any peer without a whole run, whose median is -1.
                if (s > 0 && m > 0 && (bestTime < 0 || m < bestTime)) {
                    best = s;
                    bestTime = m;
                }
            }
            double ours = median(times[0]);
            // Above 1 means Vantrell was slower: 1.2 s against 0.8 s gives 1.50. A dash and -1.00
            // stand for no peer to compare with, and -1.00 alone for no good run of Vantrell.
            std::fprintf(out, "  %-9s %6.2f ", best == 0 ? "-" : servers[best].name.c_str(),
                         bestTime > 0 && ours > 0 ? ours / bestTime : -1.0);
            // For 8 clients and 3 rounds this is 5363 * 8 * 3 = 128,712 blocks, so 2 s of CPU time
            // print as 15.5 us per block.
            double served = static_cast<double>(blocks) * clients * options.rounds;
            for (size_t s = 0; s < servers.size(); ++s) {
                // A server whose exited children were never waited for shows none.
                if (cpu[s] > 0) {
                    std::fprintf(out, " %.1f", cpu[s] * 1e6 / served);
                } else {
                    std::fprintf(out, " n/a");
                }
            }
            std::fprintf(out, "\n");
        }
    }
    std::fprintf(out, "\nload after: %s\n", loadAverage().c_str());
    std::fprintf(out,
                 "(f: runs where a client failed or a copy was wrong, left out of the "
                 "median; the peers' CPU is counted in clock ticks, with the children they "
                 "reaped; n/a: none counted)\n");
    vantrell->stop();
    // The peers are stopped nowhere else, so a return added after their start would leave them
    // running. They end before the rack is destroyed, as a network namespace lives on while a
    // process is in it.
    for (const Server& server : servers) {
        stopProcess(server.pid);
    }
    return 0;
}

}  // namespace
}  // namespace vantrell

int main(int argc, char** argv) {
    vantrell::Options options;
    bool help = false;
    if (!vantrell::parseOptions(argc, argv, options, help)) {
        return 2;
    }
    // Answered before run(), so help needs neither root nor the peer servers.
    if (help) {
        std::fputs(vantrell::kUsage, stdout);
        return 0;
    }
    return vantrell::run(options);
}
