#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "DiskFixture.h"
#include "localdisk/DiskTools.h"
#include "localdisk/DriveTable.h"
#include "localdisk/LocalJobRegistry.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace vantrell::test {
namespace {

class LocalInstallJobTest : public DiskImageTest {
protected:
    void SetUp() override {
        setDiskTools(DiskTools{});
        prepareImage(7);
    }

    Target drive() {
        std::optional<Target> target = DriveTable::instance().addDevice(m_image);
        EXPECT_TRUE(target.has_value());
        target->packageDir = m_packages;
        return *target;
    }

    std::vector<std::string> texts(const std::vector<InstallProgress>& reports) {
        std::vector<std::string> result;
        for (const InstallProgress& report : reports) {
            result.push_back(report.statusText);
        }
        return result;
    }
};

const std::set<std::string> kSystemFiles = {"linux", "initrd.rgz", "syslinux.cfg", "mbr",
                                            "autorun.scr"};

TEST_F(LocalInstallJobTest, TwoPackagesReportEveryStepWithItsBytesAndLandOnTheVolume) {
    writePatternFile(m_packages + "/system-7.15.npk", 4000000, 1);
    writePatternFile(m_packages + "/wireless-7.15.npk", 6000000, 2);
    Target target = drive();
    target.packages = {"system-7.15.npk", "wireless-7.15.npk"};
    target.progressTotal = 10000000;
    ReportLog reports;

    InstallProgress last = runLocalJob(m_registry, target);

    EXPECT_EQ(last.status, TargetStatus::Done) << last.statusText;
    std::vector<InstallProgress> seen = reports.reportsFor(target.mac);
    ASSERT_EQ(texts(seen), (std::vector<std::string>{
                               "Preparing for installation...", "Formatting drive...",
                               "Copying system files...", "Copying file: system-7.15.npk",
                               "Copying file: wireless-7.15.npk", "Installation completed"}));
    std::vector<uint32_t> done;
    for (const InstallProgress& report : seen) {
        done.push_back(report.progressDone);
        EXPECT_EQ(report.progressTotal, 10000000u);
    }
    EXPECT_EQ(done, (std::vector<uint32_t>{0, 0, 0, 0, 4000000, 10000000}));
    for (size_t i = 0; i + 1 < seen.size(); ++i) {
        EXPECT_EQ(seen[i].status, TargetStatus::Installing);
    }
    EXPECT_EQ(seen.back().status, TargetStatus::Done);

    std::set<std::string> expected = kSystemFiles;
    expected.insert({"system-7.15.npk", "wireless-7.15.npk"});
    EXPECT_EQ(volumeNames(m_image), expected);
    std::set<std::string> withLoader = expected;
    withLoader.insert({"ldlinux.sys", "ldlinux.c32"});
    EXPECT_EQ(volumeNames(m_image, true), withLoader);
    EXPECT_TRUE(sameBytes(volumeFile(m_image, "system-7.15.npk"),
                          readFile(m_packages + "/system-7.15.npk")));
    EXPECT_TRUE(sameBytes(volumeFile(m_image, "wireless-7.15.npk"),
                          readFile(m_packages + "/wireless-7.15.npk")));
    EXPECT_EQ(volumeFile(m_image, "linux"), m_contents.kernel);
    EXPECT_EQ(volumeFile(m_image, "initrd.rgz"), m_contents.initrd);
    EXPECT_EQ(volumeFile(m_image, "syslinux.cfg"), m_contents.bootConfig);
    EXPECT_EQ(volumeFile(m_image, "mbr"), m_firstSector);
    EXPECT_EQ(volumeFile(m_image, "autorun.scr"), "");
    // The real checker agrees that the job left a sound FAT32 volume.
    EXPECT_EQ(runShell("fsck.fat -n " + shellQuote(m_image) + " >/dev/null 2>&1").status, 0);
}

TEST_F(LocalInstallJobTest, NoPackagesAndNoScriptLeaveSystemFilesAndAnEmptyScript) {
    LogCapture log;
    InstallProgress last = runLocalJob(m_registry, drive());
    EXPECT_EQ(last.status, TargetStatus::Done);
    EXPECT_EQ(last.statusText, "Installation completed");
    EXPECT_EQ(volumeNames(m_image), kSystemFiles);
    EXPECT_EQ(volumeFile(m_image, "autorun.scr"), "");
    EXPECT_TRUE(log.contains("format done"));
    EXPECT_TRUE(log.containsPrefix("cmdline: "));
}

TEST_F(LocalInstallJobTest, ScriptIsCopiedUnchangedAndFollowedByTheRateLine) {
    std::string script;
    for (int i = 0; script.size() < 10000; ++i) {
        script += "/system identity set name=router" + std::to_string(i) + "\n";
    }
    writeFile(m_dir.file("first.rsc"), script);
    Target target = drive();
    target.useScript = 1;
    target.scriptPath = m_dir.file("first.rsc");
    target.baudRate = 115200;
    target.keepConfig = 1;          // ignored by a local disk
    target.applyDefaultConfig = 1;  // ignored too
    target.ipAddress = 0x0258a8c0;  // no address lines on a local disk
    target.prefixLength = 24;

    EXPECT_EQ(runLocalJob(m_registry, target).status, TargetStatus::Done);
    EXPECT_EQ(volumeFile(m_image, "autorun.scr"),
              script + "\n/port set [/port find] baud-rate=115200\n");
}

TEST_F(LocalInstallJobTest, MissingScriptFailsWithCannotCopyConfig) {
    Target target = drive();
    target.useScript = 1;
    target.scriptPath = m_dir.file("no-such.rsc");
    LogCapture log;
    ReportLog reports;

    InstallProgress last = runLocalJob(m_registry, target);

    EXPECT_EQ(last.status, TargetStatus::Failed);
    EXPECT_EQ(last.statusText, "Cannot copy config");
    EXPECT_EQ(last.progressDone, 0u);
    EXPECT_TRUE(log.contains("Cannot open script"));
    EXPECT_TRUE(log.contains("failed: Cannot copy config"));
    EXPECT_EQ(reports.reportsFor(target.mac).back().statusText, "Cannot copy config");
}

// Each failure of the sequence, with its text; every failed job reports done 0.
TEST_F(LocalInstallJobTest, FailuresEndTheJobWithTheirText) {
    struct Case {
        const char* name;
        std::function<void(Target&)> arrange;
        const char* text;
        const char* logLine;
    };
    std::vector<Case> cases = {
        {"image gone", [&](Target&) { std::filesystem::remove(m_image); }, "Cannot open device",
         nullptr},
        {"address never given out", [&](Target& t) { t.mac.bytes[5] = 0xFE; }, "Cannot open device",
         "no drive for "},
        {"image shorter than a sector", [&](Target&) { writeFile(m_image, "short"); },
         "Cannot seek read device", nullptr},
        {"kernel absent from the store", [&](Target&) { makeStore(m_dir, m_contents, {120}); },
         "Cannot copy system files", "ResourceID=120"},
        {"boot configuration absent from the store",
         [&](Target&) { makeStore(m_dir, m_contents, {124}); }, "Cannot copy system files",
         "ResourceID=124"},
        {"package missing", [&](Target& t) { t.packages = {"gone.npk"}; },
         "Cannot get package size", "Cannot open file"},
        {"package name leaving the directory",
         [&](Target& t) {
             writeFile(m_dir.file("secret"), "x");
             t.packages = {"../secret"};
         },
         "Cannot copy packages", "invalid package name: ../secret"},
        {"formatter that fails",
         [&](Target&) {
             DiskTools tools;
             tools.formatter = "false";
             setDiskTools(tools);
         },
         "Cannot format device", "format failed: exit status 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Target target = drive();
        c.arrange(target);
        LogCapture log;
        InstallProgress last = runLocalJob(m_registry, target);
        EXPECT_EQ(last.status, TargetStatus::Failed);
        EXPECT_EQ(last.statusText, c.text);
        EXPECT_EQ(last.progressDone, 0u);
        EXPECT_TRUE(log.contains(std::string("failed: ") + c.text));
        if (c.logLine != nullptr) {
            EXPECT_TRUE(log.containsPrefix(c.logLine));
        }
        setDiskTools(DiskTools{});
    }
}

TEST_F(LocalInstallJobTest, AbsentKernelFailsOnlyAfterTheFormat) {
    makeStore(m_dir, m_contents, {120, 124, 132});
    InstallProgress last = runLocalJob(m_registry, drive());
    EXPECT_EQ(last.statusText, "Cannot copy system files");
    // The first sector was wiped and the volume made before the store was asked.
    std::string boot = readFile(m_image).substr(0, 512);
    EXPECT_EQ(boot.substr(82, 5), "FAT32");
    EXPECT_TRUE(volumeNames(m_image).empty());
}

TEST_F(LocalInstallJobTest, QueryWithoutJobIsEmptyAndASecondStartIsRefused) {
    InstallProgress none = m_registry.queryLocalJob(drive().mac);
    EXPECT_EQ(none.status, TargetStatus::Absent);
    EXPECT_EQ(none.progressTotal, 0u);
    EXPECT_EQ(none.progressDone, 0u);
    EXPECT_EQ(none.statusText, "");

    DiskTools slow;
    slow.formatter = VANTRELL_SOURCE_DIR "/tests/localdisk/sleeping-program.sh";
    setDiskTools(slow);
    Target target = drive();
    ASSERT_TRUE(m_registry.startLocalJob(target));
    EXPECT_FALSE(m_registry.startLocalJob(target));
    EXPECT_EQ(m_registry.queryLocalJob(target.mac).status, TargetStatus::Installing);
    m_registry.removeLocalJob(target.mac);
    EXPECT_FALSE(m_registry.hasLocalJob(target.mac));
    m_registry.removeLocalJob(target.mac);  // nothing left: nothing happens
}

TEST_F(LocalInstallJobTest, CancelEndsTheRunningFormatterAndTheJob) {
    DiskTools slow;
    slow.formatter = VANTRELL_SOURCE_DIR "/tests/localdisk/sleeping-program.sh";
    std::string pidFile = m_dir.file("formatter.pid");
    ::setenv("SLEEPING_PROGRAM_PID", pidFile.c_str(), 1);
    setDiskTools(slow);
    Target target = drive();
    ReportLog reports;
    LogCapture log;
    ASSERT_TRUE(m_registry.startLocalJob(target));
    for (int i = 0; i < 500 && readFile(pidFile).empty(); ++i) {
        ::usleep(10000);
    }
    pid_t formatter = static_cast<pid_t>(std::stol("0" + readFile(pidFile)));
    ASSERT_GT(formatter, 0);

    m_registry.removeLocalJob(target.mac);

    for (int i = 0; i < 500 && !log.contains("failed: Installation cancelled"); ++i) {
        ::usleep(10000);
    }
    EXPECT_TRUE(log.contains("format cancelled"));
    EXPECT_EQ(reports.reportsFor(target.mac).back().status, TargetStatus::Failed);
    EXPECT_NE(::kill(formatter, 0), 0) << "the formatter still runs";
    for (int i = 0; i < 500 && !log.containsPrefix("exit thread: "); ++i) {
        ::usleep(10000);
    }
    EXPECT_TRUE(log.containsPrefix("exit thread: "));
    ::unsetenv("SLEEPING_PROGRAM_PID");
}

}  // namespace
}  // namespace vantrell::test
