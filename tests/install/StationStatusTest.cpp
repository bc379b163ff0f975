// The status files of the installers and the station document made from them.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "install/StationStatus.h"
#include "install/StatusBoard.h"

namespace vantrell {
namespace {

using Json = nlohmann::ordered_json;

MacAddress mac(uint8_t last) {
    return MacAddress{{0x02, 0x52, 0x53, 0x00, 0x00, last}};
}

StatusRow row(uint8_t last, TargetStatus status, uint32_t done = 0, uint32_t total = 0) {
    StatusRow r;
    r.mac = mac(last);
    r.label = "router-" + std::to_string(last);
    r.progress.status = status;
    r.progress.progressDone = done;
    r.progress.progressTotal = total;
    return r;
}

InstallerStatus installer(pid_t pid, std::string segment, std::vector<StatusRow> rows) {
    InstallerStatus s;
    s.pid = pid;
    s.processStart = 1234;
    s.program = "vantrell-cli install";
    s.segment = std::move(segment);
    s.updatedMillis = 1000;
    s.rows = std::move(rows);
    s.counts = countsOf(s.rows);
    return s;
}

TEST(StationStatusTest, AnInstallersFileReadsBackAsItWasWritten) {
    StatusRow installing = row(1, TargetStatus::Installing, 300, 1200);
    installing.progress.statusText = "Transferring: system-7.15.npk";
    installing.progress.bytesPerSecond = 100;
    installing.progress.fileNumber = 1;
    installing.progress.fileCount = 2;
    installing.ipAddress = 0x0258a8c0;  // 192.168.88.2
    installing.prefixLength = 24;
    installing.gateway = 0x0158a8c0;
    StatusRow drive = row(2, TargetStatus::Ready);
    drive.isRouter = false;
    InstallerStatus s = installer(42, "eth1", {installing, drive});
    InstallRecordEntry entry;
    entry.mac = mac(3);
    entry.label = "done";
    entry.status = static_cast<uint32_t>(TargetStatus::Done);
    entry.statusText = "Installation finished successfully";
    entry.endedMillis = 5000;
    entry.durationMillis = 2500;
    entry.scriptPath = "/etc/secret-script.rsc";
    s.record.push_back(entry);

    std::string text = installerText(s);
    // Only what the page shows: no script, no path of it.
    EXPECT_EQ(text.find("secret-script"), std::string::npos);
    EXPECT_EQ(text.find("script"), std::string::npos);
    std::optional<InstallerStatus> back = parseInstallerJson(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(installerText(*back), text);

    Json json = Json::parse(text);
    const Json& first = json["targets"][0];
    EXPECT_EQ(first["percent"], 25);
    EXPECT_EQ(first["secondsLeft"], 9);
    EXPECT_EQ(first["address"], "192.168.88.2/24");
    EXPECT_EQ(first["gateway"], "192.168.88.1");
    EXPECT_EQ(json["targets"][1]["kind"], "drive");
    EXPECT_TRUE(json["targets"][1]["secondsLeft"].is_null());
    EXPECT_EQ(json["record"][0]["seconds"], 2.5);
}

TEST(StationStatusTest, DamagedOrForeignFilesAreNoInstaller) {
    for (const char* text : {"", "{", "[]", R"({"format":2,"pid":5})", R"({"format":1,"pid":0})",
                             R"({"format":1,"pid":"x"})"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parseInstallerJson(text));
    }
    // A damaged row goes; the rest of the file stays.
    std::optional<InstallerStatus> s = parseInstallerJson(
        R"({"format":1,"pid":5,"processStart":9,"targets":[{"mac":"zz","statusCode":1},)"
        R"({"mac":"02:00:00:00:00:01","statusCode":99},)"
        R"({"mac":"02:00:00:00:00:02","statusCode":4,"progressDone":"many"}]})");
    ASSERT_TRUE(s);
    ASSERT_EQ(s->rows.size(), 1u);
    EXPECT_EQ(s->rows[0].progress.status, TargetStatus::Installing);
    EXPECT_EQ(s->rows[0].progress.progressDone, 0u);
}

TEST(StationStatusTest, TheStationCountsEachSegmentAndMergesTheRecordsNewestFirst) {
    InstallerStatus a =
        installer(10, "eth1",
                  {row(1, TargetStatus::Installing, 1, 2), row(2, TargetStatus::WaitingReboot),
                   row(3, TargetStatus::Done, 2, 2)});
    InstallerStatus b =
        installer(11, "", {row(4, TargetStatus::Failed), row(5, TargetStatus::Ready)});
    InstallerStatus idle = installer(12, "eth2", {});
    for (int64_t ended : {100, 300}) {
        InstallRecordEntry e;
        e.mac = mac(static_cast<uint8_t>(ended / 100));
        e.endedMillis = ended;
        a.record.push_back(e);
    }
    InstallRecordEntry e;
    e.mac = mac(9);
    e.endedMillis = 200;
    b.record.push_back(e);

    Json station = Json::parse(stationText({a, b, idle}, 777, 2));
    EXPECT_EQ(station["nowMillis"], 777);
    Json expected = Json::parse(R"([
        {"segment":"any","counts":{"Ready":1,"Installing":0,"OK":0,"Failed":1}},
        {"segment":"eth1","counts":{"Ready":0,"Installing":2,"OK":1,"Failed":0}},
        {"segment":"eth2","counts":{"Ready":0,"Installing":0,"OK":0,"Failed":0}}])");
    EXPECT_EQ(station["segments"], expected);
    ASSERT_EQ(station["targets"].size(), 5u);
    EXPECT_EQ(station["targets"][3]["segment"], "any");
    EXPECT_EQ(station["targets"][3]["pid"], 11);
    ASSERT_EQ(station["record"].size(), 2u);
    EXPECT_EQ(station["record"][0]["endedMillis"], 300);
    EXPECT_EQ(station["record"][0]["segment"], "eth1");
    EXPECT_EQ(station["record"][1]["segment"], "any");
}

TEST(StationStatusTest, ALabelThatIsNoUtf8StillMakesAValidDocument) {
    StatusRow r = row(1, TargetStatus::Ready);
    r.label = "bad \xff\xfe label \x1b[2J";
    std::string text = stationText({installer(1, "eth1", {r})}, 0);
    Json json = Json::parse(text);
    EXPECT_EQ(json["targets"][0]["label"],
              std::string("bad \xEF\xBF\xBD\xEF\xBF\xBD label \x1b[2J"));
}

TEST(StatusBoardTest, RowsKeepTheirOrderAndAddressAndFollowTheProgress) {
    StatusBoard board;
    Target a;
    a.mac = mac(2);
    a.label = "a";
    a.isRouter = 1;
    a.ipAddress = 7;
    a.prefixLength = 24;
    Target b = a;
    b.mac = mac(1);
    b.label = "b";
    InstallProgress ready;
    ready.status = TargetStatus::Ready;
    board.show(a, ready, 0);
    board.show(b, ready, 0);
    InstallProgress installing;
    installing.status = TargetStatus::Installing;
    installing.progressDone = 5;
    board.progress(mac(2), installing, 1);
    board.progress(mac(9), installing, 1);  // never shown: no row
    std::vector<StatusRow> rows = board.rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].label, "a");
    EXPECT_EQ(rows[0].progress.progressDone, 5u);
    EXPECT_EQ(rows[0].ipAddress, 7u);
    EXPECT_EQ(rows[1].label, "b");

    // A Ready router that stops announcing goes; the installing one stays.
    board.expire(StatusBoard::kReadyForgetMicros + 1);
    rows = board.rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].label, "a");
}

TEST(StatusBoardTest, FinishedRoutersAreKeptUpToTheLimitOldestGoingFirst) {
    StatusBoard board;
    InstallProgress done;
    done.status = TargetStatus::Done;
    Target t;
    const size_t total = StatusBoard::kFinishedLimit + 3;
    for (size_t i = 0; i < total; ++i) {
        t.mac = MacAddress{{0x02, 0, 0, 0, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)}};
        t.label = std::to_string(i);
        board.show(t, done, i);
    }
    std::vector<StatusRow> rows = board.rows();
    ASSERT_EQ(rows.size(), StatusBoard::kFinishedLimit);
    EXPECT_EQ(rows.front().label, "3");
    EXPECT_EQ(rows.back().label, std::to_string(total - 1));
}

}  // namespace
}  // namespace vantrell
