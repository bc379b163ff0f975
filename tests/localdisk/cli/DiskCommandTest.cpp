#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "DiskCommandFixture.h"
#include "bootimages/BootImageStore.h"
#include "support/DiskFixture.h"
#include "support/FakeMachine.h"
#include "support/PackageFileWriter.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

namespace vantrell::test {
namespace {

// One click on dhcp brings the system package it depends on, and that goes first.
TEST_F(DiskCommandTest, InstallsOntoANewImageDependenciesFirstAndShowsProgress) {
    std::string image = m_dir.file("new.img");
    writeFile(m_dir.file("first.rsc"), "/system identity set name=edge\n");
    CommandResult result = cli("disk " + shellQuote(image) + " " + shellQuote(m_packages) +
                               " dhcp-7.1.npk --size 67108864 --baud 115200"
                               " --script " +
                               shellQuote(m_dir.file("first.rsc")));

    EXPECT_EQ(result.status, 0) << result.output << m_stderr;
    // Each line but the summary is a percentage and a status text; the percentage never goes
    // back, the flush is a step of its own, and the summary says what went where.
    std::vector<std::string> lines;
    std::istringstream text(result.output);
    for (std::string line; std::getline(text, line);) {
        lines.push_back(line);
    }
    ASSERT_GE(lines.size(), 2u) << result.output;
    int previous = 0;
    std::vector<std::string> steps;
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        const std::string& line = lines[i];
        ASSERT_TRUE(line.size() > 7 && line[0] == '[' && line.substr(4, 3) == "%] ") << line;
        int percent = std::stoi(line.substr(1, 3));
        EXPECT_GE(percent, previous) << result.output;
        previous = percent;
        std::string step = line.substr(7, line.find("  (") - 7);
        if (steps.empty() || steps.back() != step) {
            steps.push_back(step);
        }
    }
    EXPECT_EQ(steps,
              (std::vector<std::string>{"Preparing for installation...", "Formatting drive...",
                                        "Copying system files...", "Copying file: system-7.1.npk",
                                        "Copying file: dhcp-7.1.npk", "Writing to the drive...",
                                        "Verifying...", "Installation completed"}));
    EXPECT_EQ(lines[lines.size() - 2], "[100%] Installation completed");
    EXPECT_EQ(lines.back().substr(0, 5), "Wrote") << lines.back();
    EXPECT_NE(lines.back().find(" MiB to " + image + " in 0:"), std::string::npos) << lines.back();
    EXPECT_NE(lines.back().find("; it is safe to remove."), std::string::npos) << lines.back();
    // The directory keeps the order of creation: the dependency went first.
    std::string listing = runShell("mdir -b -i " + shellQuote(image) + " ::").output;
    size_t system = listing.find("system-7.1.npk");
    size_t dhcp = listing.find("dhcp-7.1.npk");
    EXPECT_NE(dhcp, std::string::npos);
    EXPECT_LT(system, dhcp);
    EXPECT_EQ(volumeNames(image),
              (std::set<std::string>{"linux", "initrd.rgz", "syslinux.cfg", "mbr", "system-7.1.npk",
                                     "dhcp-7.1.npk", "autorun.scr"}));
    EXPECT_TRUE(
        sameBytes(volumeFile(image, "dhcp-7.1.npk"), readFile(m_packages + "/dhcp-7.1.npk")));
    EXPECT_EQ(volumeFile(image, "autorun.scr"),
              "/system identity set name=edge\n\n/port set [/port find] baud-rate=115200\n");
    // The job's thread, named for its drive, has ended with it: none is left running.
    EXPECT_EQ(m_stderr.find("ignoring 'terminate'"), std::string::npos) << m_stderr;
    EXPECT_NE(m_stderr.find(" name=local install " + image + "\n"), std::string::npos) << m_stderr;
}

TEST_F(DiskCommandTest, FailedJobEndsWithItsTextAndStatusThree) {
    putInPath("mkfs.fat", "#!/bin/sh\nexit 1\n");  // a formatter that fails
    std::string image = m_dir.file("disk.img");
    CommandResult result = cli("disk " + shellQuote(image) + " " + shellQuote(m_packages) +
                               " system-7.1.npk --size 67108864");
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.output.substr(result.output.rfind('[')),
              "[  0%] Cannot format device; the drive was left unbootable\n");
    EXPECT_NE(m_stderr.find("format failed: exit status 1"), std::string::npos) << m_stderr;
}

// What would stop the job after its first write stops the command before it: the target, made,
// grown or found, stays byte for byte and in size as it was.
TEST_F(DiskCommandTest, InstallThatCannotFinishWritesNothing) {
    std::string image = m_dir.file("disk.img");
    std::string notes = m_dir.file("notes.txt");
    writePatternFile(notes, 8192, 6);
    writeFile(m_dir.file("first.rsc"), "/system identity set name=edge\n");
    // Sparse, as large as no FAT32 file can be.
    PackageFileWriter()
        .packagePart("huge", kVersion)
        .holePart(0x20, 0x80000000u)
        .holePart(0x20, 0x80000000u)
        .writeTo(m_packages + "/huge.npk");
    struct Case {
        const char* name;
        std::string target;
        std::string arguments;
        std::vector<int> storeLeavesOut;
        std::string refusal;
    };
    std::string packages = " " + shellQuote(m_packages) + " dhcp-7.1.npk";
    std::vector<Case> cases = {
        {"empty store, new image",
         image,
         packages + " --size 67108864",
         {120, 124, 132},
         "Cannot copy system files: linux (boot image 120) is missing"},
        {"no boot configuration",
         image,
         packages + " --size 67108864",
         {124},
         "Cannot copy system files: syslinux.cfg (boot image 124) is missing"},
        {"package past the largest FAT32 file",
         image,
         " " + shellQuote(m_packages) + " huge.npk --size 8589934592",
         {},
         "Cannot copy packages: huge.npk is larger than a FAT32 file can be (4294967295 bytes)"},
        {"a package of the job as target",
         m_packages + "/system-7.1.npk",
         packages + " --size 67108864 --yes",
         {},
         "is the package system-7.1.npk, which the job copies"},
        {"the script as target, through a link",
         m_dir.file("script-link"),
         packages + " --script " + shellQuote(m_dir.file("first.rsc")) + " --size 67108864 --yes",
         {},
         "is the script " + m_dir.file("first.rsc") + ", which the job copies"},
        {"a boot image as target",
         "",
         packages + " --size 67108864 --yes",
         {},
         "is boot image 124, which the job copies"},
        {"text file as target",
         notes,
         packages,
         {},
         "Not enough room: 34095104 bytes needed, 8192 available"},
        {"text file grown too little",
         notes,
         packages + " --size 16777216",
         {},
         "Not enough room: 34095104 bytes needed, 16777216 available"},
        {"text file, store without a kernel",
         notes,
         packages + " --size 67108864",
         {120},
         "Cannot copy system files: linux (boot image 120) is missing"},
    };
    ASSERT_EQ(::symlink(m_dir.file("first.rsc").c_str(), m_dir.file("script-link").c_str()), 0);
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_store = makeStore(m_dir, {}, c.storeLeavesOut)->directory();
        if (c.target.empty()) {
            c.target = m_store + "/124";
        }
        std::string before = digestAndSize(c.target);
        CommandResult result = cli("disk " + shellQuote(c.target) + c.arguments);
        EXPECT_EQ(result.status, 3) << result.output << m_stderr;
        EXPECT_NE(m_stderr.find(c.refusal), std::string::npos) << m_stderr;
        EXPECT_NE(m_stderr.find("nothing was written"), std::string::npos) << m_stderr;
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(digestAndSize(c.target), before);
    }
    EXPECT_NE(::access(image.c_str(), F_OK), 0);
}

// A signal to the command ends the job and the programs it started, and the command says so;
// SIGKILL, which the command never sees, still ends them through the kernel.
TEST_F(DiskCommandTest, StoppingTheCommandEndsEveryProgramItStarted) {
    // A copier that never ends writes its process id.
    putInPath("mcopy",
              "#!/bin/sh\nexec " VANTRELL_SOURCE_DIR "/tests/localdisk/sleeping-program.sh\n");
    for (int signal : {SIGTERM, SIGINT, SIGKILL}) {
        SCOPED_TRACE(strsignal(signal));
        std::string pidFile = m_dir.file("copier.pid");
        std::filesystem::remove(pidFile);
        m_extraEnvironment = "SLEEPING_PROGRAM_PID=" + shellQuote(pidFile);
        std::string image = m_dir.file("disk.img");
        std::filesystem::remove(image);
        pid_t command = startCli("disk " + shellQuote(image) + " " + shellQuote(m_packages) +
                                 " system-7.1.npk --size 67108864");
        ASSERT_GT(command, 0);
        pid_t copier = waitForProcessId(pidFile);
        ASSERT_GT(copier, 0) << readFile(m_dir.file("stderr"));

        ::kill(command, signal);
        int status = 0;
        ASSERT_EQ(::waitpid(command, &status, 0), command);

        EXPECT_TRUE(waitUntil([&] { return processGone(copier); }, 5000))
            << "the copier still runs";
        if (signal == SIGKILL) {
            EXPECT_TRUE(WIFSIGNALED(status));
            continue;
        }
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 3);
        std::string output = readFile(m_dir.file("stdout"));
        EXPECT_EQ(output.substr(output.rfind('[')),
                  "[  0%] Installation cancelled; the drive was left unbootable\n")
            << output;
    }
}

// A job cancelled after the format (Ctrl-C while the second package is copied) leaves the
// kernel, the loader and a package on the drive: the boot sector's signature is cleared so that
// no machine starts it half made, and the command says so.
TEST_F(DiskCommandTest, CancelledJobLeavesTheDriveUnbootable) {
    std::string pidFile = m_dir.file("copier.pid");
    m_extraEnvironment = "SLEEPING_PROGRAM_PID=" + shellQuote(pidFile);
    std::string real = runShell("command -v mcopy").output;
    real = real.substr(0, real.find('\n'));
    putInPath("mcopy",
              "#!/bin/sh\nfor last; do :; done\nif [ \"$last\" = ::dhcp-7.1.npk ]; then exec " +
                  shellQuote(VANTRELL_SOURCE_DIR "/tests/localdisk/sleeping-program.sh") +
                  "; fi\nexec " + shellQuote(real) + " \"$@\"\n");
    std::string image = m_dir.file("disk.img");
    pid_t command = startCli("disk " + shellQuote(image) + " " + shellQuote(m_packages) +
                             " dhcp-7.1.npk --size 67108864");
    ASSERT_GT(command, 0);
    ASSERT_GT(waitForProcessId(pidFile), 0) << readFile(m_dir.file("stderr"));
    EXPECT_EQ(readFile(image).substr(510, 2), "\x55\xAA");

    ::kill(command, SIGINT);

    EXPECT_EQ(exitStatusOf(command), 3);
    std::string output = readFile(m_dir.file("stdout"));
    EXPECT_EQ(output.substr(output.rfind('[')),
              "[  0%] Installation cancelled; the drive was left unbootable\n")
        << output;
    EXPECT_EQ(readFile(image).substr(510, 2), std::string(2, '\0'));
    EXPECT_TRUE(volumeNames(image).count("system-7.1.npk")) << "the job ended elsewhere";
}

// One install at a time on a disk. While a job holds an image (here waiting in its formatter,
// its first sector wiped), a second command for it is refused at once: before its checks, its
// question, a byte written or grown, or "Formatting drive...". The first job's set is the one the
// disk ends with, and once that job has ended the disk takes the next install.
TEST_F(DiskCommandTest, SecondInstallOfADiskIsRefusedWhileTheFirstRuns) {
    useHeldFormatter();
    std::string image = m_dir.file("disk.img");
    writePatternFile(image, 1 << 20, 3);  // it holds data: a second command would ask
    ASSERT_EQ(::truncate(image.c_str(), 64 << 20), 0);
    std::string packages = " " + shellQuote(m_packages) + " ";
    pid_t first = startCli("disk " + shellQuote(image) + packages + "system-7.1.npk --yes", nullptr,
                           "first-");
    ASSERT_GT(first, 0);
    ASSERT_GT(waitForProcessId(m_dir.file("formatter.pid")), 0)
        << readFile(m_dir.file("first-stderr"));
    std::string held = digestAndSize(image);
    struct Case {
        const char* name;
        std::string options;
    };
    std::vector<Case> cases = {
        {"asked first", ""},
        {"unasked", " --yes"},
        {"to be grown", " --size 200000000 --yes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CommandResult second =
            cli("disk " + shellQuote(image) + packages + "dhcp-7.1.npk" + c.options, "yes\n");
        EXPECT_EQ(second.status, 3) << second.output << m_stderr;
        EXPECT_NE(m_stderr.find("vantrell-cli disk: Drive is in use; nothing was written.\n"),
                  std::string::npos)
            << m_stderr;
        EXPECT_EQ(second.output, "") << "asked, or a second job started";
        EXPECT_EQ(digestAndSize(image), held);
    }

    releaseFormatter();
    EXPECT_EQ(exitStatusOf(first), 0) << readFile(m_dir.file("first-stderr"));
    EXPECT_EQ(volumeNames(image), (std::set<std::string>{"linux", "initrd.rgz", "syslinux.cfg",
                                                         "mbr", "system-7.1.npk", "autorun.scr"}));
    CommandResult next = cli("disk " + shellQuote(image) + packages + "dhcp-7.1.npk --yes");
    EXPECT_EQ(next.status, 0) << next.output << m_stderr;
    EXPECT_TRUE(volumeNames(image).count("dhcp-7.1.npk"));
}

// An image that another program has locked (as "flock IMAGE sleep 6" does) is refused with
// "Drive is in use" and stays as it was: neither grown to --size nor written.
TEST_F(DiskCommandTest, ImageLockedByAnotherProgramIsNeitherGrownNorWritten) {
    std::string image = m_dir.file("disk.img");
    for (const char* options : {" --yes", " --size 200000000 --yes"}) {
        SCOPED_TRACE(options);
        writeFile(image, "");
        ASSERT_EQ(::truncate(image.c_str(), 100 << 20), 0);
        std::string before = digestAndSize(image);
        int held = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

        CommandResult result = cli("disk " + shellQuote(image) + " " + shellQuote(m_packages) +
                                   " system-7.1.npk" + options);
        ::close(held);

        EXPECT_EQ(result.status, 3) << result.output << m_stderr;
        EXPECT_NE(m_stderr.find("vantrell-cli disk: Drive is in use; nothing was written.\n"),
                  std::string::npos)
            << m_stderr;
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(digestAndSize(image), before);
    }
}

// An image file that already holds data is named and asked about as a device is; an empty,
// sparse or zero-filled one is not. A refusal leaves it as it was; --yes writes it unasked.
// An image file the kernel swaps to (under this name or another link of it) is refused before
// the operator is asked and before the job starts, as a mounted one is: the job could only fail
// on its first write.
TEST_F(DiskCommandTest, ImageInUseAsSwapIsRefusedBeforeItIsAsked) {
    std::string image = m_dir.file("swap.img");
    writePatternFile(image, 1 << 20, 6);
    ASSERT_EQ(::truncate(image.c_str(), 64 << 20), 0);
    std::string link = m_dir.file("swap link");
    ASSERT_EQ(::link(image.c_str(), link.c_str()), 0);
    std::string before = digestAndSize(image);
    for (const std::string& listed : {image, link}) {
        SCOPED_TRACE(listed);
        FakeMachine machine;
        std::string escaped = listed;
        for (size_t at = 0; (at = escaped.find(' ', at)) != std::string::npos;) {
            escaped.replace(at, 1, "\\040");
        }
        machine.addSwap(escaped, "file");

        CommandResult result =
            cli("disk " + shellQuote(image) + " " + shellQuote(m_packages) + " system-7.1.npk",
                "yes\n", &machine);

        EXPECT_EQ(result.status, 3) << result.output << m_stderr;
        EXPECT_NE(m_stderr.find("vantrell-cli disk: " + image +
                                " is in use as swap; nothing was written."),
                  std::string::npos)
            << m_stderr;
        EXPECT_EQ(result.output, "") << "asked about it";
        EXPECT_EQ(digestAndSize(image), before);
    }
}

// The command's own output sent into the image (a slip of the redirection) would land on the
// disk it makes: over its first sectors as the job writes them, or after the read-back that
// passed. Such a target is refused before anything is written.
TEST_F(DiskCommandTest, ImageThatTheOutputGoesToIsRefused) {
    std::string image = m_dir.file("kept.img");
    for (const char* redirection : {" 1<>", " >>"}) {
        SCOPED_TRACE(redirection);
        writePatternFile(image, 1 << 20, 7);
        ASSERT_EQ(::truncate(image.c_str(), 64 << 20), 0);
        std::string before = digestAndSize(image);

        CommandResult result = cli("disk " + shellQuote(image) + " " + shellQuote(m_packages) +
                                   " system-7.1.npk --yes" + redirection + shellQuote(image));

        EXPECT_EQ(result.status, 3) << m_stderr;
        EXPECT_NE(m_stderr.find("vantrell-cli disk: " + image +
                                " is where this command's output goes; nothing was written."),
                  std::string::npos)
            << m_stderr;
        EXPECT_EQ(digestAndSize(image), before);
    }
}

TEST_F(DiskCommandTest, ImageFileThatHoldsDataIsConfirmedFirst) {
    std::string image = m_dir.file("kept.img");
    auto sparse = [&](off_t size) {
        writeFile(image, "");
        ASSERT_EQ(::truncate(image.c_str(), size), 0);
    };
    struct Case {
        const char* name;
        std::function<void()> make;
        bool asked;
    };
    std::vector<Case> cases = {
        {"empty file", [&] { writeFile(image, ""); }, false},
        {"sparse image", [&] { sparse(64 << 20); }, false},
        {"zero-filled image", [&] { writeFile(image, std::string(64 << 20, '\0')); }, false},
        {"text file", [&] { writePatternFile(image, 8192, 5); }, true},
        {"one byte after a hole",
         [&] {
             sparse(64 << 20);
             int fd = ::open(image.c_str(), O_WRONLY);
             ASSERT_EQ(::pwrite(fd, "x", 1, 40 << 20), 1);
             ::close(fd);
         },
         true},
    };
    std::string arguments = "disk " + shellQuote(image) + " " + shellQuote(m_packages) +
                            " system-7.1.npk --size 67108864";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        std::string before = digestAndSize(image);
        CommandResult declined = cli(arguments, "no\n");
        bool asked = declined.output.find("This erases everything on " + image +
                                          " (disk image file, ") != std::string::npos;
        EXPECT_EQ(asked, c.asked) << declined.output;
        if (c.asked) {
            EXPECT_EQ(declined.status, 3);
            EXPECT_NE(m_stderr.find("not confirmed; nothing was written"), std::string::npos);
            EXPECT_EQ(digestAndSize(image), before);
            c.make();
            CommandResult forced = cli(arguments + " --yes", "");
            EXPECT_EQ(forced.status, 0) << m_stderr;
            EXPECT_EQ(forced.output.find("This erases everything"), std::string::npos);
        } else {
            EXPECT_EQ(declined.status, 0) << m_stderr;
        }
        EXPECT_TRUE(sameBytes(volumeFile(image, "system-7.1.npk"),
                              readFile(m_packages + "/system-7.1.npk")));
    }
}

// The image file written is the one the operator confirmed: another file put at its path while
// the question waits is neither grown nor written, and the confirmed one stays as it was.
TEST_F(DiskCommandTest, ImageReplacedWhileTheQuestionWaitsIsNotWritten) {
    std::string image = m_dir.file("kept.img");
    writePatternFile(image, 8192, 5);
    std::string confirmed = m_dir.file("confirmed.img");
    ASSERT_EQ(::link(image.c_str(), confirmed.c_str()), 0);
    std::string before = digestAndSize(confirmed);
    std::string other = m_dir.file("other.img");
    writePatternFile(other, 8192, 6);
    // The other file under a name of its own, to compare it when it has taken the image's.
    std::string otherKept = m_dir.file("other-kept.img");
    ASSERT_EQ(::link(other.c_str(), otherKept.c_str()), 0);
    std::string otherBefore = digestAndSize(otherKept);

    int status = cliAnswering(
        "disk " + shellQuote(image) + " " + shellQuote(m_packages) +
            " system-7.1.npk --size 67108864",
        [&] { ASSERT_EQ(::rename(other.c_str(), image.c_str()), 0); }, "yes\n");

    EXPECT_EQ(status, 3) << m_stderr;
    EXPECT_NE(m_stderr.find("vantrell-cli disk: " + image +
                            " is no longer the disk that was confirmed: it is another file"),
              std::string::npos)
        << m_stderr;
    EXPECT_NE(m_stderr.find("; nothing was written.\n"), std::string::npos) << m_stderr;
    EXPECT_EQ(readFile(m_dir.file("stdout")).find("%] "), std::string::npos) << "a job started";
    EXPECT_EQ(digestAndSize(otherKept), otherBefore) << "the other file was written";
    EXPECT_EQ(digestAndSize(confirmed), before);
}

// The install checks refuse a list that ends up empty, before the image is made.
TEST_F(DiskCommandTest, SelectionThatEndsEmptyIsRefused) {
    std::string image = m_dir.file("disk.img");
    CommandResult result = cli("disk " + shellQuote(image) + " " + shellQuote(m_packages) +
                               " system-7.1.npk system-7.1.npk --size 67108864");
    EXPECT_EQ(result.status, 3);
    EXPECT_NE(m_stderr.find("No packages selected"), std::string::npos) << m_stderr;
    EXPECT_NE(::access(image.c_str(), F_OK), 0);
}

// A selection that is not the one the files ask for is refused with the reason, before the image
// is made: a package whose dependency no package provides, a file that a later click deselects
// (here the system that dhcp had brought along, and dhcp with it), or a file in conflict with a
// package selected after it.
TEST_F(DiskCommandTest, FileTheClicksLeaveOutIsRefusedWithTheReason) {
    PackageFileWriter()
        .packagePart("lost", kVersion)
        .dependencies({{"nowhere", kVersion, 0}})
        .writeTo(m_packages + "/lost.npk");
    PackageFileWriter().packagePart("ntp", kVersion).writeTo(m_packages + "/ntp.npk");
    PackageFileWriter()
        .packagePart("system", kVersion + 1)
        .writeTo(m_packages + "/system-7.1.1.npk");
    std::string image = m_dir.file("disk.img");
    struct Case {
        std::string files;
        std::string text;
    };
    const Case cases[] = {
        {"lost.npk ntp.npk",
         "vantrell-cli disk: 'lost.npk' cannot be installed: Missing: nowhere\n"},
        {"dhcp-7.1.npk system-7.1.npk ntp.npk",
         "vantrell-cli disk: 'dhcp-7.1.npk' was deselected by a later click; 'system-7.1.npk' was "
         "deselected by a later click\n"},
        {"system-7.1.npk system-7.1.1.npk",
         "vantrell-cli disk: 'system-7.1.npk' conflicts with the selected system-7.1.1.npk\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.files);
        CommandResult result = cli("disk " + shellQuote(image) + " " + shellQuote(m_packages) +
                                   " " + c.files + " --size 67108864");
        EXPECT_EQ(result.status, 3) << result.output;
        EXPECT_NE(m_stderr.find(c.text), std::string::npos) << m_stderr;
        EXPECT_NE(::access(image.c_str(), F_OK), 0);
        std::filesystem::remove(image);
    }
}

// An image file the command made and could not make as long as --size asks is taken away again:
// here the shell's file size limit refuses the length.
TEST_F(DiskCommandTest, ImageThatCannotBeSizedIsNotLeftBehind) {
    std::string image = m_dir.file("disk.img");
    CommandResult result =
        runShell("trap '' XFSZ; ulimit -f 1024; " + environment(nullptr) + " " +
                 VANTRELL_CLI " disk " + shellQuote(image) + " " + shellQuote(m_packages) +
                 " system-7.1.npk --size 67108864 </dev/null 2>&1");
    EXPECT_EQ(result.status, 3) << result.output;
    EXPECT_NE(result.output.find("cannot make " + image + " 67108864 bytes long"),
              std::string::npos)
        << result.output;
    EXPECT_NE(::access(image.c_str(), F_OK), 0);
}

// Bad command lines are refused before anything is written.
TEST_F(DiskCommandTest, BadArgumentsWriteNothing) {
    std::string image = m_dir.file("disk.img");
    struct Case {
        std::string arguments;
        std::string message;
    };
    std::vector<Case> cases = {
        {shellQuote(image) + " " + shellQuote(m_packages) + " system-7.1.npk", "does not exist"},
        {shellQuote(image) + " " + shellQuote(m_packages) + " gone.npk --size 67108864",
         "'gone.npk' is not a package of"},
        {shellQuote(image) + " " + shellQuote(m_packages) + " --size 67108864",
         "at least one package file"},
        {shellQuote(image) + " " + shellQuote(m_packages) + " system-7.1.npk --size 12x",
         "--size needs"},
        // A size past the largest one taken names the bounds, not only the lower one.
        {shellQuote(image) + " " + shellQuote(m_packages) +
             " system-7.1.npk --size 1125899906842625",
         "--size needs a byte count from 512 to 1125899906842624"},
        {shellQuote(image) + " " + shellQuote(m_packages) + " system-7.1.npk --baud fast",
         "--baud needs"},
        {shellQuote(image) + " " + shellQuote(m_packages) +
             " system-7.1.npk --size 67108864 --script /no/such.rsc",
         "cannot read the script"},
        {shellQuote(m_dir.path()) + " " + shellQuote(m_packages) + " system-7.1.npk",
         "neither a drive nor a disk image file"},
        {"/dev/null " + shellQuote(m_packages) + " system-7.1.npk",
         "neither a drive nor a disk image file"},
        {shellQuote(image), "at least one package file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        CommandResult result = cli("disk " + c.arguments);
        EXPECT_EQ(result.status, 2) << m_stderr;
        EXPECT_NE(m_stderr.find(c.message), std::string::npos) << m_stderr;
        EXPECT_NE(::access(image.c_str(), F_OK), 0);
    }
}

TEST_F(DiskCommandTest, DrivesListsTheCandidatesOfTheMachine) {
    FakeMachine machine;
    machine.addDisk("sda", "8:0", 500118192, false, "ATA", "System SSD");
    machine.addPartition("sda", "sda1", "8:1");
    machine.addMount("8:1", "/", "/dev/sda1");
    machine.addDisk("sdb", "8:16", 15728640, true, "Quillon", "Keyfob");
    machine.addVirtualDisk("loop0", "7:0");
    CommandResult json = cli("drives --json", "", &machine);
    ASSERT_EQ(json.status, 0) << m_stderr;
    EXPECT_EQ(nlohmann::json::parse(json.output),
              nlohmann::json::parse(R"([{"device": "/dev/sdb", "model": "Quillon Keyfob",
                                        "size": 8053063680, "removable": true}])"));
    CommandResult table = cli("drives", "", &machine);
    EXPECT_EQ(table.output,
              "DEVICE                 SIZE  TYPE      MODEL\n"
              "/dev/sdb            7.5 GiB  removable Quillon Keyfob\n");
}

// --watch prints the drives that come and go: a plugged stick appears, a removed one goes, and
// a disk that holds the running system never shows.
// A list that cannot be written (a full or broken output) is not a listing that succeeded: a
// script that keeps the list would take an empty one for a machine without drives.
TEST_F(DiskCommandTest, DrivesThatCannotBeWrittenFail) {
    FakeMachine machine;
    machine.addDisk("sdb", "8:16", 15728640, true, "Quillon", "Keyfob");
    for (const char* arguments : {"drives", "drives --json", "drives --watch"}) {
        SCOPED_TRACE(arguments);
        CommandResult result = cli(std::string(arguments) + " >/dev/full", "", &machine);
        EXPECT_EQ(result.status, 1) << m_stderr;
        EXPECT_NE(m_stderr.find("vantrell-cli drives: cannot write the list: "), std::string::npos)
            << m_stderr;
    }
}

TEST_F(DiskCommandTest, DrivesWatchPrintsTheDrivesThatComeAndGo) {
    FakeMachine machine;
    machine.addDisk("sda", "8:0", 500118192, false, "ATA", "System SSD");
    machine.addMount("8:0", "/", "/dev/sda");
    pid_t command = startCli("drives --watch", &machine);
    ASSERT_GT(command, 0);
    auto waitFor = [&](const std::string& text) {
        return waitUntil(
            [&] { return readFile(m_dir.file("stdout")).find(text) != std::string::npos; }, 5000);
    };
    EXPECT_TRUE(waitFor("DEVICE "));
    machine.addDisk("sdb", "8:16", 15728640, true, "Quillon", "Keyfob");
    EXPECT_TRUE(waitFor("+ /dev/sdb            7.5 GiB  removable Quillon Keyfob\n"));
    // Another stick, or another card in the reader, under the same name between two looks.
    machine.removeDisk("sdb");
    machine.addDisk("sdb", "8:16", 62914560, true, "Brightcell", "Pocket");
    EXPECT_TRUE(waitFor("+ /dev/sdb           30.0 GiB  removable Brightcell Pocket\n"));
    machine.removeDisk("sdb");
    EXPECT_TRUE(waitFor("Pocket\n- /dev/sdb\n"));
    ::kill(command, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(command, &status, 0), command);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(readFile(m_dir.file("stdout")),
              "DEVICE                 SIZE  TYPE      MODEL\n"
              "+ /dev/sdb            7.5 GiB  removable Quillon Keyfob\n"
              "- /dev/sdb\n"
              "+ /dev/sdb           30.0 GiB  removable Brightcell Pocket\n"
              "- /dev/sdb\n");
}

}  // namespace
}  // namespace vantrell::test
