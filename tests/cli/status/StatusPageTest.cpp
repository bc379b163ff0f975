// The status page in a real browser: two installers, each on a segment of its own (two namespace
// pairs on one host), install simulated routers slowly while vantrell-cli status serves the page
// to a headless chromium.

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "support/Browser.h"
#include "support/Capabilities.h"
#include "support/Netns.h"
#include "support/PackageFileWriter.h"
#include "support/TempDir.h"

namespace vantrell::test {
namespace {

using Json = nlohmann::json;

constexpr const char* kHostile = "<img src=x onerror=alert(1)>";
// The routers' disks write this fast, so each install takes a few seconds to watch.
constexpr const char* kDiskSpeed = "150000";
constexpr size_t kPackageBytes = 600000;

// What the page shows, read from its DOM as a user sees it.
const char* const kReadPage = R"(
const rows = [...document.querySelectorAll('#targets tbody tr')].map((tr) => ({
  mac: tr.dataset.mac,
  status: tr.dataset.status,
  label: tr.querySelector('td.label').textContent,
  segment: tr.querySelector('td.segment').textContent,
  statusText: tr.querySelector('td.status').textContent,
  percent: Number(tr.querySelector('.bar').getAttribute('aria-valuenow')),
  width: tr.querySelector('.bar span').style.width,
  address: tr.querySelector('td.address').textContent,
}));
const counts = {};
for (const card of document.querySelectorAll('#segments .segment')) {
  const c = {};
  for (const item of card.querySelectorAll('.count')) {
    c[item.dataset.status] = Number(item.querySelector('strong').textContent);
  }
  counts[card.dataset.segment] = c;
}
return {rows, counts, images: document.querySelectorAll('img').length,
        record: document.querySelectorAll('#record li').length};
)";

struct Segment {
    std::unique_ptr<NetnsPair> pair;
    std::string labels;  // the simulator's --label
    std::string firstMac;
    int routers = 0;
    std::string log;  // the installer's output: its --json lines and its log
};

class StatusPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        VANTRELL_REQUIRE_ROOT();
        if (!Browser::available()) {
            const char* ci = std::getenv("CI");
            if (ci != nullptr && std::string(ci) == "true") {
                FAIL() << "chromium and chromium-driver are missing (scripts/install-deps.sh test)";
            }
            GTEST_SKIP() << "chromium and chromium-driver are not installed";
        }
        segments[0] = {NetnsPair::create(), "a-{n}", "02:52:53:00:0a:01", 3, dir.file("a.log")};
        segments[1] = {NetnsPair::create(), std::string(kHostile) + " b-{n}", "02:52:53:00:0b:01",
                       2, dir.file("b.log")};
        ASSERT_TRUE(segments[0].pair && segments[1].pair);
        PackageFileWriter()
            .packagePart("system", 0x070f6600)
            .architecture("arm64")
            .raw(std::string(kPackageBytes, 's'))
            .writeTo(packages.file("system-7.15.npk"));
        statusDir = dir.file("status");
        ASSERT_EQ(::mkdir(statusDir.c_str(), 0755), 0);
    }

    void startSegment(Segment& s, const std::string& name) {
        s.pair->spawnInClient({VANTRELL_BINARY_DIR "/tools/router-sim/router-sim",
                               "--interface",
                               s.pair->clientInterface(),
                               "--count",
                               std::to_string(s.routers),
                               "--mac",
                               s.firstMac,
                               "--label",
                               s.labels,
                               "--disk-speed",
                               kDiskSpeed,
                               "--announce-ms",
                               "200",
                               "--prepare-ms",
                               "50",
                               "--resend-ms",
                               "100",
                               "--max-seconds",
                               "120",
                               "--no-hash",
                               "--output",
                               dir.file(name + "-routers")},
                              dir.file(name + "-sim.log"));
        // One segment's installer is named its interface, the other's picks it by the routers'
        // address: the page shows the segment either way.
        std::vector<std::string> argv{"env",
                                      "VANTRELL_STATUS_DIR=" + statusDir,
                                      VANTRELL_CLI,
                                      "install",
                                      packages.path(),
                                      "system-7.15.npk",
                                      "--json",
                                      "--address",
                                      "192.168.88.100/24",
                                      "--address-step",
                                      "1",
                                      "--record",
                                      dir.file(name + ".jsonl")};
        if (name == "a") {
            argv.insert(argv.end(), {"--interface", s.pair->serverInterface()});
        } else {
            argv.insert(argv.end(), {"--client-address", "192.168.88.20"});
        }
        s.pair->spawnInServer(argv, s.log);
    }

    // The last --json line of each router in an installer's output.
    static std::map<std::string, Json> lastJsonLines(const std::string& log) {
        std::map<std::string, Json> last;
        std::istringstream lines(readFile(log));
        std::string line;
        while (std::getline(lines, line)) {
            Json json = Json::parse(line, nullptr, false);
            if (json.is_object() && json.contains("mac")) {
                last[json["mac"]] = json;
            }
        }
        return last;
    }

    TempDir dir;
    TempDir packages;
    std::string statusDir;
    Segment segments[2];
};

TEST_F(StatusPageTest, TwoSegmentsInstallingShowLiveInTheBrowserWithLabelsAsText) {
    // The browser and the page's server run on the loopback of the first segment's station side.
    std::unique_ptr<NetnsPair::Entered> inStation = segments[0].pair->enterServer();
    int port = freeLoopbackPort();
    ASSERT_GT(port, 0);
    Spawner spawn = [&](const std::vector<std::string>& argv, const std::string& log) {
        return segments[0].pair->spawnInServer(argv, log);
    };
    spawn({"env", "VANTRELL_STATUS_DIR=" + statusDir, VANTRELL_CLI, "status", "--http",
           "127.0.0.1:" + std::to_string(port)},
          dir.file("status.log"));
    std::unique_ptr<Browser> browser = Browser::start(spawn, dir.path());
    ASSERT_TRUE(browser);
    ASSERT_TRUE(browser->navigate("http://127.0.0.1:" + std::to_string(port) + "/"));

    startSegment(segments[0], "a");
    startSegment(segments[1], "b");
    const std::string segmentA = segments[0].pair->serverInterface();
    const std::string segmentB = segments[1].pair->serverInterface();

    std::map<std::string, std::vector<int>> percents;  // each router's percentages while installing
    std::map<std::string, std::set<std::string>> statuses;
    std::set<int> installingCountsA;
    std::set<int> okCountsA;
    bool screenshot = false;
    Json page;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        std::optional<Json> read = browser->execute(kReadPage);
        ASSERT_TRUE(read);
        page = *read;
        size_t ok = 0;
        size_t halfWay = 0;
        for (const Json& row : page["rows"]) {
            std::string mac = row["mac"];
            statuses[mac].insert(row["status"].get<std::string>());
            if (row["status"] == "Installing") {
                percents[mac].push_back(row["percent"]);
                halfWay += row["percent"] >= 35 && row["percent"] <= 65 ? 1 : 0;
            }
            ok += row["status"] == "OK" ? 1 : 0;
            EXPECT_EQ(row["width"], std::to_string(row["percent"].get<int>()) + "%");
        }
        if (page["counts"].contains(segmentA)) {
            installingCountsA.insert(page["counts"][segmentA]["Installing"].get<int>());
            okCountsA.insert(page["counts"][segmentA]["OK"].get<int>());
        }
        if (!screenshot && halfWay >= 4) {
            std::string png = browser->screenshotPng();
            writeFile(dir.file("half-way.png"), png);
            // VANTRELL_STATUS_SCREENSHOT=docs/status-page.png keeps the picture for the manual.
            if (const char* keep = std::getenv("VANTRELL_STATUS_SCREENSHOT")) {
                writeFile(keep, png);
            }
            screenshot = !png.empty();
        }
        if (ok == 5 || std::chrono::steady_clock::now() > deadline) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(page["rows"].size(), 5u)
        << page.dump(1) << readFile(segments[0].log) << readFile(segments[1].log);
    EXPECT_TRUE(screenshot) << "the page never showed the routers half-way";

    // Each router was seen installing with a rising percentage, then OK.
    for (const Json& row : page["rows"]) {
        std::string mac = row["mac"];
        SCOPED_TRACE(mac);
        EXPECT_EQ(row["status"], "OK");
        EXPECT_EQ(row["statusText"], "Installation finished successfully");
        EXPECT_EQ(row["percent"], 100);
        const std::vector<int>& seen = percents[mac];
        ASSERT_FALSE(seen.empty());
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
        EXPECT_GE(std::set<int>(seen.begin(), seen.end()).size(), 3u) << "too few steps seen";
        EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](int p) { return p > 0 && p < 100; }));
        bool inA = mac.rfind("02:52:53:00:0A:", 0) == 0;
        EXPECT_EQ(row["segment"], inA ? segmentA : segmentB);
        EXPECT_EQ(row["address"].get<std::string>().rfind("192.168.88.10", 0), 0u) << row;
        if (!inA) {
            // The label from the network is shown as the text it is.
            EXPECT_EQ(row["label"], std::string(kHostile) + " b-" + mac.substr(16, 1));
        }
    }
    // The counts moved with the installs: all three installing at some point, then OK.
    EXPECT_EQ(page["counts"][segmentA],
              Json({{"Ready", 0}, {"Installing", 0}, {"OK", 3}, {"Failed", 0}}));
    EXPECT_EQ(page["counts"][segmentB],
              Json({{"Ready", 0}, {"Installing", 0}, {"OK", 2}, {"Failed", 0}}));
    EXPECT_TRUE(installingCountsA.count(3) == 1 && installingCountsA.count(0) == 1);
    EXPECT_TRUE(okCountsA.count(0) == 1 && okCountsA.count(3) == 1);
    EXPECT_GE(page["record"], 5);
    // No script of a label ran: no alert is open and no element came from a label.
    EXPECT_EQ(browser->alertText(), std::nullopt);
    EXPECT_EQ(page["images"], 0);

    // On a phone's width each router is a card of its own, and nothing needs a sideways scroll.
    browser->setWindowSize(390, 844);
    std::optional<Json> phone = browser->execute(R"(
        const row = document.querySelector('#targets tbody tr');
        return {display: getComputedStyle(row).display,
                header: getComputedStyle(document.querySelector('#targets thead')).display,
                scrollWidth: document.documentElement.scrollWidth, width: window.innerWidth};)");
    ASSERT_TRUE(phone);
    EXPECT_EQ((*phone)["display"], "block");
    EXPECT_EQ((*phone)["header"], "none");
    EXPECT_LE((*phone)["scrollWidth"].get<int>(), (*phone)["width"].get<int>()) << *phone;
    writeFile(dir.file("phone.png"), browser->screenshotPng());
    if (const char* keep = std::getenv("VANTRELL_STATUS_PHONE_SCREENSHOT")) {
        writeFile(keep, browser->screenshotPng());
    }

    // /status.json says what each installer's own --json lines said last.
    httplib::Client client("127.0.0.1", port);
    httplib::Result document = client.Get("/status.json");
    ASSERT_TRUE(document && document->status == 200);
    Json status = Json::parse(document->body);
    std::map<std::string, Json> expected = lastJsonLines(segments[0].log);
    expected.merge(lastJsonLines(segments[1].log));
    ASSERT_EQ(status["targets"].size(), expected.size());
    for (const Json& target : status["targets"]) {
        std::string mac = target["mac"];
        SCOPED_TRACE(mac);
        ASSERT_EQ(expected.count(mac), 1u);
        for (const char* key : {"label", "status", "statusCode", "statusText", "percent"}) {
            EXPECT_EQ(target[key], expected[mac][key]) << key;
        }
    }
    EXPECT_EQ(status["installers"].size(), 2u);
    // Nothing of the script or its path is in the document.
    EXPECT_EQ(document->body.find("script"), std::string::npos);
}

}  // namespace
}  // namespace vantrell::test
