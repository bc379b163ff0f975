// A local drive backed by a disk image file, installed through the window with its real local
// job registry: the operator confirms, the timer follows the job to "OK", and the volume holds
// the boot files, the packages and the script.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <functional>

#include "ModalHandler.h"
#include "UserDirectories.h"
#include "WindowWait.h"
#include "app/MainWindow.h"
#include "app/ThreadedServices.h"
#include "localdisk/DiskContext.h"
#include "localdisk/DriveTable.h"
#include "packages/Version.h"
#include "support/DiskFixture.h"
#include "support/FakeMachine.h"
#include "support/LogCapture.h"
#include "support/PackageFileWriter.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

namespace vantrell::test {
namespace {

constexpr off_t kImageSize = 64 << 20;

class DiskImageWindowTest : public ::testing::Test {
public:
    void SetUp() override {
        useOwnUserDirectories(m_config.path(), m_config.path());
        m_disks.images = makeStore(m_store, m_contents);
        m_disks.drives = noDrives(m_config.path());  // no disks of this machine
        m_disks.hooks.report = m_reports.hook();
        m_image = m_dir.file("stick.img");
        writePatternFile(m_image, 512, 3);
        ASSERT_EQ(::truncate(m_image.c_str(), kImageSize), 0);
    }
    void TearDown() override { m_window.reset(); }

    // A package "system" of size bytes of payload in the package directory.
    void writeSystemPackage(size_t size) {
        PackageFileWriter system;
        system.packagePart("system", parseVersion("7.15")).raw(std::string(size, 's'));
        system.writeTo(m_packages.file("system-7.15.npk"));
    }

    // Jobs from now on format with a program that sleeps until it is ended; the file it writes
    // its process id into.
    std::string useSleepingFormatter() {
        DiskTools slow;
        slow.formatter = VANTRELL_SOURCE_DIR "/tests/localdisk/sleeping-program.sh";
        m_disks.tools = slow;
        std::string pidFile = m_dir.file("formatter.pid");
        setenv("SLEEPING_PROGRAM_PID", pidFile.c_str(), 1);
        return pidFile;
    }

    // The window with its real services over the test's disk context, started in the package
    // directory.
    const MainControls& openWindow() {
        EXPECT_EQ(chdir(m_packages.path().c_str()), 0);
        StartOptions options;
        options.useCurrentDirectory = true;
        m_window =
            std::make_unique<MainWindow>(options, std::make_unique<ThreadedServices>("", m_disks));
        m_window->setProcessEnd([](int) {});
        return m_window->controls();
    }

    // Selects the drive's row and every package; the selected target.
    Target* selectWithEveryPackage(const MacAddress& drive) {
        m_window->targetList().select(drive);
        QApplication::processEvents();
        m_window->controls().selectAll->click();
        return m_window->selectedTarget();
    }

    // The window over the image as its only drive, the drive selected with every package.
    Target* openWithDrive() {
        std::optional<Target> drive = m_disks.drives->addDevice(m_image, kDriveRemovable);
        EXPECT_TRUE(drive.has_value());
        openWindow();
        return drive ? selectWithEveryPackage(drive->mac) : nullptr;
    }

    // Presses Install and answers every message box that comes with answer; what they showed,
    // in order. whileAsked runs while the first box waits for its answer.
    std::vector<BoxSeen> pressInstall(QMessageBox::StandardButton answer,
                                      const std::function<void()>& whileAsked = {}) {
        std::vector<BoxSeen> boxes;
        std::function<void(QWidget*)> answering = answerBoxes(boxes, answer);
        ModalHandler handler([&](QWidget* modal) {
            if (boxes.empty() && whileAsked) {
                whileAsked();
            }
            answering(modal);
        });
        handler.repeat();
        m_window->controls().install->click();
        return boxes;
    }

    // The last report of the drive's job once it has ended (Done or Failed); nothing when it
    // did not end within limitMs.
    std::optional<InstallProgress> jobEnd(const MacAddress& mac, int limitMs = 60000) {
        std::optional<InstallProgress> end;
        waitWithEvents(
            [&] {
                std::vector<InstallProgress> seen = m_reports.reportsFor(mac);
                if (!seen.empty() && (seen.back().status == TargetStatus::Done ||
                                      seen.back().status == TargetStatus::Failed)) {
                    end = seen.back();
                }
                return end.has_value();
            },
            limitMs);
        return end;
    }

    // Runs the window's events for ms, whatever happens.
    static void runEventsFor(int ms) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            runWindowEvents();
        }
    }

    TempDir m_config;
    TempDir m_store;
    TempDir m_dir;
    TempDir m_packages;
    StoreContents m_contents;
    ReportLog m_reports;
    DiskContext m_disks;
    std::string m_image;
    std::unique_ptr<MainWindow> m_window;
};

// A job that could not finish is refused with its reason before the operator is asked to erase
// the drive, and the drive stays as it was.
TEST_F(DiskImageWindowTest, AnInstallThatCannotFinishIsRefusedBeforeTheErasureIsConfirmed) {
    writeSystemPackage(1000);
    m_disks.images = makeStore(m_store, m_contents, {120});
    std::string before = digestAndSize(m_image);
    Target* t = openWithDrive();
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->packages.size(), 1u);

    std::vector<BoxSeen> boxes = pressInstall(QMessageBox::Yes);

    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Error");
    EXPECT_EQ(boxes[0].text, "Cannot copy system files: linux (boot image 120) is missing");
    EXPECT_EQ(m_window->controls().targetList->topLevelItem(0)->text(2), "Ready");
    EXPECT_EQ(digestAndSize(m_image), before);
}

// A drive whose lock another program holds (another install, as a second copy of the program
// or the command would) is refused before anything of it is checked or asked, and no job starts.
TEST_F(DiskImageWindowTest, ADriveAnotherInstallHoldsIsRefusedBeforeTheErasureIsAsked) {
    writeSystemPackage(1000);
    std::string before = digestAndSize(m_image);
    Target* t = openWithDrive();
    ASSERT_NE(t, nullptr);
    const MacAddress mac = t->mac;
    int held = ::open(m_image.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    std::vector<BoxSeen> boxes = pressInstall(QMessageBox::Yes);
    runEventsFor(300);
    ::close(held);

    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Error");
    EXPECT_EQ(boxes[0].text, "Drive is in use");
    EXPECT_EQ(m_window->controls().targetList->topLevelItem(0)->text(2), "Ready");
    EXPECT_TRUE(m_reports.reportsFor(mac).empty()) << "a job started";
    EXPECT_EQ(digestAndSize(m_image), before);
}

// Closing the window during a drive job ends the job and the program it runs.
TEST_F(DiskImageWindowTest, ClosingTheWindowEndsTheDriveJobAndItsProgram) {
    writeSystemPackage(1000);
    std::string pidFile = useSleepingFormatter();
    ASSERT_NE(openWithDrive(), nullptr);
    LogCapture log;
    pressInstall(QMessageBox::Yes);
    pid_t formatter = waitForProcessId(pidFile, 10000, runWindowEvents);
    unsetenv("SLEEPING_PROGRAM_PID");
    ASSERT_GT(formatter, 0);
    EXPECT_TRUE(
        m_window->controls().targetList->topLevelItem(0)->text(2).startsWith("Installing "));

    m_window->close();

    EXPECT_TRUE(log.contains("failed: Installation cancelled; the drive was left unbootable"));
    EXPECT_TRUE(processGone(formatter)) << "the formatter still runs";
}

// The labels of the window's target rows.
std::vector<std::string> rowLabels(const MainControls& c) {
    std::vector<std::string> labels;
    for (int i = 0; i < c.targetList->topLevelItemCount(); ++i) {
        labels.push_back(c.targetList->topLevelItem(i)->text(0).toStdString());
    }
    return labels;
}

// The drive list follows the machine while the window is open: a plugged stick comes in as
// Ready, a removed idle one goes, and the disk that runs the system never shows.
TEST_F(DiskImageWindowTest, DrivesThatComeAndGoAreShownAsTheyDo) {
    FakeMachine machine;
    machine.addDisk("sda", "8:0", 500118192, false, "ATA", "System SSD");
    machine.addMount("8:0", "/", "/dev/sda");
    m_disks.drives = std::make_shared<DriveTable>(machine.source());
    const MainControls& c = openWindow();
    EXPECT_EQ(c.targetList->topLevelItemCount(), 0);

    machine.addDisk("sdb", "8:16", 15728640, true, "Quillon", "Keyfob");
    ASSERT_TRUE(waitWithEvents([&] { return c.targetList->topLevelItemCount() == 1; }, 5000));
    EXPECT_EQ(rowLabels(c), std::vector<std::string>{"/dev/sdb"});
    EXPECT_EQ(c.targetList->topLevelItem(0)->text(2), "Ready");

    machine.removeDisk("sdb");
    EXPECT_TRUE(waitWithEvents([&] { return c.targetList->topLevelItemCount() == 0; }, 5000));
    machine.addDisk("sdc", "8:32", 15728640, false, "ATA", "Second");
    ASSERT_TRUE(waitWithEvents([&] { return c.targetList->topLevelItemCount() == 1; }, 5000));
    EXPECT_EQ(rowLabels(c), std::vector<std::string>{"/dev/sdc"});
}

// The image on a loop device under the name of a disk the drive list offers: a made-up machine
// lists the removable disk /dev/<name>, a device node made for the test, which goes with the
// object.
struct LoopStick {
    explicit LoopStick(const std::string& image) : loop(image) {
        struct stat info {};
        if (loop.device().empty() || ::stat(loop.device().c_str(), &info) != 0 ||
            ::mknod(node.c_str(), S_IFBLK | 0600, info.st_rdev) != 0) {
            return;
        }
        machine.addDisk(
            name, std::to_string(major(info.st_rdev)) + ":" + std::to_string(minor(info.st_rdev)),
            kImageSize / 512, true, "Test", "Stick");
        listed = true;
    }
    ~LoopStick() {
        if (listed) {
            ::unlink(node.c_str());
        }
    }
    LoopStick(const LoopStick&) = delete;
    LoopStick& operator=(const LoopStick&) = delete;

    LoopDevice loop;
    FakeMachine machine;
    std::string name = "vwin" + std::to_string(::getpid());
    std::string node = "/dev/" + name;
    bool listed = false;
};

// A drive pulled out during its job ends the job, and the program it ran, as Failed with
// "Drive was removed".
TEST_F(DiskImageWindowTest, DriveRemovedDuringItsJobEndsItAsFailed) {
    VANTRELL_REQUIRE_ROOT();
    LoopStick stick(m_image);
    ASSERT_TRUE(stick.listed);
    FakeMachine& machine = stick.machine;
    const std::string& name = stick.name;
    const std::string& node = stick.node;
    m_disks.drives = std::make_shared<DriveTable>(machine.source());
    writeSystemPackage(1000);
    std::string pidFile = useSleepingFormatter();
    const MainControls& c = openWindow();
    ASSERT_EQ(rowLabels(c), std::vector<std::string>{node});
    std::vector<Target> drives = m_disks.drives->listDrives();
    ASSERT_EQ(drives.size(), 1u);
    MacAddress mac = drives[0].mac;
    ASSERT_NE(selectWithEveryPackage(mac), nullptr);
    pressInstall(QMessageBox::Yes);
    pid_t formatter = waitForProcessId(pidFile, 10000, runWindowEvents);
    unsetenv("SLEEPING_PROGRAM_PID");
    ASSERT_GT(formatter, 0);
    EXPECT_TRUE(c.targetList->topLevelItem(0)->text(2).startsWith("Installing "));

    machine.removeDisk(name);

    ASSERT_TRUE(
        waitWithEvents([&] { return c.targetList->topLevelItem(0)->text(2) == "Failed"; }, 10000));
    EXPECT_EQ(m_window->targetList().find(mac)->statusText, "Drive was removed");
    EXPECT_TRUE(processGone(formatter)) << "the formatter still runs";
    // The outcome stays on the row while the drive is away.
    QElapsedTimer pause;
    pause.start();
    waitWithEvents([&] { return pause.elapsed() > 2500; }, 3000);
    EXPECT_EQ(rowLabels(c), std::vector<std::string>{node});
}

// The drive written is the one the operator confirmed: another file put at the image's path
// while the erasure is asked about is not written, nor is the confirmed one, and the job ends
// with "Drive was removed".
TEST_F(DiskImageWindowTest, ImageReplacedWhileTheErasureIsAskedIsNotWritten) {
    writeSystemPackage(1000);
    std::string confirmed = m_dir.file("confirmed.img");
    ASSERT_EQ(::link(m_image.c_str(), confirmed.c_str()), 0);
    std::string before = digestAndSize(confirmed);
    std::string other = m_dir.file("other.img");
    writePatternFile(other, kImageSize, 7);
    // The other file under a name of its own, to compare it when it has taken the image's.
    std::string otherKept = m_dir.file("other-kept.img");
    ASSERT_EQ(::link(other.c_str(), otherKept.c_str()), 0);
    std::string otherBefore = digestAndSize(otherKept);
    Target* t = openWithDrive();
    ASSERT_NE(t, nullptr);
    MacAddress mac = t->mac;
    LogCapture log;

    pressInstall(QMessageBox::Yes, [&] { ASSERT_EQ(::rename(other.c_str(), m_image.c_str()), 0); });

    std::optional<InstallProgress> end = jobEnd(mac);
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->status, TargetStatus::Failed);
    EXPECT_EQ(end->statusText, "Drive was removed");
    EXPECT_TRUE(log.containsPrefix(m_image + " is no longer the drive that was chosen: "));
    EXPECT_EQ(digestAndSize(otherKept), otherBefore) << "the other file was written";
    EXPECT_EQ(digestAndSize(confirmed), before);
    // The other file is a new drive, offered as a fresh row.
    EXPECT_TRUE(waitWithEvents(
        [&] {
            const Target* row = m_window->targetList().find(mac);
            return row != nullptr && row->status == static_cast<uint32_t>(TargetStatus::Ready);
        },
        5000));
}

// A drive taken away while the erasure is asked about is not written, and the answer finds its
// row, or the drive, gone without harm.
TEST_F(DiskImageWindowTest, DriveRemovedWhileTheErasureIsAskedIsNotWritten) {
    VANTRELL_REQUIRE_ROOT();
    LoopStick stick(m_image);
    ASSERT_TRUE(stick.listed);
    m_disks.drives = std::make_shared<DriveTable>(stick.machine.source());
    writeSystemPackage(1000);
    std::string before = digestAndSize(m_image);
    openWindow();
    std::vector<Target> drives = m_disks.drives->listDrives();
    ASSERT_EQ(drives.size(), 1u);
    MacAddress mac = drives[0].mac;
    ASSERT_NE(selectWithEveryPackage(mac), nullptr);

    // Unplugged: the listing loses it and udev takes its node away; the drive list has a few
    // refreshes to notice while the question waits.
    pressInstall(QMessageBox::Yes, [&] {
        stick.machine.removeDisk(stick.name);
        ::unlink(stick.node.c_str());
        runEventsFor(2500);
    });
    runEventsFor(500);

    // A refresh during the question may have taken the row away already: then the answer
    // finds no drive and starts no job. Otherwise the job finds the drive gone.
    if (m_reports.reportsFor(mac).empty() && m_window->targetList().find(mac) == nullptr) {
        EXPECT_EQ(digestAndSize(m_image), before);
        return;
    }
    std::optional<InstallProgress> end = jobEnd(mac);
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->status, TargetStatus::Failed);
    EXPECT_EQ(end->statusText, "Drive was removed");
    EXPECT_EQ(digestAndSize(m_image), before);
}

// Another disk under a drive's name, a stick swapped at the same /dev/sdX between two
// refreshes, is a removed drive and a new one: the choices made on the row do not carry to the
// new disk, which comes as a fresh Ready row, and a job on the old one ends as Failed with
// "Drive was removed".
TEST_F(DiskImageWindowTest, AnotherDiskUnderADrivesNameComesAsANewRow) {
    for (bool installing : {false, true}) {
        SCOPED_TRACE(installing ? "during its job" : "chosen, not installing");
        SetUp();
        writeSystemPackage(1000);
        std::string pidFile = installing ? useSleepingFormatter() : "";
        ::unlink(pidFile.c_str());
        std::string other = m_dir.file("other.img");
        writePatternFile(other, kImageSize, 8);
        std::string otherKept = m_dir.file("other-kept.img");
        ::unlink(otherKept.c_str());
        ASSERT_EQ(::link(other.c_str(), otherKept.c_str()), 0);
        std::string otherBefore = digestAndSize(otherKept);
        Target* t = openWithDrive();
        ASSERT_NE(t, nullptr);
        MacAddress mac = t->mac;
        ASSERT_FALSE(t->packages.empty());
        const MainControls& c = m_window->controls();
        pid_t formatter = 0;
        if (installing) {
            pressInstall(QMessageBox::Yes);
            formatter = waitForProcessId(pidFile, 10000, runWindowEvents);
            unsetenv("SLEEPING_PROGRAM_PID");
            ASSERT_GT(formatter, 0);
        }

        ASSERT_EQ(::rename(other.c_str(), m_image.c_str()), 0);

        if (installing) {
            std::optional<InstallProgress> end = jobEnd(mac, 10000);
            ASSERT_TRUE(end.has_value()) << "the job went on";
            EXPECT_EQ(end->status, TargetStatus::Failed);
            EXPECT_EQ(end->statusText, "Drive was removed");
            EXPECT_TRUE(waitUntil([&] { return processGone(formatter); }, 5000))
                << "the formatter still runs";
        }
        // A fresh row is not selected, and offers what a new drive is offered: no packages
        // here, the install's own after an install ("Previous Install").
        EXPECT_TRUE(waitWithEvents(
            [&] {
                const Target* row = m_window->targetList().find(mac);
                return row != nullptr &&
                       row->status == static_cast<uint32_t>(TargetStatus::Ready) &&
                       row->packages.empty() != installing && m_window->selectedTarget() == nullptr;
            },
            5000))
            << "the row kept the choices made for the other disk";
        EXPECT_EQ(c.targetList->topLevelItemCount(), 1);
        EXPECT_EQ(c.targetList->topLevelItem(0)->text(2), "Ready");
        m_window.reset();
        EXPECT_EQ(digestAndSize(otherKept), otherBefore) << "the new disk was written";
    }
}

TEST_F(DiskImageWindowTest, TheConfirmedDriveIsInstalledAndItsFilesAreOnTheVolume) {
    writeSystemPackage(3000000);
    PackageFileWriter ntp;
    ntp.packagePart("ntp", parseVersion("7.15")).dependencies({{"system", 0, 0xFFFFFFFF}});
    ntp.raw(std::string(1000000, 'n'));
    ntp.writeTo(m_packages.file("ntp-7.15.npk"));
    Target* t = openWithDrive();
    ASSERT_NE(t, nullptr);
    const MainControls& c = m_window->controls();
    ASSERT_EQ(c.targetList->topLevelItemCount(), 1);
    EXPECT_EQ(c.targetList->topLevelItem(0)->text(1), "Removable media");
    EXPECT_EQ(t->packageDir, m_packages.path());
    EXPECT_EQ(t->packages.size(), 2u);
    int baud = c.baud->findText("9600");
    c.baud->setCurrentIndex(baud);
    emit c.baud->activated(baud);

    // The operator first says No: nothing starts. Then Yes.
    QString question;
    for (QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes}) {
        std::vector<BoxSeen> boxes = pressInstall(answer);
        ASSERT_EQ(boxes.size(), 1u);
        question = boxes[0].text;
        if (answer == QMessageBox::No) {
            EXPECT_EQ(c.targetList->topLevelItem(0)->text(2), "Ready");
        }
    }
    EXPECT_TRUE(question.contains(QString::fromStdString(m_image))) << question.toStdString();
    EXPECT_TRUE(question.contains("erased"));

    waitWithEvents(
        [&] {
            QString status = c.targetList->topLevelItem(0)->text(2);
            return status == "OK" || status == "Failed";
        },
        60000);
    ASSERT_EQ(c.targetList->topLevelItem(0)->text(2), "OK")
        << m_window->selectedTarget()->statusText;
    EXPECT_EQ(c.statusLabel->text(), "Installation completed");

    std::set<std::string> names = volumeNames(m_image);
    for (const char* name : {"linux", "initrd.rgz", "syslinux.cfg", "mbr", "autorun.scr",
                             "system-7.15.npk", "ntp-7.15.npk"}) {
        EXPECT_EQ(names.count(name), 1u) << name;
    }
    EXPECT_TRUE(sameBytes(volumeFile(m_image, "system-7.15.npk"),
                          readFile(m_packages.file("system-7.15.npk"))));
    EXPECT_TRUE(
        sameBytes(volumeFile(m_image, "ntp-7.15.npk"), readFile(m_packages.file("ntp-7.15.npk"))));
    EXPECT_EQ(volumeFile(m_image, "linux"), m_contents.kernel);
    EXPECT_EQ(volumeFile(m_image, "autorun.scr"), "\n/port set [/port find] baud-rate=9600\n");
}

}  // namespace
}  // namespace vantrell::test
