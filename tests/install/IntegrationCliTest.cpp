// vantrell-cli install in the server namespace against the router simulator in the client one.

#include <arpa/inet.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "IntegrationFixture.h"
#include "support/NetbootPeers.h"
#include "support/PackageFileWriter.h"
#include "support/WaitUntil.h"

namespace vantrell::test {
namespace {

using Json = nlohmann::json;

const uint32_t v648 = 0x06306600;
const uint32_t v71 = 0x07016600;
const uint32_t v715 = 0x070f6600;

// The most resident memory the command may hold under a flood of made-up routers. The address
// sanitizer's shadow and red zones multiply every block (the plain build holds about 15 MiB under
// the flood, the sanitizer build about 65), so there the bound is on what the flood adds to the
// command's resident set before it.
constexpr long kFloodRssLimitKb = 64 * 1024;
#ifdef __SANITIZE_ADDRESS__
constexpr bool kBoundTheFloodsGrowth = true;
#else
constexpr bool kBoundTheFloodsGrowth = false;
#endif

long residentKb(pid_t pid) {
    std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("VmRSS:");
    return at == std::string::npos ? 0 : std::strtol(status.c_str() + at + 6, nullptr, 10);
}

std::string quoted(const std::string& text) {
    std::string result = "'";
    for (char c : text) {
        result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return result + "'";
}

class IntegrationCliTest : public IntegrationFixture {
protected:
    void SetUp() override {
        IntegrationFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        write(PackageFileWriter().packagePart("system", v715).architecture("arm64"), 100000,
              "system-7.15.npk");
        write(PackageFileWriter()
                  .packagePart("dhcp", v715)
                  .architecture("arm64")
                  .dependencies({{"system", v71, 0}}),
              5000, "dhcp-7.15.npk");
        write(PackageFileWriter().packagePart("system", v648).architecture("arm64"), 10,
              "system-6.48.npk");
        write(PackageFileWriter().packagePart("x86", v715).architecture("i386"), 10, "x86.npk");
    }

    void write(PackageFileWriter writer, size_t payload, const std::string& name) {
        writer.raw(randomBytes(payload, static_cast<uint32_t>(name.size())));
        writer.writeTo(packageDir.file(name));
        files[name] = readFile(packageDir.file(name));
    }

    // Runs vantrell-cli install in the server namespace; standard output in the result,
    // standard error in `errors`.
    CommandResult install(const std::vector<std::string>& args, int timeoutSeconds = 40) {
        std::string command = std::string(VANTRELL_CLI) + " install " + quoted(packageDir.path());
        for (const std::string& arg : args) {
            command += " " + quoted(arg);
        }
        command += " --client-address 192.168.88.20 2>" + quoted(dir.file("cli.err"));
        CommandResult result = pair->runInServer(command, timeoutSeconds);
        errors = readFile(dir.file("cli.err"));
        return result;
    }

    std::map<std::string, std::string> files;
    std::string errors;
};

std::vector<std::string> fileNames(const Json& router) {
    std::vector<std::string> names;
    for (const Json& file : router["files"]) {
        names.push_back(file["name"]);
    }
    return names;
}

TEST_F(IntegrationCliTest, InstallsEveryRouterInDependencyOrderAndReboots) {
    startSimulator({"--count", "2"});
    CommandResult cli = install({"dhcp-7.15.npk", "--address", "192.168.88.2/24", "--gateway",
                                 "192.168.88.1", "--baud", "9600", "--count", "2"});
    EXPECT_EQ(cli.exitStatus, 0) << cli.output << errors;
    Json routers = summary()["routers"];
    ASSERT_EQ(routers.size(), 2u);
    for (const Json& router : routers) {
        std::string mac = router["mac"];
        SCOPED_TRACE(mac);
        EXPECT_EQ(router["outcome"], "rebooted");
        // The click on dhcp selected its dependency; the dependency goes first.
        EXPECT_EQ(fileNames(router),
                  (std::vector<std::string>{"system-7.15.npk", "dhcp-7.15.npk", "autorun.scr"}));
        for (const Json& file : router["files"]) {
            if (file["name"] != "autorun.scr") {
                EXPECT_TRUE(readFile(file["savedAs"]) == files[file["name"]]);
            } else {
                EXPECT_NE(readFile(file["savedAs"]).find("mac-address=\"" + mac + "\""),
                          std::string::npos);
            }
        }
        EXPECT_NE(cli.output.find(mac + " " + router["label"].get<std::string>() +
                                  ": Installation finished successfully 100%\n"),
                  std::string::npos)
            << cli.output;
    }
}

TEST_F(IntegrationCliTest, RefusedRouterIsLeftAloneWithTheCommandsText) {
    struct Case {
        std::vector<std::string> simulator;
        std::vector<std::string> files;
        std::string text;
    };
    const Case cases[] = {
        {{"--installer-version", "6.49", "--min-version", "7.1"},
         {"dhcp-7.15.npk"},
         "vantrell version 6.49 is too old\nboard supports versions from 7.1"},
        {{"--min-version", "7.1"}, {"system-6.48.npk"}, "board supports versions from 7.1"},
        // A package of another architecture is not in the router's list: nothing selected.
        {{}, {"x86.npk"}, "No packages selected"},
        // The older system deselects the one dhcp needs, and dhcp with it: not what was asked.
        {{"--min-version", "6.1"},
         {"dhcp-7.15.npk", "system-6.48.npk"},
         "'dhcp-7.15.npk' was deselected by a later click"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> simulator = c.simulator;
        simulator.insert(simulator.end(), {"--max-seconds", "2"});
        startSimulator(simulator);
        std::vector<std::string> args = c.files;
        args.insert(args.end(), {"--count", "1"});
        CommandResult cli = install(args);
        EXPECT_EQ(cli.exitStatus, 3) << cli.output;
        EXPECT_NE(errors.find("02:52:53:00:00:01 router-1: " + c.text + "\n"), std::string::npos)
            << errors;
        Json router = summary()["routers"][0];
        EXPECT_FALSE(router["offered"].get<bool>());
    }
}

TEST_F(IntegrationCliTest, ProtectedRouterAppliesDefaultConfigAndJsonLinesFollowIt) {
    // Two routers announce; only the second is chosen.
    startSimulator({"--count", "2", "--branding", "protected", "--max-seconds", "4"});
    // The boot server runs beside the installer service.
    CommandResult cli = install({"system-7.15.npk", "--json", "--mac", "02:52:53:00:00:02",
                                 "--baud", "115200", "--count", "1", "--netboot"});
    EXPECT_EQ(cli.exitStatus, 0) << errors;
    EXPECT_NE(errors.find("name=PXE Booter"), std::string::npos) << errors;
    Json routers = summary()["routers"];
    ASSERT_EQ(routers.size(), 2u);
    EXPECT_FALSE(routers[0]["offered"].get<bool>());
    // No configuration script for a protected router, whatever else was chosen.
    EXPECT_EQ(fileNames(routers[1]), std::vector<std::string>{"system-7.15.npk"});

    std::vector<std::string> statuses;
    size_t start = 0;
    for (size_t end = cli.output.find('\n'); end != std::string::npos;
         start = end + 1, end = cli.output.find('\n', start)) {
        Json line = Json::parse(cli.output.substr(start, end - start));
        EXPECT_EQ(line["mac"], "02:52:53:00:00:02");
        statuses.push_back(line["status"]);
        if (line["status"] == "OK") {
            EXPECT_EQ(line["statusText"], "Installation finished successfully");
            EXPECT_EQ(line["percent"], 100);
        }
    }
    ASSERT_GE(statuses.size(), 3u);
    EXPECT_EQ(statuses.front(), "Ready");
    EXPECT_EQ(statuses[1], "Installing");
    EXPECT_EQ(statuses.back(), "OK");
}

TEST_F(IntegrationCliTest, ConfigurationChoicesReachTheOfferAndTheScript) {
    writeFile(dir.file("operator.scr"), "/system identity set name=lab\n");
    const std::string generated =
        "\n:local eth [/interface ethernet get [/interface ethernet find "
        "mac-address=\"02:52:53:00:00:01\"] name]\n/interface enable $eth\n/ip address add "
        "address=10.1.2.3/16 interface=$eth\n";
    struct Case {
        std::vector<std::string> options;
        Json flags;
        std::string script;
    };
    const Case cases[] = {
        {{"--remove-branding", "--script", dir.file("operator.scr")},
         Json::array({"removeBranding"}),
         "/system identity set name=lab\n" + generated},
        // Keeping the old configuration sends an empty script, whatever else was chosen.
        {{"--keep-config", "--script", dir.file("operator.scr")}, Json::array({"keep"}), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options[0]);
        startSimulator({"--branding", "yes"});
        std::vector<std::string> args{"system-7.15.npk", "--address", "10.1.2.3/16", "--count",
                                      "1"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        CommandResult cli = install(args);
        EXPECT_EQ(cli.exitStatus, 0) << errors;
        Json router = summary()["routers"][0];
        EXPECT_EQ(router["offerFlags"], c.flags);
        ASSERT_EQ(fileNames(router), (std::vector<std::string>{"system-7.15.npk", "autorun.scr"}));
        EXPECT_EQ(readFile(router["files"][1]["savedAs"]), c.script);
    }
}

TEST_F(IntegrationCliTest, NoRebootLeavesTheRouterWaitingUntilItFallsSilent) {
    // The router gives up waiting for the reboot command at once; 3 s of silence later the
    // install ends as done.
    startSimulator({"--give-up-ms", "300"});
    CommandResult cli = install({"system-7.15.npk", "--no-reboot", "--count", "1"});
    EXPECT_EQ(cli.exitStatus, 0) << errors;
    Json router = summary()["routers"][0];
    EXPECT_EQ(router["outcome"], "gave up: no answer");
    EXPECT_EQ(router["term"], "");
    EXPECT_EQ(cli.output.find("Sending reboot command..."), std::string::npos) << cli.output;
    EXPECT_NE(cli.output.find("router-1: Done 100%\n"), std::string::npos) << cli.output;
    EXPECT_NE(cli.output.find("router-1: Installation finished successfully 100%\n"),
              std::string::npos)
        << cli.output;
}

TEST_F(IntegrationCliTest, FailedInstallExitsThree) {
    startSimulator({"--wrong-keyword", "strt"});
    CommandResult cli = install({"system-7.15.npk", "--count", "1"});
    EXPECT_EQ(cli.exitStatus, 3);
    EXPECT_NE(cli.output.find("router-1: Installation failed: bad router response 0%\n"),
              std::string::npos)
        << cli.output;
}

TEST_F(IntegrationCliTest, LossNeverEndsOkWithTheRouterNotRebooted) {
    // OK only with the router rebooted; a failure exits non-zero. The router resends slowly,
    // so the command's reboot request comes before the router asks again for a lost datagram.
    write(PackageFileWriter().packagePart("tiny", v715).architecture("arm64"), 3000,
          "tiny-7.15.npk");
    const std::vector<std::vector<std::string>> cases = {
        {"--lose-first", "files-end"},
        {"--lose-first", "wtrm"},
        {"--lose-first", "term"},
        {"--loss-in", "0.1", "--loss-out", "0.1", "--seed", "1"},
        {"--loss-in", "0.3", "--loss-out", "0.3", "--seed", "1"},
        {"--loss-in", "0.3", "--loss-out", "0.3", "--seed", "2"},
    };
    for (const std::vector<std::string>& loss : cases) {
        std::vector<std::string> simulator = {"--resend-ms", "150",           "--give-up-ms",
                                              "3000",        "--max-seconds", "15"};
        simulator.insert(simulator.end(), loss.begin(), loss.end());
        SCOPED_TRACE(loss[0] + " " + loss[1]);
        startSimulator(simulator);
        CommandResult cli = install({"tiny-7.15.npk", "--count", "1"});
        Json router = summary()["routers"][0];
        bool ok = cli.output.find("router-1: Installation finished successfully 100%\n") !=
                  std::string::npos;
        if (router["outcome"] == "rebooted") {
            EXPECT_EQ(cli.exitStatus, 0) << cli.output << errors;
            EXPECT_TRUE(ok) << cli.output;
        } else {
            EXPECT_EQ(cli.exitStatus, 3) << router.dump() << "\n" << cli.output;
            EXPECT_FALSE(ok) << cli.output;
            EXPECT_NE(cli.output.find("router-1: Installation failed: "), std::string::npos)
                << cli.output;
        }
        // A single loss at the end must get through.
        if (loss[0] == "--lose-first") {
            EXPECT_EQ(router["lostOnPurpose"], 1);
            EXPECT_EQ(router["outcome"], "rebooted") << cli.output;
        }
    }
}

TEST_F(IntegrationCliTest, RouterThatRestartsItsInstallFailsAndCounts) {
    // The agent starts over in the middle of the transfer and announces itself again.
    startSimulator({"--restart-at", "retr:2", "--max-seconds", "12"});
    CommandResult cli = install({"system-7.15.npk", "--count", "1"});
    EXPECT_EQ(cli.exitStatus, 3) << cli.output << errors;
    EXPECT_NE(cli.output.find("router-1: Installation failed: router restarted the installation"
                              " 0%\n"),
              std::string::npos)
        << cli.output;
    EXPECT_EQ(summary()["routers"][0]["restarts"], 1);
}

TEST_F(IntegrationCliTest, AKilledCommandLeavesNoScriptBehind) {
    // The router takes its time preparing the disk, so the install is alive when the command
    // is killed.
    startSimulator({"--prepare-ms", "30000", "--max-seconds", "5"});
    std::string tmp = dir.file("tmp");
    mkdir(tmp.c_str(), 0700);
    // The port lock goes to the runtime directory, where it belongs; it holds no secret.
    std::string runtime = dir.file("run");
    mkdir(runtime.c_str(), 0700);
    std::string log = dir.file("killed.log");
    pid_t cli =
        pair->spawnInServer({"env", "TMPDIR=" + tmp, "XDG_RUNTIME_DIR=" + runtime, VANTRELL_CLI,
                             "install", packageDir.path(), "system-7.15.npk", "--address",
                             "10.1.2.3/16", "--client-address", "192.168.88.20"},
                            log);
    waitUntil([&] { return readFile(log).find("Formatting harddrive...") != std::string::npos; },
              20000);
    ASSERT_NE(readFile(log).find("Formatting harddrive..."), std::string::npos) << readFile(log);
    kill(cli, SIGKILL);
    pair->waitSpawned(cli, 5000);
    EXPECT_TRUE(std::filesystem::is_empty(tmp));
}

TEST_F(IntegrationCliTest, APackageThatBecomesANamedPipeFailsItsInstallAndNothingElse) {
    // The package the router asks for after the first is swapped for a named pipe no one
    // writes to while the router prepares its disk.
    startSimulator({"--prepare-ms", "2000", "--give-up-ms", "3000", "--max-seconds", "20"});
    std::string log = dir.file("pipe.log");
    pid_t cli =
        pair->spawnInServer({VANTRELL_CLI, "install", packageDir.path(), "system-7.15.npk",
                             "dhcp-7.15.npk", "--count", "1", "--client-address", "192.168.88.20"},
                            log);
    waitUntil([&] { return readFile(log).find("Formatting harddrive...") != std::string::npos; },
              20000);
    std::string dhcp = packageDir.file("dhcp-7.15.npk");
    ASSERT_EQ(unlink(dhcp.c_str()), 0);
    ASSERT_EQ(mkfifo(dhcp.c_str(), 0644), 0);
    EXPECT_EQ(pair->waitSpawned(cli, 30000), 3) << readFile(log);
    EXPECT_NE(readFile(log).find("router-1: Installation failed: Could not open package file " +
                                 dhcp + " 0%\n"),
              std::string::npos)
        << readFile(log);
}

TEST_F(IntegrationCliTest, APackageGoneOnceTheCommandRunsRefusesTheRouterInsteadOfLeavingItOut) {
    // The command has checked its files; then one of them goes before any router announces
    // itself. A router must not end OK without it. A file for another architecture is left out
    // as before.
    std::string log = dir.file("gone.log");
    pid_t cli = pair->spawnInServer(
        {VANTRELL_CLI, "install", packageDir.path(), "system-7.15.npk", "dhcp-7.15.npk", "x86.npk",
         "--count", "1", "--client-address", "192.168.88.20"},
        log);
    waitUntil([&] { return readFile(log).find("start thread") != std::string::npos; }, 20000);
    std::string dhcp = packageDir.file("dhcp-7.15.npk");
    ASSERT_EQ(unlink(dhcp.c_str()), 0);
    startSimulator({"--max-seconds", "5"});
    EXPECT_EQ(pair->waitSpawned(cli, 30000), 3) << readFile(log);
    EXPECT_EQ(readFile(log).find("Installation finished successfully"), std::string::npos)
        << readFile(log);
    EXPECT_NE(readFile(log).find("router-1: 'dhcp-7.15.npk' is not a package of " +
                                 packageDir.path() + "\n"),
              std::string::npos)
        << readFile(log);
    EXPECT_EQ(summary()["routers"][0]["offered"], false);
}

TEST_F(IntegrationCliTest, AScriptThatIsNoRegularFileIsRefusedBeforeAnyRouter) {
    // A pipe can be read once: every router after the first would get an empty script, and a
    // named pipe without a writer would hold the command in its open.
    std::string fifo = dir.file("script.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    startSimulator({"--max-seconds", "5"});
    CommandResult cli = install({"system-7.15.npk", "--count", "1", "--script", fifo});
    EXPECT_EQ(cli.exitStatus, 2) << cli.output << errors;
    EXPECT_NE(errors.find("'" + fifo + "' is not a regular file"), std::string::npos) << errors;
    EXPECT_EQ(cli.output.find("Sending offer..."), std::string::npos) << cli.output;
}

TEST_F(IntegrationCliTest, ASignalPrintsEveryUnfinishedInstallAndExitsFour) {
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        // The router prepares its disk for long: its install is unfinished at the signal.
        startSimulator({"--prepare-ms", "30000", "--max-seconds", "6"});
        std::string log = dir.file("stopped-" + std::to_string(signal) + ".log");
        pid_t cli = pair->spawnInServer({VANTRELL_CLI, "install", packageDir.path(),
                                         "system-7.15.npk", "--client-address", "192.168.88.20"},
                                        log);
        waitUntil(
            [&] { return readFile(log).find("Formatting harddrive...") != std::string::npos; },
            20000);
        kill(cli, signal);
        EXPECT_EQ(pair->waitSpawned(cli, 10000), 4) << readFile(log);
        EXPECT_NE(readFile(log).find("02:52:53:00:00:01 router-1: Stopped: Formatting "
                                     "harddrive... 0%\n"),
                  std::string::npos)
            << readFile(log);
        summary();
    }
}

TEST_F(IntegrationCliTest, AStopIsRecordedWithTheLastStatusAndARebootUnderWayIsAwaited) {
    struct Case {
        const char* what;
        std::vector<std::string> simulator;
        const char* signalAt;  // the status line after which the signal comes
        int exitStatus;
        const char* status;
        const char* statusText;
    };
    const Case cases[] = {
        // The router prepares its disk for long: its install is cut off.
        {"preparing",
         {"--prepare-ms", "30000", "--max-seconds", "6"},
         "Formatting harddrive...",
         4,
         "Installing",
         "Stopped: Formatting harddrive..."},
        // The router has been sent the reboot command: it reboots and falls silent.
        {"rebooting",
         {},
         "Sending reboot command...",
         0,
         "OK",
         "Installation finished successfully"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string record = dir.file(std::string(c.what) + ".jsonl");
        startSimulator(c.simulator);
        std::string log = dir.file(std::string(c.what) + ".log");
        pid_t cli =
            pair->spawnInServer({VANTRELL_CLI, "install", packageDir.path(), "system-7.15.npk",
                                 "--client-address", "192.168.88.20", "--record", record},
                                log);
        ASSERT_TRUE(
            waitUntil([&] { return readFile(log).find(c.signalAt) != std::string::npos; }, 20000))
            << readFile(log);
        kill(cli, SIGTERM);
        EXPECT_EQ(pair->waitSpawned(cli, 10000), c.exitStatus) << readFile(log);
        EXPECT_NE(readFile(log).find(std::string("02:52:53:00:00:01 router-1: ") + c.statusText),
                  std::string::npos)
            << readFile(log);
        std::string text = readFile(record);
        ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
        Json line = Json::parse(text);
        EXPECT_EQ(line["status"], c.status);
        EXPECT_EQ(line["statusText"], c.statusText);
        struct stat info {};
        ASSERT_EQ(stat(record.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        summary();
    }
}

TEST_F(IntegrationCliTest, ARecordInADirectoryThatDoesNotExistIsRefused) {
    const std::string record = dir.file("no/such/dir/installs.jsonl");
    CommandResult cli = install({"system-7.15.npk", "--count", "1", "--record", record}, 10);
    EXPECT_EQ(cli.exitStatus, 2) << cli.output << errors;
    EXPECT_NE(errors.find("vantrell-cli install: cannot write the install record " + record +
                          ": directory does not exist"),
              std::string::npos)
        << errors;
    EXPECT_FALSE(std::filesystem::exists(dir.file("no")));
}

TEST_F(IntegrationCliTest, MaxRoutersInstallsOneAtATimeAndEveryOneEndsOk) {
    startSimulator({"--count", "2", "--prepare-ms", "500"});
    CommandResult cli = install({"system-7.15.npk", "--max-routers", "1", "--count", "2"});
    EXPECT_EQ(cli.exitStatus, 0) << cli.output << errors;
    Json routers = summary()["routers"];
    ASSERT_EQ(routers.size(), 2u);
    for (const Json& router : routers) {
        EXPECT_EQ(router["outcome"], "rebooted");
    }
    // The second install starts only once the first has ended.
    size_t firstDone = cli.output.find(": Installation finished successfully");
    size_t secondOffer =
        cli.output.find("Sending offer...", cli.output.find("Sending offer...") + 1);
    EXPECT_NE(firstDone, std::string::npos) << cli.output;
    EXPECT_GT(secondOffer, firstDone) << cli.output;
}

TEST_F(IntegrationCliTest, CountStartsNoMoreInstallsThanItWaitsFor) {
    // Three routers announce themselves together; the command waits for one. Only that one is
    // offered an install: the others are not left half installed when the command exits.
    startSimulator({"--count", "3", "--max-seconds", "12"});
    CommandResult cli = install({"system-7.15.npk", "--count", "1"});
    EXPECT_EQ(cli.exitStatus, 0) << cli.output << errors;
    size_t firstOffer = cli.output.find("Sending offer...");
    EXPECT_NE(firstOffer, std::string::npos) << cli.output;
    EXPECT_EQ(cli.output.find("Sending offer...", firstOffer + 1), std::string::npos) << cli.output;
    int offered = 0;
    Json routers = summary()["routers"];
    for (const Json& router : routers) {
        offered += router["offered"].get<bool>() ? 1 : 0;
    }
    EXPECT_EQ(offered, 1);
}

TEST_F(IntegrationCliTest, ARoutersLabelReachesTheTerminalWithoutItsControlBytes) {
    // Any host can announce itself with a label that holds terminal control sequences (here:
    // clear the screen, set the window title). The status lines and the record's table show
    // them as "?"; the record keeps the label as it came.
    startSimulator({"--label", "r\x1b[2J\x1b]0;x\x07\x7f{n}"});
    const std::string record = dir.file("installs.jsonl");
    CommandResult cli = install({"system-7.15.npk", "--count", "1", "--record", record});
    EXPECT_EQ(cli.exitStatus, 0) << cli.output << errors;
    EXPECT_NE(cli.output.find("02:52:53:00:00:01 r?[2J?]0;x??1: Installation finished"),
              std::string::npos)
        << cli.output;
    CommandResult table = runCommand(std::string(VANTRELL_CLI) + " record " + quoted(record));
    EXPECT_NE(table.output.find(" r?[2J?]0;x??1 "), std::string::npos) << table.output;
    for (const std::string& text : {cli.output, table.output}) {
        EXPECT_EQ(text.find_first_of("\x1b\x07\x7f"), std::string::npos);
    }
    EXPECT_NE(readFile(record).find("r\\u001b[2J"), std::string::npos) << readFile(record);
}

// A flood of made-up routers: 20,000 addresses announcing themselves every second for 10 s.
// The command stays small (resident memory, open files), and a real router that announces
// itself afterwards is installed.
TEST_F(IntegrationCliTest, AFloodOfMadeUpRoutersStaysBoundedAndARealRouterInstallsAfter) {
    std::string log = dir.file("flood-cli.log");
    // The address sanitizer keeps freed blocks in a quarantine of 256 MiB; kept small, the
    // resident set is what the program holds (and the sanitizer's shadow of it).
    pid_t cli =
        pair->spawnInServer({"env", "ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=4",
                             VANTRELL_CLI, "install", packageDir.path(), "system-7.15.npk",
                             "--address", "10.1.2.3/16", "--client-address", "192.168.88.20"},
                            log);
    auto waitFor = [&](const std::string& text, int seconds) {
        return waitUntil([&] { return readFile(log).find(text) != std::string::npos; },
                         seconds * 1000);
    };
    ASSERT_TRUE(waitFor("my-addr: ", 10)) << readFile(log);

    long beforeRssKb = residentKb(cli);
    pid_t flood =
        pair->spawnInClient({simulatorPath(), "--interface", pair->clientInterface(), "--flood",
                             "20000", "--mac", "02:46:00:00:00:00", "--max-seconds", "10"},
                            dir.file("flood.log"));
    long maxRssKb = 0;
    size_t maxFds = 0;
    size_t maxMemoryFiles = 0;
    auto sample = [&] {
        maxRssKb = std::max(maxRssKb, residentKb(cli));
        size_t fds = 0;
        size_t memoryFiles = 0;
        std::error_code error;
        for (const auto& entry :
             std::filesystem::directory_iterator("/proc/" + std::to_string(cli) + "/fd", error)) {
            ++fds;
            std::string target = std::filesystem::read_symlink(entry.path(), error).string();
            memoryFiles += target.find("memfd:") != std::string::npos ? 1 : 0;
        }
        maxFds = std::max(maxFds, fds);
        maxMemoryFiles = std::max(maxMemoryFiles, memoryFiles);
    };
    while (pair->waitSpawned(flood, 0) == -1) {
        sample();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    sample();
    std::string flooded = readFile(dir.file("flood.log"));

    startSimulator({});
    bool installed = waitFor("02:52:53:00:00:01 router-1: Installation finished successfully", 30);
    sample();
    kill(cli, SIGTERM);
    pair->waitSpawned(cli, 10000);
    std::string output = readFile(log);
    size_t lines = std::count(output.begin(), output.end(), '\n');
    std::printf(
        "flood: %s  largest resident set %ld KiB (%ld KiB before the flood), open files %zu, of "
        "them memory files %zu; %zu lines of output\n",
        flooded.c_str(), maxRssKb, beforeRssKb, maxFds, maxMemoryFiles, lines);

    EXPECT_TRUE(installed) << output.substr(output.size() > 4000 ? output.size() - 4000 : 0);
    EXPECT_EQ(summary()["routers"][0]["outcome"], "rebooted");
    EXPECT_NE(flooded.find("\"flooded\":"), std::string::npos) << flooded;
    EXPECT_LE(maxMemoryFiles, kDefaultMaxInstalls);
    EXPECT_LT(maxFds, kDefaultMaxInstalls + 64);
    EXPECT_LT(kBoundTheFloodsGrowth ? maxRssKb - beforeRssKb : maxRssKb, kFloodRssLimitKb);
    // The drops are counted, not logged one by one.
    EXPECT_LT(lines, 20000u);
}

// A real router that comes 3 s into a flood of 20,000 made-up addresses is offered its install
// while the flood goes on, and installed; the time from its start to its offer is printed.
TEST_F(IntegrationCliTest, ARouterThatComesDuringAFloodIsOfferedWhileTheFloodGoesOn) {
    std::string log = dir.file("flood-cli.log");
    pid_t cli = pair->spawnInServer(
        {"env", "ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=4", VANTRELL_CLI, "install",
         packageDir.path(), "system-7.15.npk", "--client-address", "192.168.88.20"},
        log);
    ASSERT_TRUE(
        waitUntil([&] { return readFile(log).find("my-addr: ") != std::string::npos; }, 10000));
    pid_t flood =
        pair->spawnInClient({simulatorPath(), "--interface", pair->clientInterface(), "--flood",
                             "20000", "--mac", "02:46:00:00:00:00", "--max-seconds", "10"},
                            dir.file("flood.log"));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    auto routerStart = std::chrono::steady_clock::now();
    startSimulator({"--announce-ms", "1000"});
    const std::string offered = "02:52:53:00:00:01 router-1: Sending offer...";
    bool duringFlood = false;
    bool seen = waitUntil(
        [&] {
            bool found = readFile(log).find(offered) != std::string::npos;
            duringFlood = found && pair->waitSpawned(flood, 0) == -1;
            return found;
        },
        30000);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - routerStart).count();
    std::printf(
        "flood: the router that came 3 s in was offered its install %.2f s after it "
        "started%s\n",
        seconds, duringFlood ? ", during the flood" : ", after the flood");
    bool installed = waitUntil(
        [&] {
            return readFile(log).find(
                       "02:52:53:00:00:01 router-1: Installation finished successfully") !=
                   std::string::npos;
        },
        30000);
    kill(cli, SIGTERM);
    pair->waitSpawned(cli, 10000);
    pair->waitSpawned(flood, 15000);
    EXPECT_TRUE(seen);
    EXPECT_TRUE(duringFlood) << "offered only after the flood";
    EXPECT_TRUE(installed);
    EXPECT_EQ(summary()["routers"][0]["outcome"], "rebooted");
}

TEST_F(IntegrationCliTest, ASecondInstallerInTheSameNamespaceSaysSoAndLeaves) {
    std::string log = dir.file("first.log");
    pid_t first = pair->spawnInServer({VANTRELL_CLI, "install", packageDir.path(),
                                       "system-7.15.npk", "--client-address", "192.168.88.20"},
                                      log);
    waitUntil([&] { return readFile(log).find("my-addr: ") != std::string::npos; }, 10000);
    CommandResult second = install({"system-7.15.npk", "--count", "1"}, 10);
    EXPECT_EQ(second.exitStatus, 1) << second.output << errors;
    EXPECT_NE(errors.find("vantrell-cli install: Another installer (process " +
                          std::to_string(first) + ") already uses port 5000"),
              std::string::npos)
        << errors;
    EXPECT_EQ(errors.find("start thread"), std::string::npos) << "the second started its service";

    // Another network namespace has ports of its own.
    CommandResult elsewhere = pair->runInClient(
        "timeout --preserve-status -s TERM 1 " + std::string(VANTRELL_CLI) + " install " +
            quoted(packageDir.path()) + " system-7.15.npk --client-address 192.168.88.10 2>&1",
        20);
    EXPECT_EQ(elsewhere.exitStatus, 0) << elsewhere.output;
    EXPECT_NE(elsewhere.output.find("stopping on signal"), std::string::npos) << elsewhere.output;
    kill(first, SIGTERM);
    EXPECT_EQ(pair->waitSpawned(first, 10000), 0) << readFile(log);
}

TEST_F(IntegrationCliTest, TheSecondInstallerIsRefusedWhateverItsUserOrEnvironment) {
    // sudo drops XDG_RUNTIME_DIR, another user has another one: the lock is the namespace's.
    const std::string runtimeA = dir.file("runtime-a");
    const std::string runtimeB = dir.file("runtime-b");
    std::filesystem::create_directories(runtimeA);
    std::filesystem::create_directories(runtimeB);
    chmod(dir.path().c_str(), 0755);
    chmod(packageDir.path().c_str(), 0755);
    for (const auto& [name, bytes] : files) {
        chmod(packageDir.file(name).c_str(), 0644);
    }
    std::string log = dir.file("first.log");
    pid_t first = pair->spawnInServer(
        {"env", "XDG_RUNTIME_DIR=" + runtimeA, VANTRELL_CLI, "install", packageDir.path(),
         "system-7.15.npk", "--client-address", "192.168.88.20"},
        log);
    ASSERT_TRUE(
        waitUntil([&] { return readFile(log).find("my-addr: ") != std::string::npos; }, 10000));
    const std::string second = " " + std::string(VANTRELL_CLI) + " install " +
                               quoted(packageDir.path()) +
                               " system-7.15.npk --client-address 192.168.88.20 2>&1";
    const std::string processText = "(process " + std::to_string(first) + ") ";
    struct Case {
        const char* what;
        std::string prefix;
        bool seesTheProcess;
    };
    const Case cases[] = {
        {"another runtime directory", "env XDG_RUNTIME_DIR=" + runtimeB, true},
        {"none, as under sudo", "env -u XDG_RUNTIME_DIR TMPDIR=" + runtimeB, true},
        {"another user",
         "setpriv --reuid=65534 --regid=65534 --clear-groups env -u XDG_RUNTIME_DIR", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CommandResult refused =
            pair->runInServer("timeout --preserve-status -s TERM 3 " + c.prefix + second, 20);
        EXPECT_EQ(refused.exitStatus, 1) << refused.output;
        EXPECT_NE(refused.output.find("vantrell-cli install: Another installer " +
                                      (c.seesTheProcess ? processText : "") +
                                      "already uses port 5000 on " + pair->serverInterface() +
                                      " of this computer"),
                  std::string::npos)
            << refused.output;
    }
    // The lock goes with its holder, however it ends, and leaves no file behind.
    kill(first, SIGKILL);
    pair->waitSpawned(first, 10000);
    CommandResult after = pair->runInServer(
        "timeout --preserve-status -s TERM 1 env XDG_RUNTIME_DIR=" + runtimeB + second, 20);
    EXPECT_EQ(after.exitStatus, 0) << after.output;
    EXPECT_NE(after.output.find("stopping on signal"), std::string::npos) << after.output;
    for (const std::string& runtime : {runtimeA, runtimeB}) {
        EXPECT_TRUE(std::filesystem::is_empty(runtime)) << runtime;
    }
}

// A station with a rack on each of two ports: two segments (veth pairs) meet in the server
// namespace, a simulated router on each. Two installs run side by side, one per interface,
// each with its own packages, script, address and record, and neither hears the other's
// routers.
TEST_F(IntegrationCliTest, OneInstallPerInterfaceServesItsOwnSegmentOnly) {
    NetnsOptions second;
    second.serverAddress = "192.168.89.10/24";
    second.clientAddress = "192.168.89.20/24";
    std::unique_ptr<NetnsPair> rackB = NetnsPair::create(second);
    ASSERT_TRUE(rackB);
    const std::string portA = pair->serverInterface();
    const std::string portB = rackB->serverInterface();
    ASSERT_EQ(runCommand("ip -n " + rackB->serverNamespace() + " link set " + portB + " netns " +
                         pair->serverNamespace())
                  .exitStatus,
              0);
    CommandResult up = pair->runInServer(
        "echo 0 > /proc/sys/net/ipv4/conf/" + portB + "/rp_filter && ip addr add " +
        second.serverAddress + " brd + dev " + portB + " && ip link set " + portB + " up 2>&1");
    ASSERT_EQ(up.exitStatus, 0) << up.output;

    struct Rack {
        NetnsPair* segment;
        std::string port;
        const char* mac;
        std::vector<std::string> packages;
        const char* address;
        const char* scriptLine;
        const char* server;  // the station's address on the segment
        const char* client;  // what its boot server gives a booting router
        std::string out = {};
        pid_t simulator = -1;
        pid_t cli = -1;
        pid_t netboot = -1;
    };
    Rack racks[] = {
        {pair.get(),
         portA,
         "02:52:53:00:00:01",
         {"system-7.15.npk"},
         "10.1.0.5/24",
         "# rack A\n",
         "192.168.88.10",
         "192.168.88.20"},
        {rackB.get(),
         portB,
         "02:52:53:00:00:02",
         {"system-7.15.npk", "dhcp-7.15.npk"},
         "10.2.0.5/24",
         "# rack B\n",
         "192.168.89.10",
         "192.168.89.20"},
    };
    for (Rack& rack : racks) {
        rack.out = dir.file(rack.port);
        writeFile(rack.out + ".scr", rack.scriptLine);
        // A boot server per interface too, each sending its own kernel.
        writeFile(rack.out + ".kernel", std::string("kernel of ") + rack.port);
        rack.netboot =
            pair->spawnInServer({VANTRELL_CLI, "netboot", "--interface", rack.port,
                                 "--client-address", rack.client, "--kernel", rack.out + ".kernel"},
                                rack.out + ".netboot.log");
        rack.simulator = rack.segment->spawnInClient(
            {simulatorPath(), "--interface", rack.segment->clientInterface(), "--mac", rack.mac,
             "--output", rack.out, "--summary", rack.out + ".json", "--announce-ms", "200",
             "--resend-ms", "50", "--max-seconds", "40"},
            rack.out + ".sim.log");
        std::vector<std::string> argv = {VANTRELL_CLI, "install", packageDir.path()};
        argv.insert(argv.end(), rack.packages.begin(), rack.packages.end());
        argv.insert(argv.end(),
                    {"--interface", rack.port, "--address", rack.address, "--script",
                     rack.out + ".scr", "--record", rack.out + ".jsonl", "--count", "1"});
        rack.cli = pair->spawnInServer(argv, rack.out + ".cli.log");
    }
    for (Rack& rack : racks) {
        SCOPED_TRACE(rack.port);
        EXPECT_EQ(pair->waitSpawned(rack.cli, 40000), 0) << readFile(rack.out + ".cli.log");
        EXPECT_EQ(rack.segment->waitSpawned(rack.simulator, 10000), 0);
        Json routers = Json::parse(readFile(rack.out + ".json"))["routers"];
        ASSERT_EQ(routers.size(), 1u);
        EXPECT_EQ(routers[0]["outcome"], "rebooted");
        std::vector<std::string> expected = rack.packages;
        expected.push_back("autorun.scr");
        EXPECT_EQ(fileNames(routers[0]), expected);
        std::string script = readFile(rack.out + "/autorun.scr");
        EXPECT_EQ(script.rfind(rack.scriptLine, 0), 0u) << script;
        EXPECT_NE(script.find(std::string("/ip address add address=") + rack.address),
                  std::string::npos)
            << script;
        Json record = Json::parse(readFile(rack.out + ".jsonl"));
        EXPECT_EQ(record["mac"], rack.mac);
        // The other segment's router never reached this install.
        const Rack& other = &rack == &racks[0] ? racks[1] : racks[0];
        EXPECT_EQ(readFile(rack.out + ".cli.log").find(other.mac), std::string::npos)
            << readFile(rack.out + ".cli.log");

        // A router booting on this segment gets this segment's address and kernel.
        std::optional<std::vector<uint8_t>> reply;
        {
            auto inside = rack.segment->enterClient();
            BootpPeer peer(rack.segment->clientInterface());
            ASSERT_TRUE(peer.isOpen());
            BootpRequest request;
            request.vendorClass("ARM64__boot").end();
            for (int attempt = 0; attempt < 8 && !reply; ++attempt) {
                ASSERT_TRUE(peer.send(request.bytes));
                reply = peer.awaitReply(0x12345678, 500);
            }
        }
        ASSERT_TRUE(reply.has_value()) << readFile(rack.out + ".netboot.log");
        char given[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, reply->data() + 16, given, sizeof given);
        EXPECT_STREQ(given, rack.client);
        CommandResult tftp = rack.segment->runInClient(
            "curl -s --max-time 20 -o " + rack.out + ".fetched tftp://" + rack.server + "/image",
            30);
        EXPECT_EQ(tftp.exitStatus, 0) << tftp.output;
        EXPECT_EQ(readFile(rack.out + ".fetched"), "kernel of " + rack.port);
    }
    for (Rack& rack : racks) {
        kill(rack.netboot, SIGTERM);
        EXPECT_EQ(pair->waitSpawned(rack.netboot, 10000), 0) << readFile(rack.out + ".netboot.log");
    }
}

TEST_F(IntegrationCliTest, SignalStopsTheServiceCleanly) {
    CommandResult cli = pair->runInServer(
        "timeout --preserve-status -s TERM 1 " + std::string(VANTRELL_CLI) + " install " +
            quoted(packageDir.path()) + " system-7.15.npk --client-address 192.168.88.20 2>&1",
        20);
    EXPECT_EQ(cli.exitStatus, 0) << cli.output;
    EXPECT_NE(cli.output.find("stopping on signal"), std::string::npos) << cli.output;
}

TEST_F(IntegrationCliTest, UsageErrorsExitTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"missing.npk"},
        {"system-7.15.npk", "--address", "192.168.88.2/33"},
        {"system-7.15.npk", "--mac", "02:52:53:00:00"},
        {"system-7.15.npk", "--count"},
        {"system-7.15.npk", "--bogus"},
        {"system-7.15.npk", "--max-routers", "0"},
        // A gateway the router could not reach.
        {"system-7.15.npk", "--address", "10.0.0.5/16", "--gateway", "192.168.88.1"},
    };
    for (const auto& args : cases) {
        CommandResult cli = install(args, 10);
        EXPECT_EQ(cli.exitStatus, 2) << errors;
        EXPECT_NE(errors.find("vantrell-cli install: "), std::string::npos) << errors;
    }
    EXPECT_NE(errors.find("vantrell-cli install: The gateway 192.168.88.1 is outside the router's "
                          "subnet 10.0.0.0/16 (address 10.0.0.5/16): the router could not reach "
                          "it\n"),
              std::string::npos)
        << errors;
}

}  // namespace
}  // namespace vantrell::test
