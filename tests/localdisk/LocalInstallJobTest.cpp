#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "localdisk/DiskTools.h"
#include "localdisk/InstallCheck.h"
#include "localdisk/LocalInstallJob.h"
#include "localdisk/LocalJobRegistry.h"
#include "support/DiskFixture.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

namespace vantrell::test {
namespace {

class LocalInstallJobTest : public DiskImageTest {
protected:
    void SetUp() override { prepareImage(7); }

    Target drive() { return imageDrive(); }

    // What the room check counts for the system files, "system.npk" and the script.
    std::vector<VolumeFile> filesWithPackage(uint64_t package, uint64_t script) const {
        return {{"linux", m_contents.kernel.size()},
                {"initrd.rgz", m_contents.initrd.size()},
                {"syslinux.cfg", m_contents.bootConfig.size()},
                {"mbr", 512},
                {"system.npk", package},
                {"autorun.scr", script}};
    }

    std::vector<std::string> texts(const std::vector<InstallProgress>& reports) {
        std::vector<std::string> result;
        for (const InstallProgress& report : reports) {
            result.push_back(report.statusText);
        }
        return result;
    }
};

// The plain listing after a job without packages. autorun.scr is among them even when there is no
// script, and is then empty.
const std::set<std::string> kSystemFiles = {"linux", "initrd.rgz", "syslinux.cfg", "mbr",
                                            "autorun.scr"};

// What a job that failed or was cancelled after its first write adds to its text.
const std::string kUnbootable = "; the drive was left unbootable";

// The last two bytes of the first sector: 55 AA where a firmware would boot the disk.
std::string bootSignature(const std::string& image) {
    return readFile(image).substr(510, 2);
}

TEST_F(LocalInstallJobTest, TwoPackagesReportEveryStepWithItsBytesAndLandOnTheVolume) {
    writePatternFile(m_packages + "/system-7.15.npk", 4000000, 1);
    writePatternFile(m_packages + "/wireless-7.15.npk", 6000000, 2);
    Target target = drive();
    target.packages = {"system-7.15.npk", "wireless-7.15.npk"};
    target.progressTotal = 10000000;
    using Step = LocalInstallJob::Step;
    struct StepLog {
        std::mutex mutex;
        std::vector<Step> steps;
    };
    auto stepLog = std::make_shared<StepLog>();
    ReportLog reports;
    LocalJobHooks hooks;
    hooks.report = reports.hook();
    hooks.step = [stepLog](const MacAddress&, Step step) {
        std::lock_guard<std::mutex> lock(stepLog->mutex);
        stepLog->steps.push_back(step);
    };
    useHooks(hooks);
    auto steps = [&] {
        std::lock_guard<std::mutex> lock(stepLog->mutex);
        return stepLog->steps;
    };

    InstallProgress last = runLocalJob(registry(), target);

    EXPECT_EQ(last.status, TargetStatus::Done) << last.statusText;
    std::vector<InstallProgress> seen = reports.reportsFor(target.mac);
    // Each step as it begins, with the bytes counted by then; a file's copy and read-back may
    // post more reports of its step as the bytes pass.
    std::vector<std::pair<std::string, uint64_t>> begun;
    uint64_t previous = 0;
    for (const InstallProgress& report : seen) {
        if (begun.empty() || begun.back().first != report.statusText) {
            begun.emplace_back(report.statusText, report.progressDone);
        }
        // One scale over the copy and the read-back: the packages' bytes count twice, and the
        // percentage never goes back.
        EXPECT_EQ(report.progressTotal, 20000000u);
        EXPECT_GE(report.progressDone, previous) << report.statusText;
        previous = report.progressDone;
    }
    EXPECT_EQ(begun, (std::vector<std::pair<std::string, uint64_t>>{
                         {"Preparing for installation...", 0},
                         {"Formatting drive...", 0},
                         {"Copying system files...", 0},
                         {"Copying file: system-7.15.npk", 0},
                         {"Copying file: wireless-7.15.npk", 4000000},
                         {"Writing to the drive...", 10000000},
                         {"Verifying...", 10000000},
                         {"Installation completed", 20000000}}));
    for (size_t i = 0; i + 1 < seen.size(); ++i) {
        EXPECT_EQ(seen[i].status, TargetStatus::Installing);
    }
    EXPECT_EQ(seen.back().status, TargetStatus::Done);
    // Every step begins once and in order: the benchmark times them apart. The sequence ends
    // just after its last report.
    waitUntil([&] { return !steps().empty() && steps().back() == Step::Ended; }, 5000);
    EXPECT_EQ(steps(), (std::vector<Step>{Step::Checks, Step::Format, Step::SystemFiles,
                                          Step::BootLoader, Step::Packages, Step::Script,
                                          Step::Flush, Step::Verify, Step::Ended}));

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

// A package's copy is followed inside the file: while the copier has read a third of it (here
// one that stops there for a second), the reports say so, with the speed.
TEST_F(LocalInstallJobTest, ProgressFollowsTheCopyInsideAFile) {
    writePatternFile(m_packages + "/system.npk", 3000000, 4);
    std::string copier = m_dir.file("copier.sh");
    writeFile(
        copier,
        "#!/bin/sh\nfor last; do :; done\nif [ \"$last\" = ::system.npk ]; then\n"
        "  exec 3<" +
            shellQuote(m_packages + "/system.npk") +
            "\n"
            "  dd bs=1000000 count=1 <&3 >/dev/null 2>&1\n  sleep 1\nfi\nexec mcopy \"$@\"\n");
    ASSERT_EQ(::chmod(copier.c_str(), 0755), 0);
    DiskTools tools;
    tools.copier = copier;
    useTools(tools);
    ReportLog reports;
    LocalJobHooks hooks;
    hooks.report = reports.hook();
    useHooks(hooks);
    Target target = drive();
    target.packages = {"system.npk"};
    target.progressTotal = 3000000;

    InstallProgress last = runLocalJob(registry(), target);

    EXPECT_EQ(last.status, TargetStatus::Done) << last.statusText;
    bool inside = false;
    bool rated = false;
    for (const InstallProgress& report : reports.reportsFor(target.mac)) {
        if (report.statusText == "Copying file: system.npk" && report.progressDone == 1000000) {
            inside = true;
            rated = rated || report.bytesPerSecond > 0;
            EXPECT_EQ(report.fileNumber, 1u);
            EXPECT_EQ(report.fileCount, 1u);
        }
    }
    EXPECT_TRUE(inside) << "no report while the file was copied";
    EXPECT_TRUE(rated) << "no speed while the file was copied";
}

// Progress is counted in 64 bits: sparse packages of more than 4 GiB in all keep the total the
// install plan summed, and the job's reports never pass 100 %. (The copier here copies the
// first package in no time and fails the second, so nothing of the 5 GiB is written.)
TEST_F(LocalInstallJobTest, PackagesOfMoreThanFourGibibytesKeepTheirTotal) {
    constexpr uint64_t kSize = UINT64_C(5) << 29;  // 2.5 GiB each
    for (const char* name : {"one.npk", "two.npk"}) {
        writeFile(m_packages + "/" + name, "");
        ASSERT_EQ(::truncate((m_packages + "/" + name).c_str(), static_cast<off_t>(kSize)), 0);
    }
    ASSERT_EQ(::truncate(m_image.c_str(), static_cast<off_t>(UINT64_C(6) << 30)), 0);
    std::string copier = m_dir.file("copier.sh");
    writeFile(copier,
              "#!/bin/sh\nfor last; do :; done\ncase \"$last\" in\n  ::one.npk) exit 0 ;;\n"
              "  ::two.npk) exit 1 ;;\nesac\nexec mcopy \"$@\"\n");
    ASSERT_EQ(::chmod(copier.c_str(), 0755), 0);
    DiskTools tools;
    tools.copier = copier;
    useTools(tools);
    ReportLog reports;
    LocalJobHooks hooks;
    hooks.report = reports.hook();
    useHooks(hooks);
    Target target = drive();
    target.packages = {"one.npk", "two.npk"};
    target.progressTotal = 2 * kSize;

    InstallProgress last = runLocalJob(registry(), target);

    EXPECT_EQ(last.statusText, "Cannot copy packages" + kUnbootable);
    bool secondSeen = false;
    for (const InstallProgress& report : reports.reportsFor(target.mac)) {
        SCOPED_TRACE(report.statusText);
        EXPECT_EQ(report.progressTotal, 4 * kSize);  // copied, then read back
        EXPECT_LE(progressPercent(report.progressDone, report.progressTotal), 100);
        if (report.statusText == "Copying file: two.npk") {
            secondSeen = true;
            EXPECT_EQ(report.progressDone, kSize);
            EXPECT_EQ(progressPercent(report.progressDone, report.progressTotal), 25);
        }
    }
    EXPECT_TRUE(secondSeen);
}

// Every file the job wrote is read back from the volume and compared with its source: a file
// changed between the write and the check fails the job with its name. So does what boots the
// disk: the boot sector and the loader as the boot loader step left them, and the loader's
// module as the installer carries it.
TEST_F(LocalInstallJobTest, FileChangedOnTheVolumeFailsTheCheckWithItsName) {
    writePatternFile(m_packages + "/system.npk", 300000, 1);
    writePatternFile(m_dir.file("other"), 300000, 2);
    writeFile(m_dir.file("first.rsc"), "/system identity set name=edge\n");
    struct Case {
        const char* name;
        std::string command;  // run on the volume between the write and the check
    };
    std::string other = shellQuote(m_dir.file("other"));
    std::vector<Case> cases = {
        {"system.npk", "mcopy -o -i IMAGE " + other + " ::system.npk"},
        {"linux", "mdel -i IMAGE ::linux"},
        {"initrd.rgz", "echo changed | mcopy -o -i IMAGE - ::initrd.rgz"},
        {"syslinux.cfg", "echo DEFAULT other | mcopy -o -i IMAGE - ::syslinux.cfg"},
        {"mbr", "head -c 512 /dev/zero | mcopy -o -i IMAGE - ::mbr"},
        {"autorun.scr", "printf '/system reset\\n' | mcopy -o -i IMAGE - ::autorun.scr"},
        // What boots: the boot code in the first sector, the loader and its module.
        {"boot sector",
         "printf 'no boot code' | dd of=IMAGE bs=1 seek=200 conv=notrunc status=none"},
        {"ldlinux.sys",
         "mattrib -r -s -h -i IMAGE ::ldlinux.sys && echo changed | mcopy -o -i IMAGE - "
         "::ldlinux.sys"},
        {"ldlinux.c32",
         "mattrib -r -s -h -i IMAGE ::ldlinux.c32 && echo changed | mcopy -o -i IMAGE - "
         "::ldlinux.c32"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Target target = drive();
        target.packages = {"system.npk"};
        target.progressTotal = 300000;
        target.useScript = 1;
        target.scriptPath = m_dir.file("first.rsc");
        target.baudRate = 9600;
        std::string command = c.command;
        for (size_t at; (at = command.find("IMAGE")) != std::string::npos;) {
            command.replace(at, 5, shellQuote(m_image));
        }
        int changed = -1;
        ReportLog reports;
        LocalJobHooks hooks;
        hooks.report = reports.hook();
        hooks.verify = [&](const std::string& device) {
            EXPECT_EQ(device, m_image);
            changed = runShell("MTOOLS_SKIP_CHECK=1 " + command + " 2>&1").status;
        };
        useHooks(hooks);
        LogCapture log;
        InstallProgress last = runLocalJob(registry(), target);
        EXPECT_EQ(changed, 0);
        EXPECT_EQ(last.status, TargetStatus::Failed);
        std::string text = std::string("Verification failed: ") + c.name + kUnbootable;
        EXPECT_EQ(last.statusText, text);
        EXPECT_EQ(last.progressDone, 0u);
        EXPECT_TRUE(log.contains("failed: " + text));
        EXPECT_EQ(bootSignature(m_image), std::string(2, '\0'));
        std::vector<std::string> seen = texts(reports.reportsFor(target.mac));
        EXPECT_NE(std::find(seen.begin(), seen.end(), "Verifying..."), seen.end());
    }
}

TEST_F(LocalInstallJobTest, NoPackagesAndNoScriptLeaveSystemFilesAndAnEmptyScript) {
    LogCapture log;
    InstallProgress last = runLocalJob(registry(), drive());
    EXPECT_EQ(last.status, TargetStatus::Done);
    EXPECT_EQ(last.statusText, "Installation completed");
    EXPECT_EQ(volumeNames(m_image), kSystemFiles);
    EXPECT_EQ(volumeFile(m_image, "autorun.scr"), "");
    EXPECT_TRUE(log.contains("format done"));
    EXPECT_TRUE(log.containsPrefix("cmdline: "));
}

TEST_F(LocalInstallJobTest, ScriptIsCopiedUnchangedAndFollowedByTheRateLine) {
    std::string script;
    // Numbered lines for at least 10000 bytes: a piece that is lost, doubled or out of place
    // changes the text, which a script of equal lines could hide.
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

    EXPECT_EQ(runLocalJob(registry(), target).status, TargetStatus::Done);
    // A newline goes in front of the rate line even though the script ends with one. A script
    // whose last line is unfinished thus cannot run together with the rate command.
    EXPECT_EQ(volumeFile(m_image, "autorun.scr"),
              script + "\n/port set [/port find] baud-rate=115200\n");
}

// Each failure of the sequence, with its text; every failed job reports done 0. A job that
// cannot finish fails before its first write: the image keeps its digest and its size. A drive
// taken away during its job fails the step under way, and the job says why, whoever notices
// first (the window's drive refresh, or the job's own failing step).
TEST_F(LocalInstallJobTest, FailuresEndTheJobWithTheirText) {
    struct Case {
        const char* name;
        std::function<void(Target&)> arrange;
        std::string text;
        const char* logLine;
        bool untouched;
    };
    // A copier that takes the image away at the named file and fails, as mcopy does on a drive
    // that is gone.
    auto takenAwayAt = [&](std::string destination) {
        return [this, destination](Target& t) {
            std::string copier = m_dir.file("copier.sh");
            writeFile(copier, "#!/bin/sh\nfor last; do :; done\nif [ \"$last\" = '" + destination +
                                  "' ]; then rm -f " + shellQuote(m_image) +
                                  "; echo 'I/O error' >&2; exit 1; fi\nexec mcopy \"$@\"\n");
            ASSERT_EQ(::chmod(copier.c_str(), 0755), 0);
            DiskTools tools;
            tools.copier = copier;
            useTools(tools);
            writePatternFile(m_packages + "/system.npk", 300000, 1);
            t.packages = {"system.npk"};
        };
    };
    int held = -1;
    std::vector<Case> cases = {
        {"image gone", [&](Target&) { std::filesystem::remove(m_image); }, "Cannot open device",
         nullptr, false},
        {"address never given out", [&](Target& t) { t.mac.bytes[5] = 0xFE; }, "Cannot open device",
         "no drive for ", true},
        {"image shorter than a sector", [&](Target&) { writeFile(m_image, "short"); },
         "Not enough room: 34095104 bytes needed, 5 available", nullptr, true},
        {"text file of 8 KiB", [&](Target&) { writePatternFile(m_image, 8192, 4); },
         "Not enough room: 34095104 bytes needed, 8192 available", nullptr, true},
        {"kernel absent from the store",
         [&](Target&) { useStore(makeStore(m_dir, m_contents, {120})); },
         "Cannot copy system files: linux (boot image 120) is missing", "ResourceID=120", true},
        {"initial file system absent from the store",
         [&](Target&) { useStore(makeStore(m_dir, m_contents, {132})); },
         "Cannot copy system files: initrd.rgz (boot image 132) is missing", "ResourceID=132",
         true},
        {"boot configuration absent from the store",
         [&](Target&) { useStore(makeStore(m_dir, m_contents, {124})); },
         "Cannot copy system files: syslinux.cfg (boot image 124) is missing", "ResourceID=124",
         true},
        {"package missing",
         [&](Target& t) {
             writePatternFile(m_packages + "/here.npk", 1000, 1);
             t.packages = {"here.npk", "gone.npk"};
         },
         "Cannot get package size: gone.npk", "Cannot open file", true},
        {"package that is a directory",
         [&](Target& t) {
             std::filesystem::create_directory(m_packages + "/folder.npk");
             t.packages = {"folder.npk"};
         },
         "Cannot get package size: folder.npk", "Cannot get file size", true},
        {"package name leaving the directory",
         [&](Target& t) {
             writeFile(m_dir.file("secret"), "x");
             t.packages = {"../secret"};
         },
         "Cannot copy packages: ../secret is no plain file name", "invalid package name: ../secret",
         true},
        {"script that does not exist",
         [&](Target& t) {
             t.useScript = 1;
             t.scriptPath = m_dir.file("no-such.rsc");
         },
         "Cannot copy config: " + m_dir.file("no-such.rsc") + " cannot be read",
         "Cannot open script", true},
        {"script that is a named pipe no one writes",
         [&](Target& t) {
             t.useScript = 1;
             t.scriptPath = m_dir.file("pipe.rsc");
             ASSERT_EQ(::mkfifo(t.scriptPath.c_str(), 0644), 0);
         },
         "Cannot copy config: " + m_dir.file("pipe.rsc") + " cannot be read", "Cannot open script",
         true},
        {"packages larger than the image",
         [&](Target& t) {
             writeFile(m_packages + "/big.npk", "");
             ASSERT_EQ(::truncate((m_packages + "/big.npk").c_str(), 70 << 20), 0);
             t.packages = {"big.npk"};
         },
         "Not enough room: 74785792 bytes needed, 67108864 available", nullptr, true},
        {"drive another install is writing",
         [&](Target&) {
             // What a second program's job holds on the drive while it writes it.
             held = ::open(m_image.c_str(), O_RDONLY | O_CLOEXEC);
             ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
         },
         "Drive is in use", "another install is writing ", true},
        {"formatter that fails",
         [&](Target&) {
             DiskTools tools;
             tools.formatter = "false";
             useTools(tools);
         },
         "Cannot format device" + kUnbootable, "format failed: exit status 1", false},
        {"drive taken away during the system files", takenAwayAt("::linux"), "Drive was removed",
         "I/O error", false},
        {"drive taken away during the packages", takenAwayAt("::system.npk"), "Drive was removed",
         "I/O error", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Target target = drive();
        c.arrange(target);
        std::string digest = digestAndSize(m_image);
        LogCapture log;
        InstallProgress last = runLocalJob(registry(), target);
        EXPECT_EQ(last.status, TargetStatus::Failed);
        EXPECT_EQ(last.statusText, c.text);
        EXPECT_EQ(last.progressDone, 0u);
        EXPECT_TRUE(log.contains("failed: " + c.text));
        if (c.logLine != nullptr) {
            EXPECT_TRUE(log.containsPrefix(c.logLine));
        }
        if (c.untouched) {
            EXPECT_EQ(digestAndSize(m_image), digest) << "the image was written";
            EXPECT_FALSE(log.contains("format before"));
        }
        if (held >= 0) {
            ::close(held);
            held = -1;
        }
    }
}

// Another file put at the image's path during a job, between two steps, is not the drive the
// job began with: the job writes nothing more, the new file keeps its digest and its size, and
// the job says the drive was removed. So does an image deleted before its first write.
TEST_F(LocalInstallJobTest, ImageReplacedDuringTheJobIsNotWrittenFurther) {
    using Step = LocalInstallJob::Step;
    // The steps up to Verify; Ended is left out because no work follows it that could be stopped.
    for (Step step : {Step::Checks, Step::Format, Step::SystemFiles, Step::BootLoader,
                      Step::Packages, Step::Script, Step::Flush, Step::Verify}) {
        for (bool deleted : {false, true}) {
            if (deleted && step != Step::Checks) {
                continue;  // a deletion after the first write is in the failures' table
            }
            SCOPED_TRACE("step " + std::to_string(static_cast<int>(step)) +
                         (deleted ? ", deleted" : ", replaced"));
            SetUp();
            std::string other = m_dir.file("other.img");
            // The same 64 MiB as the image, so neither the path nor the size gives the exchange
            // away and the job has to compare the file's identity.
            writePatternFile(other, 64 << 20, 9);
            // A second name that stays with the other file wherever it is moved.
            std::string otherLink = m_dir.file("other-link.img");
            ::unlink(otherLink.c_str());
            ASSERT_EQ(::link(other.c_str(), otherLink.c_str()), 0);
            // Measured through the second name, since the first is gone once the file has been
            // moved.
            std::string otherBefore = digestAndSize(otherLink);
            writePatternFile(m_packages + "/system.npk", 300000, 5);
            Target target = drive();
            target.packages = {"system.npk"};
            LocalJobHooks hooks;
            // step and deleted are captured by value as they belong to the loop; the exchange
            // happens on the announcement of the chosen step, before the work of that step.
            hooks.step = [&, step, deleted](const MacAddress&, Step now) {
                if (now == step) {
                    // rename() puts the other file at the path in one move, so the path is never
                    // empty. A descriptor opened earlier still refers to the old file, while
                    // programs that are given the path would open the new one.
                    EXPECT_EQ(deleted ? ::unlink(m_image.c_str())
                                      : ::rename(other.c_str(), m_image.c_str()),
                              0);
                }
            };
            useHooks(hooks);
            LogCapture log;

            InstallProgress last = runLocalJob(registry(), target);

            EXPECT_EQ(last.status, TargetStatus::Failed);
            EXPECT_EQ(last.statusText, "Drive was removed");
            EXPECT_TRUE(log.contains("failed: Drive was removed"));
            EXPECT_TRUE(
                log.containsPrefix(m_image + " is no longer the drive the job began with: "));
            // In the deleted case nothing took the image's place, so there is no other file that
            // could have been written.
            if (!deleted) {
                EXPECT_EQ(digestAndSize(otherLink), otherBefore)
                    << "the file that took the image's path was written";
            }
        }
    }
}

// A job handed the drive's identity as the operator chose it writes that disk only. Another
// file put at the path, or the image deleted, after the choice and before the job began fails
// it with "Drive was removed" before anything is written; the chosen disk itself is installed.
TEST_F(LocalInstallJobTest, JobWritesOnlyTheDiskThatWasChosen) {
    // None is the control: it shows that handing over an identity does not by itself make the job
    // fail.
    enum class Change { None, Replaced, Deleted };
    for (Change change : {Change::None, Change::Replaced, Change::Deleted}) {
        SCOPED_TRACE(change == Change::None       ? "the chosen disk"
                     : change == Change::Replaced ? "another file at the path"
                                                  : "the image deleted");
        SetUp();
        std::string other = m_dir.file("other.img");
        writePatternFile(other, 64 << 20, 9);
        std::string otherLink = m_dir.file("other-link.img");
        ::unlink(otherLink.c_str());
        ASSERT_EQ(::link(other.c_str(), otherLink.c_str()), 0);
        std::string otherBefore = digestAndSize(otherLink);
        Target target = drive();
        // Read before the change below, as the operator's choice is. Read afterwards, it would
        // describe the new file and the job would accept it.
        std::optional<DiskIdentity> chosen = DiskIdentity::at(m_image);
        ASSERT_TRUE(chosen.has_value());
        if (change == Change::Replaced) {
            ASSERT_EQ(::rename(other.c_str(), m_image.c_str()), 0);
        } else if (change == Change::Deleted) {
            ASSERT_EQ(::unlink(m_image.c_str()), 0);
        }
        LogCapture log;

        // The identity goes in with the start, so a change made before the job ran can be noticed;
        // the job's own first look would find only the new file.
        InstallProgress last = runLocalJob(registry(), target, 60000, chosen);

        if (change == Change::None) {
            EXPECT_EQ(last.status, TargetStatus::Done) << last.statusText;
            // The checks below are for a refused job.
            continue;
        }
        EXPECT_EQ(last.status, TargetStatus::Failed);
        EXPECT_EQ(last.statusText, "Drive was removed");
        EXPECT_TRUE(log.containsPrefix(m_image + " is no longer the drive that was chosen: "));
        EXPECT_FALSE(log.contains("format before"));
        EXPECT_EQ(digestAndSize(otherLink), otherBefore) << "the other file was written";
    }
}

// udev holds a shared lock on a disk for the moment it probes it, as after it is plugged in: the
// job waits for it instead of failing.
TEST_F(LocalInstallJobTest, ShortLockOfAProbeIsWaitedOut) {
    int probe = ::open(m_image.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(probe, LOCK_SH | LOCK_NB), 0);
    LogCapture log;
    const std::string waiting = "waiting for " + m_image + ": another program holds it";
    // The probe ends once the job waits for it.
    std::thread release([&] {
        waitUntil([&] { return log.contains(waiting); }, 30000);
        ::close(probe);
    });
    InstallProgress last = runLocalJob(registry(), drive());
    release.join();
    EXPECT_TRUE(log.contains(waiting));
    EXPECT_EQ(last.status, TargetStatus::Done) << last.statusText;
}

// The room the check asks for is enough for the real formatter, copier and boot loader
// installer, and a sector less is refused untouched.
TEST_F(LocalInstallJobTest, RoomAskedForIsEnoughAndNoMore) {
    writePatternFile(m_packages + "/system.npk", 40000000, 8);
    Target target = drive();
    target.packages = {"system.npk"};
    target.baudRate = 115200;
    std::vector<VolumeFile> files = filesWithPackage(40000000, 64);
    uint64_t needed = bytesNeededFor(files);
    ASSERT_GT(needed, 40000000u);

    ASSERT_EQ(::truncate(m_image.c_str(), static_cast<off_t>(needed - 512)), 0);
    std::string digest = digestAndSize(m_image);
    InstallProgress refused = runLocalJob(registry(), target);
    EXPECT_EQ(refused.statusText, "Not enough room: " + std::to_string(needed) + " bytes needed, " +
                                      std::to_string(needed - 512) + " available");
    EXPECT_EQ(digestAndSize(m_image), digest);

    ASSERT_EQ(::truncate(m_image.c_str(), static_cast<off_t>(needed)), 0);
    InstallProgress done = runLocalJob(registry(), target);
    EXPECT_EQ(done.status, TargetStatus::Done) << done.statusText;
    EXPECT_TRUE(sameBytes(volumeFile(m_image, "system.npk"), readFile(m_packages + "/system.npk")));
    EXPECT_EQ(runShell("fsck.fat -n " + shellQuote(m_image) + " >/dev/null 2>&1").status, 0);
}

// The volume is made with the cluster size, reserved sectors and FAT count the room check counts,
// whatever the formatter would choose itself: here one whose own choices leave a megabyte less,
// which the room asked for must still be enough for.
TEST_F(LocalInstallJobTest, FormatterOfOtherDefaultsMakesTheVolumeTheCheckCounted) {
    std::string formatter = m_dir.file("formatter.sh");
    writeFile(formatter, "#!/bin/sh\nexec mkfs.fat -s 2 -R 2048 -f 1 \"$@\"\n");
    ASSERT_EQ(::chmod(formatter.c_str(), 0755), 0);
    DiskTools tools;
    tools.formatter = formatter;
    useTools(tools);
    writePatternFile(m_packages + "/system.npk", 40000000, 8);
    Target target = drive();
    target.packages = {"system.npk"};
    std::vector<VolumeFile> files = filesWithPackage(40000000, 0);
    uint64_t needed = bytesNeededFor(files);
    ASSERT_EQ(::truncate(m_image.c_str(), static_cast<off_t>(needed)), 0);

    InstallProgress done = runLocalJob(registry(), target);

    EXPECT_EQ(done.status, TargetStatus::Done) << done.statusText;
    std::string report = runShell("fsck.fat -v -n " + shellQuote(m_image) + " 2>&1").output;
    EXPECT_NE(report.find("512 bytes per cluster"), std::string::npos) << report;
    EXPECT_NE(report.find("32 reserved sectors"), std::string::npos) << report;
    EXPECT_NE(report.find("2 FATs"), std::string::npos) << report;
}

// The smallest device the check allows is made a true FAT32 volume by mkfs.fat, and a sector
// less is not.
TEST_F(LocalInstallJobTest, SmallestAllowedDeviceMakesATrueFat32Volume) {
    // Formats an empty image of the given size and returns how many data clusters the checker
    // counts, or 0 with a failure when the report has no such line.
    auto clusters = [&](uint64_t bytes) -> unsigned long {
        std::string image = m_dir.file("edge.img");
        // Emptied first, so the second call does not find the file system of the first.
        writeFile(image, "");
        EXPECT_EQ(::truncate(image.c_str(), static_cast<off_t>(bytes)), 0);
        runShell("mkfs.fat -F 32 -I " + shellQuote(image) + " >/dev/null 2>&1");
        std::string report = runShell("fsck.fat -v -n " + shellQuote(image) + " 2>&1").output;
        // The number stands between the start of its line and these words: from "     65525 data
        // clusters" the part in front is cut out, and stoul() skips the blanks before the digits.
        size_t at = report.find(" data clusters");
        size_t start = report.rfind('\n', at);
        if (at == std::string::npos || start == std::string::npos) {
            ADD_FAILURE() << report;
            return 0;
        }
        return std::stoul(report.substr(start + 1, at - start - 1));
    };
    // FAT variants are told apart by the cluster count alone, and FAT32 begins at 65525. A volume
    // with fewer is taken for FAT16 by that rule, whatever the formatter was asked for.
    EXPECT_GE(clusters(kFat32MinimumBytes), 65525u);
    EXPECT_LT(clusters(kFat32MinimumBytes - 512), 65525u);
    // With no files to hold, only the lower limit of the volume itself decides.
    EXPECT_FALSE(holdsFiles(kFat32MinimumBytes - 512, {}));
    EXPECT_TRUE(holdsFiles(kFat32MinimumBytes, {}));
}

TEST_F(LocalInstallJobTest, QueryWithoutJobIsEmptyAndASecondStartIsRefused) {
    InstallProgress none = registry().queryLocalJob(drive().mac);
    EXPECT_EQ(none.status, TargetStatus::Absent);
    EXPECT_EQ(none.progressTotal, 0u);
    EXPECT_EQ(none.progressDone, 0u);
    EXPECT_EQ(none.statusText, "");

    DiskTools slow;
    // A formatter that does not end keeps the first job running, so the second start is sure to
    // meet it.
    slow.formatter = VANTRELL_SOURCE_DIR "/tests/localdisk/sleeping-program.sh";
    useTools(slow);
    Target target = drive();
    ASSERT_TRUE(registry().startLocalJob(target));
    EXPECT_FALSE(registry().startLocalJob(target));
    EXPECT_EQ(registry().queryLocalJob(target.mac).status, TargetStatus::Installing);
    registry().removeLocalJob(target.mac);
    // The registry forgets the job as soon as removeLocalJob() returns, even though it was in the
    // middle of formatting.
    EXPECT_FALSE(registry().hasLocalJob(target.mac));
    registry().removeLocalJob(target.mac);  // nothing left: nothing happens
}

TEST_F(LocalInstallJobTest, CancelEndsTheRunningFormatterAndTheJob) {
    DiskTools slow;
    slow.formatter = VANTRELL_SOURCE_DIR "/tests/localdisk/sleeping-program.sh";
    std::string pidFile = m_dir.file("formatter.pid");
    ::setenv("SLEEPING_PROGRAM_PID", pidFile.c_str(), 1);
    useTools(slow);
    Target target = drive();
    ReportLog reports;
    LocalJobHooks hooks;
    hooks.report = reports.hook();
    useHooks(hooks);
    LogCapture log;
    ASSERT_TRUE(registry().startLocalJob(target));
    pid_t formatter = waitForProcessId(pidFile);
    ASSERT_GT(formatter, 0);

    registry().removeLocalJob(target.mac);

    waitUntil([&] { return log.contains("failed: Installation cancelled" + kUnbootable); }, 5000);
    EXPECT_TRUE(log.contains("format cancelled"));
    EXPECT_EQ(reports.reportsFor(target.mac).back().status, TargetStatus::Failed);
    EXPECT_NE(::kill(formatter, 0), 0) << "the formatter still runs";
    EXPECT_TRUE(waitUntil([&] { return log.containsPrefix("exit thread: "); }, 5000));
    ::unsetenv("SLEEPING_PROGRAM_PID");
}

// A cancel that comes while the job reads the volume back ends it as cancelled, not as a file
// that failed the check: the copy being read and the source being hashed both stop.
TEST_F(LocalInstallJobTest, CancelDuringTheCheckEndsTheJobAsCancelled) {
    writePatternFile(m_packages + "/system.npk", 8 << 20, 3);
    Target target = drive();
    target.packages = {"system.npk"};
    std::atomic<bool> checking{false};
    std::promise<void> cancelSent;
    std::shared_future<void> cancelled = cancelSent.get_future().share();
    LocalJobHooks hooks;
    hooks.verify = [&](const std::string&) {
        checking = true;
        cancelled.wait();
    };
    useHooks(hooks);
    LogCapture log;
    ASSERT_TRUE(registry().startLocalJob(target));
    ASSERT_TRUE(waitUntil([&] { return checking.load(); }, 30000));

    registry().cancelLocalJob(target.mac);
    cancelSent.set_value();

    InstallProgress last;
    waitUntil(
        [&] {
            last = registry().queryLocalJob(target.mac);
            return last.status == TargetStatus::Failed;
        },
        10000);
    registry().removeLocalJob(target.mac);
    EXPECT_EQ(last.status, TargetStatus::Failed);
    EXPECT_EQ(last.statusText, "Installation cancelled" + kUnbootable);
    EXPECT_FALSE(log.containsPrefix("failed: Verification failed"));
    EXPECT_EQ(bootSignature(m_image), std::string(2, '\0'));
}

}  // namespace
}  // namespace vantrell::test
