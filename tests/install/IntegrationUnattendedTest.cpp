// A row of routers installed by vantrell-cli install without a hand on the PC: the address plan
// of --address-step, the cap of --max-routers and the install record of --record together.

#include <signal.h>

#include <set>

#include "IntegrationFixture.h"
#include "install/InstallRecord.h"
#include "runtime/Ipv4Text.h"
#include "support/PackageFileWriter.h"
#include "support/WaitUntil.h"

namespace vantrell::test {
namespace {

using Json = nlohmann::json;

// The dhcp package below asks for system with v71 while the system package carries v715, so the
// dependency is met without the two versions being equal.
const uint32_t v71 = 0x07016600;
const uint32_t v715 = 0x070f6600;

// These tests run the real command as a separate process and leave the fixture's own service and
// link unstarted. What the command did is read from its log, its exit code, the install record and
// the simulator's summary.
class IntegrationUnattendedTest : public IntegrationFixture {
protected:
    void SetUp() override {
        IntegrationFixture::SetUp();
        // A skip or a failed ASSERT in the base SetUp() returns from that function alone, so it
        // has to be checked for here before going on.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        PackageFileWriter system;
        system.packagePart("system", v715).architecture("arm64").raw(randomBytes(100000, 1));
        system.writeTo(packageDir.file("system-7.15.npk"));
        PackageFileWriter dhcp;
        dhcp.packagePart("dhcp", v715)
            .architecture("arm64")
            .dependencies({{"system", v71, 0}})
            .raw(randomBytes(5000, 2));
        dhcp.writeTo(packageDir.file("dhcp-7.15.npk"));
    }

    // Starts vantrell-cli install in the server namespace; standard output and standard error
    // go to the log.
    pid_t startCli(const std::vector<std::string>& args) {
        // The client address is added after the test's own arguments, so each case gets it without
        // naming it.
        std::vector<std::string> argv{VANTRELL_CLI, "install", packageDir.path()};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.insert(argv.end(), {"--client-address", "192.168.88.20"});
        return pair->spawnInServer(argv, cliLog);
    }

    bool waitForLog(const std::string& text, int seconds) {
        // Reads the whole log again at each poll, because the command is still writing to it.
        // Returns false when the text has not appeared within the given seconds.
        return waitUntil([&] { return readFile(cliLog).find(text) != std::string::npos; },
                         seconds * 1000);
    }

    // The base class is built first, so its temporary directory already exists when this
    // initializer uses it.
    std::string cliLog = dir.file("cli.log");
};

// The address of "/ip address add address=A/N" in a router's configuration script.
std::string scriptAddress(const std::string& script) {
    const std::string key = "/ip address add address=";
    size_t at = script.find(key);
    if (at == std::string::npos) {
        return "";
    }
    at += key.size();
    // When no space follows, find() returns npos and the length becomes huge; substr() then stops
    // at the end of the string.
    return script.substr(at, script.find(' ', at) - at);
}

// The --json status lines of the log, in order.
std::vector<Json> statusLines(const std::string& log) {
    std::vector<Json> lines;
    size_t start = 0;
    // Takes lines that end in a newline, so a last line still without one is left out.
    for (size_t end = log.find('\n'); end != std::string::npos;
         start = end + 1, end = log.find('\n', start)) {
        std::string line = log.substr(start, end - start);
        // Standard error shares the log, so lines that do not start with a brace are ordinary
        // messages and are skipped.
        if (!line.empty() && line[0] == '{') {
            // The last argument turns exceptions off: a malformed line yields a discarded value
            // instead of ending the test with a throw.
            lines.push_back(Json::parse(line, nullptr, false));
        }
    }
    return lines;
}

TEST_F(IntegrationUnattendedTest, TenRoutersGetTheNextAddressEachAndTheRecordMatchesThem) {
    // A record that a crash left with a line cut short.
    std::string recordPath = dir.file("records/installs.jsonl");
    ::mkdir(dir.file("records").c_str(), 0700);
    InstallRecordFile record(recordPath);
    std::string error;
    ASSERT_TRUE(record.prepare(error)) << error;
    writeFile(recordPath, "{\"started\":\"2026-12-18T21:03");

    startSimulator({"--count", "10"});
    pid_t cli = startCli({"dhcp-7.15.npk", "--address", "192.168.88.10/24", "--gateway",
                          "192.168.88.1", "--address-step", "1", "--max-routers", "4", "--record",
                          recordPath, "--count", "10", "--json"});
    ASSERT_EQ(pair->waitSpawned(cli, 90000), 0) << readFile(cliLog);
    Json routers = summary()["routers"];
    ASSERT_EQ(routers.size(), 10u);

    // Each router's script holds its own address, one of .10 to .19, and its own hardware
    // address.
    std::map<std::string, std::string> addressOf;  // by mac
    std::set<std::string> addresses;
    for (const Json& router : routers) {
        std::string mac = router["mac"];
        SCOPED_TRACE(mac);
        EXPECT_EQ(router["outcome"], "rebooted");
        ASSERT_EQ(router["files"].size(), 3u);
        const Json& script = router["files"][2];
        ASSERT_EQ(script["name"], "autorun.scr");
        std::string text = readFile(script["savedAs"]);
        EXPECT_NE(text.find("mac-address=\"" + mac + "\""), std::string::npos) << text;
        EXPECT_NE(text.find("/ip route add gateway=192.168.88.1"), std::string::npos) << text;
        addressOf[mac] = scriptAddress(text);
        addresses.insert(addressOf[mac]);
    }
    std::set<std::string> expected;
    for (int host = 10; host <= 19; ++host) {
        expected.insert("192.168.88." + std::to_string(host) + "/24");
    }
    EXPECT_EQ(addresses, expected);

    // The addresses go in the order the installs started, never more than 4 at once.
    std::vector<std::string> started;
    std::set<std::string> running;
    size_t most = 0;
    for (const Json& line : statusLines(readFile(cliLog))) {
        std::string mac = line["mac"];
        if (line["status"] == "Installing" && running.insert(mac).second) {
            started.push_back(mac);
        }
        if (line["status"] == "OK" || line["status"] == "Failed") {
            running.erase(mac);
        }
        most = std::max(most, running.size());
    }
    ASSERT_EQ(started.size(), 10u) << readFile(cliLog);
    for (size_t i = 0; i < started.size(); ++i) {
        EXPECT_EQ(addressOf[started[i]], "192.168.88." + std::to_string(10 + i) + "/24");
    }
    EXPECT_LE(most, 4u);
    EXPECT_GE(most, 2u) << "the routers were installed one at a time";

    // Ten whole lines after the damaged one, each with what its router received.
    InstallRecordFile::Reading reading;
    ASSERT_TRUE(record.read(reading, error)) << error;
    EXPECT_EQ(reading.damagedLines, std::vector<size_t>{1});
    ASSERT_EQ(reading.entries.size(), 10u);
    std::set<std::string> recorded;
    for (const InstallRecordEntry& entry : reading.entries) {
        std::string mac = entry.mac.toString();
        SCOPED_TRACE(mac);
        recorded.insert(mac);
        auto router = std::find_if(routers.begin(), routers.end(),
                                   [&](const Json& r) { return r["mac"] == mac; });
        ASSERT_NE(router, routers.end());
        EXPECT_EQ(entry.label, (*router)["label"]);
        EXPECT_EQ(entry.status, static_cast<uint32_t>(TargetStatus::Done));
        EXPECT_EQ(entry.statusText, "Installation finished successfully");
        EXPECT_EQ(dottedQuad(entry.ipAddress) + "/" + std::to_string(entry.prefixLength),
                  addressOf[mac]);
        EXPECT_EQ(dottedQuad(entry.gateway), "192.168.88.1");
        EXPECT_GE(entry.endedMillis, entry.startedMillis);
        // The packages as the router saved them: the script is the router's own, not sent
        // from the package directory.
        ASSERT_EQ(entry.packages.size(), 2u);
        for (size_t i = 0; i < entry.packages.size(); ++i) {
            const Json& file = (*router)["files"][i];
            EXPECT_EQ(entry.packages[i].name, file["name"]);
            EXPECT_EQ(entry.packages[i].size, file["size"].get<uint64_t>());
            EXPECT_EQ(entry.packages[i].sha256, file["sha256"]);
        }
    }
    EXPECT_EQ(recorded.size(), 10u);
}

TEST_F(IntegrationUnattendedTest, APlanPastTheSubnetRefusesTheRouterLeftWithoutAnAddress) {
    // Three routers one after the other, two addresses left before the broadcast address.
    pid_t simulator = startSimulator({"--count", "3", "--max-seconds", "40"});
    // With one install at a time, .253 and .254 are used up before the third router's turn; the
    // next step would be .255, the broadcast address. No --count is given, so the test has to stop
    // the command itself.
    pid_t cli = startCli({"system-7.15.npk", "--address", "192.168.88.253/24", "--address-step",
                          "1", "--max-routers", "1"});
    // Starts at the colon because the log puts the router's hardware address and label before it;
    // they are added further down, once it is known which router was refused.
    const std::string refusal =
        ": The address plan has run past 192.168.88.0/24: no address is left for the next "
        "router\n";
    ASSERT_TRUE(waitForLog(refusal, 40)) << readFile(cliLog);
    kill(cli, SIGTERM);
    // Exit code 3 sets this run apart from a complete one, which gives 0, and from refused
    // arguments, which give 2.
    EXPECT_EQ(pair->waitSpawned(cli, 10000), 3) << readFile(cliLog);
    // Read again after the exit, so that the count below covers everything the command wrote.
    std::string log = readFile(cliLog);
    size_t finished = 0;
    for (size_t at = log.find(": Installation finished successfully"); at != std::string::npos;
         at = log.find(": Installation finished successfully", at + 1)) {
        ++finished;
    }
    EXPECT_EQ(finished, 2u) << log;
    // The refused router waits for an offer that never comes; the summary says so.
    kill(simulator, SIGTERM);

    std::set<std::string> addresses;
    size_t offered = 0;
    Json routers = summary(30000)["routers"];
    for (const Json& router : routers) {
        if (router["offered"].get<bool>()) {
            ++offered;
            // A single package is installed here, so the script is the second file, at index 1.
            addresses.insert(scriptAddress(readFile(router["files"][1]["savedAs"])));
        } else {
            // The refusal has to name the router that got no offer, not just appear somewhere in
            // the log.
            EXPECT_NE(log.find(router["mac"].get<std::string>() + " " +
                               router["label"].get<std::string>() + refusal),
                      std::string::npos)
                << log;
        }
    }
    EXPECT_EQ(offered, 2u);
    EXPECT_EQ(addresses, (std::set<std::string>{"192.168.88.253/24", "192.168.88.254/24"}));
}

// No simulator is started, because each command line must be turned down before any router
// matters.
TEST_F(IntegrationUnattendedTest, PlansAndRecordsThatCannotWorkAreRefusedAtTheStart) {
    struct Case {
        std::vector<std::string> args;
        std::string text;
    };
    // In the first case the plan gives .250, .252 and .254, and the fourth step would leave the
    // subnet, hence 3 of 4. In the last one /proc/version is a file, so no directory can exist
    // beneath it, even for root.
    const Case cases[] = {
        {{"--address", "192.168.88.250/24", "--address-step", "2", "--count", "4"},
         "the address plan runs past 192.168.88.0/24 after 3 of the 4 routers of --count"},
        // Counted, not walked: the 2^31 addresses but the broadcast and the ten below the first.
        {{"--address", "128.0.0.10/1", "--address-step", "1", "--count", "4294967295"},
         "the address plan runs past 128.0.0.0/1 after 2147483637 of the 4294967295 routers of "
         "--count"},
        {{"--address", "192.168.88.255/24", "--address-step", "1"},
         "192.168.88.255 is not a router address of 192.168.88.0/24: it is the subnet's own or "
         "its broadcast address"},
        {{"--address", "192.168.88.10", "--address-step", "1"},
         "--address-step needs --address A.B.C.D/N with a prefix length"},
        {{"--address-step", "1"}, "--address-step needs --address A.B.C.D/N with a prefix length"},
        {{"--address", "192.168.88.10/24", "--address-step", "0"},
         "--address-step needs a number from 1"},
        {{"--record", "/proc/version/installs.jsonl"},
         "cannot write the install record /proc/version/installs.jsonl: Not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> args{"system-7.15.npk"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // Emptied for each case so that the checks below cannot match text left by the one before.
        writeFile(cliLog, "");
        pid_t cli = startCli(args);
        EXPECT_EQ(pair->waitSpawned(cli, 10000), 2);
        // The prefix and the newline make the match cover the message up to the end of its line,
        // so extra words after it would fail.
        EXPECT_NE(readFile(cliLog).find("vantrell-cli install: " + c.text + "\n"),
                  std::string::npos)
            << readFile(cliLog);
        EXPECT_EQ(readFile(cliLog).find("my-addr"), std::string::npos) << "the service started";
    }
}

}  // namespace
}  // namespace vantrell::test
