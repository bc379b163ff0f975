// Installers publishing their status files, and the reader that finds the live ones.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "install/StatusPublisher.h"
#include "support/TempDir.h"

namespace vantrell {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

StatusRow readyRow(const std::string& label) {
    StatusRow r;
    r.mac = MacAddress{{0x02, 0, 0, 0, 0, 1}};
    r.label = label;
    r.progress.status = TargetStatus::Ready;
    return r;
}

std::vector<std::string> names(const std::string& directory) {
    std::vector<std::string> found;
    for (const auto& item : std::filesystem::directory_iterator(directory)) {
        found.push_back(item.path().filename());
    }
    std::sort(found.begin(), found.end());
    return found;
}

// A process id that has ended (and been reaped).
pid_t endedProcess() {
    pid_t child = fork();
    if (child == 0) {
        _exit(0);
    }
    waitpid(child, nullptr, 0);
    return child;
}

TEST(StatusPublisherTest, PublishesWholeFilesAtMostEveryIntervalAndOnlyWhatChanged) {
    TempDir dir;
    std::string own = "installer-" + std::to_string(getpid()) + ".json";
    {
        StatusPublisher publisher(dir.path(), "vantrell-cli install", "");
        publisher.setSegment("eth1");
        EXPECT_TRUE(publisher.due(1000));
        publisher.publish({readyRow("first")}, 1000);
        // Only the finished file is there: the temporary one was renamed into place.
        EXPECT_EQ(names(dir.path()), std::vector<std::string>{own});
        std::optional<InstallerStatus> read = parseInstallerJson(readFile(publisher.path()));
        ASSERT_TRUE(read);
        EXPECT_EQ(read->pid, getpid());
        EXPECT_EQ(read->processStart, processStartTime(getpid()));
        EXPECT_EQ(read->segment, "eth1");
        ASSERT_EQ(read->rows.size(), 1u);
        EXPECT_EQ(read->rows[0].label, "first");
        struct stat st {};
        ASSERT_EQ(stat(publisher.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u);

        // A new status text is written at the next look (every 250 ms), a percentage only
        // 500 ms after the last write.
        struct Step {
            uint64_t tick;
            const char* label;
            uint32_t done;
            bool due;
            const char* shownLabel;  // what the file holds after the step
            uint32_t shownDone;
        };
        const Step steps[] = {
            {1100, "second", 0, false, "first", 0},  // too soon: not even looked at
            {1250, "first", 0, true, "first", 0},    // unchanged: not rewritten
            {1300, "third", 0, false, "first", 0},   // looked at 50 ms ago
            {1500, "third", 0, true, "third", 0},    // a new text: written
            {1750, "third", 10, true, "third", 0},   // progress 250 ms after the write: later
            {2000, "third", 20, true, "third", 20},  // and 500 ms after it: written
            {2250, "third", 20, true, "third", 20},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.tick);
            EXPECT_EQ(publisher.due(step.tick), step.due);
            StatusRow row = readyRow(step.label);
            row.progress.progressDone = step.done;
            publisher.publish({row}, step.tick);
            read = parseInstallerJson(readFile(publisher.path()));
            ASSERT_TRUE(read);
            EXPECT_EQ(read->rows[0].label, step.shownLabel);
            EXPECT_EQ(read->rows[0].progress.progressDone, step.shownDone);
        }
        writeFile(dir.file("marker"), "");
        // An unchanged status is written again at the heartbeat, so readers see it is alive.
        int64_t before = read->updatedMillis;
        usleep(2000);
        StatusRow same = readyRow("third");
        same.progress.progressDone = 20;
        publisher.publish({same}, 2000 + StatusPublisher::kHeartbeatMillis);
        read = parseInstallerJson(readFile(publisher.path()));
        ASSERT_TRUE(read);
        EXPECT_GT(read->updatedMillis, before);
    }
    // The file goes with its publisher.
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"marker"});
}

TEST(StatusPublisherTest, VeryManyRowsKeepTheInstallsUnderWayAndTheCountsOfAll) {
    TempDir dir;
    StatusPublisher publisher(dir.path(), "vantrell-cli install", "");
    // In first-seen order: finished ones, routers waiting, and installs under way last.
    std::vector<StatusRow> rows;
    auto add = [&](size_t count, TargetStatus status) {
        for (size_t i = 0; i < count; ++i) {
            StatusRow row = readyRow(std::to_string(rows.size()));
            row.mac.bytes[4] = static_cast<uint8_t>(rows.size() >> 8);
            row.mac.bytes[5] = static_cast<uint8_t>(rows.size());
            row.progress.status = status;
            rows.push_back(row);
        }
    };
    add(400, TargetStatus::Done);
    add(100, TargetStatus::Ready);
    add(200, TargetStatus::Installing);
    add(20, TargetStatus::WaitingReboot);
    publisher.publish(rows, 0);
    std::optional<InstallerStatus> read = parseInstallerJson(readFile(publisher.path()));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->counts, (StatusCounts{100, 220, 400, 0}));
    ASSERT_EQ(read->rows.size(), StatusPublisher::kMaxRows);
    // Every install under way and every router waiting (the newest finished would fill the rest),
    // and the rows keep their order.
    EXPECT_EQ(countsOf(read->rows), (StatusCounts{100, 220, 0, 0}));
    EXPECT_EQ(read->rows.front().label, "400");
    EXPECT_EQ(read->rows.back().label, "719");
    EXPECT_TRUE(std::is_sorted(read->rows.begin(), read->rows.end(),
                               [](const StatusRow& a, const StatusRow& b) {
                                   return std::stoi(a.label) < std::stoi(b.label);
                               }));
    // So many rows are looked at less often.
    EXPECT_FALSE(publisher.due(StatusPublisher::kCrowdedIntervalMillis - 1));
    EXPECT_TRUE(publisher.due(StatusPublisher::kCrowdedIntervalMillis));
}

TEST(StatusPublisherTest, ADirectoryThatCannotBeWrittenLeavesTheInstallsAlone) {
    StatusPublisher nowhere("", "vantrell-cli install", "");
    EXPECT_FALSE(nowhere.due(0));
    nowhere.publish({readyRow("x")}, 0);
    StatusPublisher missing("/nonexistent/vantrell-status", "vantrell-cli install", "");
    missing.publish({readyRow("x")}, 0);
    EXPECT_FALSE(std::filesystem::exists(missing.path()));
}

TEST(StatusPublisherTest, TheReaderShowsLiveInstallersOnlyAndRemovesWhatTheDeadLeft) {
    TempDir dir;
    TempDir other;
    StatusPublisher live(dir.path(), "vantrell-cli install", "");
    live.publish({readyRow("live")}, 0);

    InstallerStatus s;
    s.program = "vantrell-cli install";
    s.rows = {readyRow("ghost")};
    // A process that ended; and this process's id with another start time (the id reused).
    s.pid = endedProcess();
    s.processStart = 99;
    std::string ended = dir.file("installer-" + std::to_string(s.pid) + ".json");
    writeFile(ended, installerText(s));
    s.pid = getpid();
    s.processStart = processStartTime(getpid()) + 1;
    writeFile(other.file("installer-" + std::to_string(s.pid) + ".json"), installerText(s));
    // A live process's id under another file name, a damaged file and a file of other names.
    s.pid = getppid();
    s.processStart = processStartTime(s.pid);
    writeFile(dir.file("installer-1.json"), installerText(s));
    writeFile(dir.file("installer-2.json"), "{\"format\":1,");
    writeFile(dir.file("notes.json"), installerText(s));

    std::vector<InstallerStatus> found =
        readInstallerStatuses({dir.path(), other.path(), dir.path(), "/nonexistent"});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].pid, getpid());
    EXPECT_EQ(found[0].rows[0].label, "live");
    EXPECT_FALSE(std::filesystem::exists(ended));
    EXPECT_TRUE(std::filesystem::exists(dir.file("installer-2.json")));
}

TEST(StatusPublisherTest, TheNewestRecordLinesGoWithTheStatus) {
    TempDir dir;
    std::string record = dir.file("installs.jsonl");
    std::string lines;
    // More than the tail that is read, so the first line read is cut and must be skipped.
    for (int i = 0; i < 400; ++i) {
        InstallRecordEntry e;
        e.mac = MacAddress{{0x02, 0, 0, 0, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)}};
        e.label = std::string(150, 'x') + std::to_string(i);
        e.status = static_cast<uint32_t>(TargetStatus::Done);
        e.endedMillis = 1000 + i;
        lines += recordLine(e) + "\n";
    }
    lines += "damaged line\n";
    writeFile(record, lines);
    std::vector<InstallRecordEntry> newest = newestRecordEntries(record, 3);
    ASSERT_EQ(newest.size(), 3u);
    EXPECT_EQ(newest[0].endedMillis, 1397);
    EXPECT_EQ(newest[2].endedMillis, 1399);
    EXPECT_LT(newestRecordEntries(record, 1000).size(), 400u);  // only the end was read
    EXPECT_TRUE(newestRecordEntries(dir.file("missing"), 3).empty());
    // A named pipe in its place is not waited on.
    ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
    EXPECT_TRUE(newestRecordEntries(dir.file("pipe"), 3).empty());

    StatusPublisher publisher(dir.path(), "vantrell", record);
    publisher.publish({}, 0);
    std::optional<InstallerStatus> read = parseInstallerJson(readFile(publisher.path()));
    ASSERT_TRUE(read);
    ASSERT_EQ(read->record.size(), StatusPublisher::kRecordLines);
    EXPECT_EQ(read->record.back().endedMillis, 1399);
}

}  // namespace
}  // namespace vantrell
