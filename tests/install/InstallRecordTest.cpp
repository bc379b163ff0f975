/*
 * Checks the install record from end to end: a job becomes an entry, the entry one line of JSON,
 * and the line is appended to a file, read back and printed by the command-line program. The
 * fixture gives each test a fresh directory with two package files and its own digest cache, and
 * its helper runs the start and finish steps in the order a real job needs. Most other tests put
 * something awkward in the way, such as a line cut short, a number out of range, a second writer,
 * a named pipe or a huge file. Two tests run the program itself as a child process, to see its
 * output and its memory use.
 */
#include "install/InstallRecord.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "runtime/Ipv4Text.h"
#include "support/Netns.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

namespace vantrell::test {
namespace {

// The result is dereferenced unchecked, so the text must be a valid address.
uint32_t ip(const char* text) {
    return *parseDottedQuad(text);
}

std::string quoted(const std::string& text) {
    std::string result = "'";
    for (char c : text) {
        // Inside single quotes the shell has no escape, so a quote closes the string, adds an
        // escaped quote and opens it again: it's becomes 'it'\''s'.
        result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return result + "'";
}

class InstallRecordTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::mkdir(dir.file("sub").c_str(), 0755);
        writeFile(dir.file("system.npk"), "system bytes");
        writeFile(dir.file("sub/dhcp.npk"), std::string(70000, 'd'));
    }

    // A finished router job of 2 packages, as the install command leaves it.
    InstallRecordEntry finished(uint8_t n, TargetStatus status, const std::string& text) {
        // The number n ends both the hardware address and the label, which lets a test tell its
        // entries apart.
        Target job;
        job.isRouter = 1;
        job.mac = MacAddress{{0x02, 0x52, 0x53, 0x00, 0x00, n}};
        job.label = "router-" + std::to_string(n);
        job.arch = 7;
        job.installerVersion = parseVersion("7.15");
        job.packageDir = dir.path();
        job.packages = {"system.npk", "sub/dhcp.npk"};
        job.ipAddress = ip("192.168.88.10");
        job.prefixLength = 24;
        job.gateway = ip("192.168.88.1");
        job.keepBranding = 1;
        job.baudRate = 9600;
        job.useScript = 1;
        job.scriptPath = "/srv/lab.scr";
        // The packages are looked up here, so a file removed before this call is recorded without
        // size and digest. The two clocks are given different spans on purpose: the wall clock
        // runs 6333 ms up to the finish, the monotonic one 11250 - 5000 = 6250 ms, so a test can
        // see which of them the seconds come from.
        InstallRecordEntry entry = startRecordEntry(job, digests, 1797627784123, 5000);
        InstallProgress final{status, 0, 0, text};
        finishRecordEntry(entry, final, 1797627790456, 11250);
        return entry;
    }

    std::vector<std::string> lines(const std::string& path) {
        std::vector<std::string> result;
        std::ifstream in(path);
        // getline also yields a last line that has no line break, so a line cut short is counted
        // too.
        for (std::string line; std::getline(in, line);) {
            result.push_back(line);
        }
        return result;
    }

    TempDir dir;
    PackageDigests digests;
};

TEST_F(InstallRecordTest, LineHoldsTheJobItsPackagesAndTheOutcome) {
    InstallRecordEntry entry =
        finished(1, TargetStatus::Done, "Installation finished successfully");
    std::string line = recordLine(entry);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    nlohmann::json json = nlohmann::json::parse(line);
    EXPECT_EQ(json["started"], "2026-12-18T21:03:04.123Z");
    EXPECT_EQ(json["ended"], "2026-12-18T21:03:10.456Z");
    EXPECT_EQ(json["seconds"], 6.25) << "from the monotonic clock, not the wall clock";
    EXPECT_EQ(json["mac"], "02:52:53:00:00:01");
    EXPECT_EQ(json["label"], "router-1");
    EXPECT_EQ(json["arch"], "arm64");
    EXPECT_EQ(json["installerVersion"], "7.15");
    EXPECT_EQ(json["address"], "192.168.88.10");
    EXPECT_EQ(json["prefixLength"], 24);
    EXPECT_EQ(json["gateway"], "192.168.88.1");
    // The whole object is compared, so an option too many or too few fails as well as a wrong
    // value.
    EXPECT_EQ(json["options"], nlohmann::json::parse(R"({"keepConfig":false,"keepBranding":true,
        "applyDefaultConfig":false,"baudRate":9600,"script":"/srv/lab.scr"})"));
    EXPECT_EQ(json["status"], "OK");
    EXPECT_EQ(json["statusText"], "Installation finished successfully");
    ASSERT_EQ(json["packages"].size(), 2u);
    // The name the router saw; size and digest of the file sent, as sha256sum has them.
    EXPECT_EQ(json["packages"][1]["name"], "dhcp.npk");
    EXPECT_EQ(json["packages"][1]["path"], dir.file("sub/dhcp.npk"));
    EXPECT_EQ(json["packages"][1]["size"], 70000);
    // cut keeps the 64 hex digits and drops the file name; the line break it leaves is why one is
    // added to the recorded digest below.
    CommandResult reference = runCommand("sha256sum " + dir.file("sub/dhcp.npk") + " | cut -c1-64");
    EXPECT_EQ(json["packages"][1]["sha256"].get<std::string>() + "\n", reference.output);

    std::optional<InstallRecordEntry> back = parseRecordLine(line);
    ASSERT_TRUE(back);
    // Comparing the line written again covers each recorded field at once, without an equality
    // operator on the entry.
    EXPECT_EQ(recordLine(*back), line) << "reads back to the same line";
}

TEST_F(InstallRecordTest, ChangedPackageIsHashedAgainAndMissingOneHasNoDigest) {
    std::string path = dir.file("system.npk");
    std::optional<FileDigest> first = digests.digestOf(path);
    ASSERT_TRUE(first);
    // Same size, new content and time: a cache keyed on the name alone would keep the old.
    writeFile(path, "SYSTEM BYTES");
    // The first element is the access time, the second the modification time, set to one second
    // after 1970. Two writes close together could otherwise carry the same timestamp, and the
    // change would not show in size or time.
    timespec times[2] = {{0, UTIME_NOW}, {1, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
    std::optional<FileDigest> second = digests.digestOf(path);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->size, first->size);
    EXPECT_NE(second->sha256, first->sha256);

    ::unlink(dir.file("sub/dhcp.npk").c_str());
    // The package is already gone when this entry is started. The job is still recorded, with
    // nulls for what could not be found out.
    nlohmann::json json = nlohmann::json::parse(recordLine(finished(2, TargetStatus::Failed, "x")));
    EXPECT_TRUE(json["packages"][1]["size"].is_null());
    EXPECT_TRUE(json["packages"][1]["sha256"].is_null());
    EXPECT_EQ(json["status"], "Failed");
}

// Sets an environment variable while it lives.
class ScopedEnvironment {
public:
    // Only the pointer to the name is kept, so the name must outlive this object, as a string
    // literal does. The old value is copied before setenv, which may invalidate what getenv
    // returned.
    ScopedEnvironment(const char* name, const std::string& value) : m_name(name) {
        const char* old = std::getenv(name);
        m_old = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
        ::setenv(name, value.c_str(), 1);
    }
    // A variable that was not set before is removed again and not left behind as an empty one.
    ~ScopedEnvironment() { m_old ? ::setenv(m_name, m_old->c_str(), 1) : ::unsetenv(m_name); }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST_F(InstallRecordTest, AppendsWholeLinesAfterADamagedOneAndMakesTheDefaultDirectory) {
    // Moves the default record below the temporary directory, so the test does not touch the
    // record of the user who runs it.
    ScopedEnvironment dataHome("XDG_DATA_HOME", dir.file("data"));
    ASSERT_EQ(defaultRecordPath(), dir.file("data/vantrell/installs.jsonl"));
    InstallRecordFile record(defaultRecordPath());
    std::string error;
    ASSERT_TRUE(record.append(recordLine(finished(1, TargetStatus::Done, "ok")), error)) << error;
    {
        // A crash in the middle of a line: no line break at the end.
        std::ofstream cut(record.path(), std::ios::app);
        cut << R"({"started":"2026-12-18T21:0)";
    }
    ASSERT_TRUE(record.append(recordLine(finished(2, TargetStatus::Failed, "bad")), error));
    ASSERT_TRUE(record.append(recordLine(finished(3, TargetStatus::Done, "ok")), error));
    // The file now holds entry 1, the cut line, entry 2 and entry 3. Had the second append gone on
    // directly behind the cut text, there would be three lines and router-2 would be lost with the
    // damaged one.
    EXPECT_EQ(lines(record.path()).size(), 4u);

    InstallRecordFile::Reading reading;
    ASSERT_TRUE(record.read(reading, error)) << error;
    ASSERT_EQ(reading.entries.size(), 3u);
    EXPECT_EQ(reading.entries[1].label, "router-2");
    EXPECT_EQ(reading.entries[1].statusText, "bad");
    EXPECT_EQ(reading.damagedLines, std::vector<size_t>{2});

    // A line that is JSON but not a record, and one with a field of the wrong type.
    writeFile(dir.file("odd.jsonl"), "[1,2]\n{\"mac\":5}\n");
    InstallRecordFile::Reading odd;
    // Reading succeeds even when no line is usable; damage is reported through the list and not as
    // an error.
    ASSERT_TRUE(InstallRecordFile(dir.file("odd.jsonl")).read(odd, error));
    EXPECT_TRUE(odd.entries.empty());
    EXPECT_EQ(odd.damagedLines, (std::vector<size_t>{1, 2}));
}

TEST_F(InstallRecordTest, ARecordElsewhereNeedsItsDirectoryAndIsForItsOwnerAlone) {
    const std::string missing = dir.file("typo/installs.jsonl");
    std::string error;
    EXPECT_FALSE(InstallRecordFile(missing).prepare(error));
    EXPECT_EQ(error, "cannot write the install record " + missing + ": directory does not exist");
    EXPECT_FALSE(InstallRecordFile(missing).append("{}", error));
    EXPECT_EQ(error, "cannot open " + missing + ": directory does not exist");
    struct stat info {};
    EXPECT_NE(::stat(dir.file("typo").c_str(), &info), 0) << "no directory is made";

    // It holds the routers' addresses and the options.
    for (const char* name : {"prepared.jsonl", "appended.jsonl"}) {
        InstallRecordFile record(dir.file(name));
        // The first letter of the name picks the call, so both ways of creating the file are
        // checked for the same permissions.
        ASSERT_TRUE(name[0] == 'p' ? record.prepare(error) : record.append("{}", error)) << error;
        ASSERT_EQ(::stat(record.path().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
    }
}

TEST_F(InstallRecordTest, NumbersOutOfRangeMakeTheLineDamaged) {
    // Starts from a line known to be good and changes one field for each case, so that field alone
    // decides the result. The ordered type keeps the fields in the order they were written.
    nlohmann::ordered_json good = nlohmann::ordered_json::parse(
        recordLine(finished(1, TargetStatus::Done, "Installation finished successfully")));
    // The value is JSON text, so "\"6\"" is a string and not the number 6. Most cases sit at a
    // limit: a prefix of 32 is accepted and 33 is not, and 4294967296 is one more than 32 bits can
    // hold.
    struct Case {
        const char* field;
        const char* value;
        bool damaged;
    };
    const Case cases[] = {
        {"seconds", "-1", true},        {"seconds", "1e300", true},
        {"seconds", "\"6\"", true},     {"seconds", "0", false},
        {"seconds", "86400.5", false},  {"prefixLength", "1e10", true},
        {"prefixLength", "33", true},   {"prefixLength", "-1", true},
        {"prefixLength", "24.5", true}, {"prefixLength", "32", false},
        {"baudRate", "-1.5", true},     {"baudRate", "4294967296", true},
        {"baudRate", "115200", false},  {"size", "-5", false},  // a size it cannot read: none
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " " + c.value);
        nlohmann::ordered_json line = good;
        nlohmann::ordered_json value = nlohmann::ordered_json::parse(c.value);
        if (std::string(c.field) == "baudRate") {
            line["options"]["baudRate"] = value;
        } else if (std::string(c.field) == "size") {
            line["packages"][0]["size"] = value;
        } else {
            line[c.field] = value;
        }
        EXPECT_EQ(parseRecordLine(line.dump()).has_value(), !c.damaged);
    }
}

// Times before 1970 must round down to the second: -1 ms is second -1 plus 999 ms, not second 0
// less 1 ms. Likewise -86400001 is one millisecond more than a full day back and so falls on 30
// December.
TEST_F(InstallRecordTest, TimesBefore1970AreWrittenAndReadRight) {
    const std::pair<int64_t, const char*> times[] = {
        {-1, "1969-12-31T23:59:59.999Z"},
        {-1000, "1969-12-31T23:59:59.000Z"},
        {-86400001, "1969-12-30T23:59:59.999Z"},
        {0, "1970-01-01T00:00:00.000Z"},
        {1797627784123, "2026-12-18T21:03:04.123Z"},
    };
    for (const auto& [millis, text] : times) {
        EXPECT_EQ(recordTimeText(millis), text);
        InstallRecordEntry entry = finished(1, TargetStatus::Done, "ok");
        entry.startedMillis = millis;
        std::optional<InstallRecordEntry> back = parseRecordLine(recordLine(entry));
        ASSERT_TRUE(back) << text;
        EXPECT_EQ(back->startedMillis, millis);
    }
}

TEST_F(InstallRecordTest, WritersSideBySideNeverInterleave) {
    InstallRecordFile record(dir.file("installs.jsonl"));
    // The long status text makes each line over 3000 bytes, so that a line written in several
    // pieces would be likely to show up mixed with another.
    std::string line = recordLine(finished(1, TargetStatus::Done, std::string(3000, 'x')));
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
        writers.emplace_back([&] {
            std::string error;
            for (int i = 0; i < 100; ++i) {
                // Each append goes through an object of its own, so the writers share nothing but
                // the file, as separate processes would.
                EXPECT_TRUE(InstallRecordFile(record.path()).append(line, error)) << error;
            }
        });
    }
    for (std::thread& t : writers) {
        t.join();
    }
    std::vector<std::string> written = lines(record.path());
    ASSERT_EQ(written.size(), 400u);
    for (const std::string& l : written) {
        ASSERT_EQ(l, line);
    }
}

TEST_F(InstallRecordTest, UnwritableRecordSaysWhy) {
    std::string error;
    EXPECT_FALSE(InstallRecordFile(dir.path()).append("{}", error));
    // rfind with position 0 matches only at the start of the text, so this checks how the message
    // begins and leaves the rest open.
    EXPECT_EQ(error.rfind("cannot open " + dir.path() + ": Is a directory", 0), 0u) << error;
    // A plain file in the place of a directory must give the system's own reason and not the text
    // for a directory that does not exist.
    writeFile(dir.file("plain"), "");
    EXPECT_FALSE(InstallRecordFile(dir.file("plain/installs.jsonl")).append("{}", error));
    EXPECT_NE(error.find("Not a directory"), std::string::npos) << error;
    InstallRecordFile::Reading reading;
    EXPECT_FALSE(InstallRecordFile(dir.file("missing")).read(reading, error));
    // Linux lets a directory be opened for reading and fails only the read itself, so success of
    // the open is not enough to report a readable record.
    EXPECT_FALSE(InstallRecordFile(dir.path()).read(reading, error));
    EXPECT_EQ(error, "cannot read " + dir.path() + ": Is a directory");
}

// Runs step on a thread; when it has not returned after a while it is taken to wait in the
// open of a named pipe, and release (which opens the other end) lets it go on. True when the
// step returned without the release.
bool returnsWithoutHelp(const std::function<void()>& step, const std::function<void()>& release) {
    // The step needs a thread of its own, because a blocked open would otherwise stop the test
    // before it could call release.
    std::future<void> done = std::async(std::launch::async, step);
    bool returned = test::waitUntil(
        [&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10000);
    if (!returned) {
        release();
    }
    // Waits for the step to end even after a release, so the locals it refers to are still alive
    // while it runs, and passes on an exception it threw.
    done.get();
    return returned;
}

TEST_F(InstallRecordTest, ANamedPipeAsTheRecordNeverHoldsTheCommandOrTheWindow) {
    std::string fifo = dir.file("installs.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    InstallRecordFile record(fifo);
    // Without a reader, writing is refused at once. A step that waits for one is let go by a
    // reader that stays until the step has returned.
    int reader = -1;
    // Opening the read end with O_NONBLOCK returns at once even without a writer, and it frees a
    // writer that is blocked in its own open.
    auto openReader = [&] { reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); };
    for (bool prepare : {true, false}) {
        SCOPED_TRACE(prepare ? "prepare" : "append");
        std::string error;
        // Starts as true so that the check below passes only when the step itself reported a
        // failure.
        bool written = true;
        EXPECT_TRUE(returnsWithoutHelp(
            [&] { written = prepare ? record.prepare(error) : record.append("{}", error); },
            openReader));
        // A reader exists only if the step had to be let go. It is closed so that the next round
        // starts without one again.
        if (reader >= 0) {
            close(reader);
            reader = -1;
        }
        EXPECT_FALSE(written);
        EXPECT_NE(error.find(fifo), std::string::npos) << error;
    }
    // Without a writer, reading finds an empty record.
    InstallRecordFile::Reading reading;
    std::string error;
    // Opening the write end frees a blocked reader, and closing it straight away gives that reader
    // the end of the file.
    EXPECT_TRUE(returnsWithoutHelp([&] { record.read(reading, error); },
                                   [&] { close(open(fifo.c_str(), O_WRONLY | O_CLOEXEC)); }));
    EXPECT_TRUE(reading.entries.empty());
}

TEST_F(InstallRecordTest, AHugeFileWithoutLineBreaksIsReadInLittleMemory) {
    // 512 MiB of zeros (a sparse file) given as the record by mistake: one damaged line, and
    // the whole record after it, without holding the line.
    const std::string path = dir.file("huge");
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Extends the file to 536870912 bytes without writing them, so the test needs hardly any disk
    // space.
    ASSERT_EQ(::ftruncate(fd, off_t(512) << 20), 0);
    ::close(fd);
    std::string error;
    ASSERT_TRUE(
        InstallRecordFile(path).append(recordLine(finished(1, TargetStatus::Done, "ok")), error));

    // The program runs as a child so that its memory can be measured apart from that of the test
    // process.
    CommandResult result =
        runCommand(std::string(VANTRELL_CLI) + " record " + quoted(path) + " 2>&1");
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.output.rfind("vantrell-cli record: line 1 of " + path + " is damaged", 0), 0u)
        << result.output.substr(0, 300);
    EXPECT_NE(result.output.find("router-1"), std::string::npos) << result.output.substr(0, 300);
    rusage usage{};
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
    // For children, ru_maxrss is that of the largest one waited for, in KiB on Linux. The limit is
    // 256 MiB, half the size of the file, so a program that held the whole line would exceed it.
    EXPECT_LT(usage.ru_maxrss, 256 * 1024) << "KiB resident at most";
}

TEST_F(InstallRecordTest, RecordCommandPrintsATableAndFilters) {
    InstallRecordFile record(dir.file("installs.jsonl"));
    std::string error;
    record.append(recordLine(finished(1, TargetStatus::Done, "Installation finished successfully")),
                  error);
    record.append(
        recordLine(finished(2, TargetStatus::Failed, "Installation failed: bad router response")),
        error);
    // The cut third line goes into a copy; the filter check further down uses the undamaged
    // original.
    writeFile(dir.file("cut"), readFile(record.path()) + "{\"mac\":");
    const std::string cli = std::string(VANTRELL_CLI) + " record ";

    CommandResult all = runCommand(cli + quoted(dir.file("cut")) + " 2>&1");
    EXPECT_EQ(all.exitStatus, 0);
    const std::string packages = "system.npk, dhcp.npk";
    // A finished job shows OK and a failed one its status text, and the column is as wide as the
    // longest of them. The 6.25 seconds appear as 6.2: with one decimal the exact tie goes to the
    // even digit. Times lose their milliseconds and the address gains its prefix length.
    EXPECT_EQ(
        all.output,
        "vantrell-cli record: line 3 of " + dir.file("cut") +
            " is damaged; skipped\n"
            "STARTED (UTC)        MAC                LABEL     ADDRESS           SECONDS  STATUS"
            "                                    PACKAGES\n"
            "2026-12-18 21:03:04  02:52:53:00:00:01  router-1  192.168.88.10/24  6.2      OK"
            "                                        " +
            packages +
            "\n"
            "2026-12-18 21:03:04  02:52:53:00:00:02  router-2  192.168.88.10/24  6.2      "
            "Installation failed: bad router response  " +
            packages + "\n");

    CommandResult one = runCommand(cli + quoted(record.path()) + " --mac 02:52:53:00:00:02");
    EXPECT_EQ(one.exitStatus, 0);
    EXPECT_EQ(one.output.find("router-1"), std::string::npos) << one.output;
    EXPECT_NE(one.output.find("router-2"), std::string::npos) << one.output;

    // A file that does not exist, no file at all and an incomplete hardware address all end with
    // exit status 2, unlike a damaged line, which is skipped with status 0.
    for (const std::string& bad :
         {quoted(dir.file("missing")), std::string(), quoted(record.path()) + " --mac 02:52"}) {
        CommandResult refused = runCommand(cli + bad);
        EXPECT_EQ(refused.exitStatus, 2) << bad;
        EXPECT_NE(refused.output.find("vantrell-cli record: "), std::string::npos) << bad;
    }
}

}  // namespace
}  // namespace vantrell::test
