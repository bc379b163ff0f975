/*
 * Installs onto a 64 MiB image file with a real Debian kernel and starts the result in QEMU, to
 * show that a disk made by a job boots. The kernel goes into the boot image store, the job runs
 * through the registry on the image's drive entry, and the emulator's serial port is written to a
 * file that the test polls. QEMU is started only after the job has ended as Done.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "localdisk/ChildProcess.h"
#include "localdisk/DiskContext.h"
#include "localdisk/DriveTable.h"
#include "localdisk/LocalJobRegistry.h"
#include "support/DiskFixture.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

namespace vantrell::test {
namespace {

constexpr int kBootLimitMs = 90000;

// A Debian kernel, fetched once into the build tree and reused.
std::string debianKernel(std::string* error) {
    CommandResult fetched =
        runShell("bash " VANTRELL_SOURCE_DIR "/tests/localdisk/fetch-kernel.sh " VANTRELL_BINARY_DIR
                 "/kernel-cache 2>" VANTRELL_BINARY_DIR "/kernel-fetch.log");
    // The path is the first line of the output; without a newline find() gives npos and the whole
    // output is taken.
    std::string path = fetched.output.substr(0, fetched.output.find('\n'));
    if (fetched.status != 0 || path.empty()) {
        *error = readFile(VANTRELL_BINARY_DIR "/kernel-fetch.log");
        return "";
    }
    return path;
}

TEST(BootTest, DiskMadeByTheJobBootsTheKernelUnderQemu) {
    std::string error;
    std::string kernel = debianKernel(&error);
    if (kernel.empty()) {
        VANTRELL_CANNOT_RUN("no Debian kernel: " << error);
    }
    TempDir dir;
    StoreContents contents;
    contents.kernel = readFile(kernel);
    // console=ttyS0 sends the kernel's messages to the serial port the test reads. panic=-1
    // reboots at once after a panic, which -no-reboot turns into the end of QEMU.
    contents.bootConfig =
        "DEFAULT linux\nLABEL linux\nKERNEL linux\nAPPEND console=ttyS0 panic=-1\n";
    DiskContext disks;
    disks.images = makeStore(dir, contents);
    std::string image = dir.file("boot.img");
    ASSERT_EQ(runShell("truncate -s 64M " + shellQuote(image)).status, 0);
    std::optional<Target> target = disks.drives->addDevice(image);
    ASSERT_TRUE(target.has_value());
    LocalJobRegistry registry(disks);
    InstallProgress last = runLocalJob(registry, *target);
    ASSERT_EQ(last.status, TargetStatus::Done) << last.statusText;

    std::string serial = dir.file("serial.log");
    std::optional<ChildProcess> qemu = ChildProcess::start(
        {"qemu-system-x86_64", "-nographic", "-m", "512", "-drive", "file=" + image + ",format=raw",
         "-no-reboot", "-serial", "file:" + serial, "-monitor", "none"},
        ChildProcess::Input::Null, &error);
    ASSERT_TRUE(qemu.has_value()) << error;
    bool booted = false;
    waitUntil(
        [&] {
            booted = readFile(serial).find("Linux version") != std::string::npos;
            // An emulator that has ended prints nothing more, so the wait stops before its limit.
            return booted || !qemu->isRunning();
        },
        kBootLimitMs, [] { ::usleep(200000); });
    qemu->kill();
    EXPECT_TRUE(booted) << "serial console:\n" << readFile(serial) << "\nqemu:\n" << qemu->output();
}

}  // namespace
}  // namespace vantrell::test
