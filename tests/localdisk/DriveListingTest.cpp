/*
 * Checks which disks are offered for an installation and how they are addressed, on made-up
 * machines. A test fills a FakeMachine with disks, partitions, mounts and swap, and the listing
 * functions and DriveTable read that machine through source(). DriveTable gives each drive an
 * artificial MAC address and maps it back to a device path. It notices a plugged or pulled disk
 * when listDrives() is called, so tests that change the machine list again before they look at
 * addresses.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <set>

#include "localdisk/DriveListing.h"
#include "localdisk/DriveTable.h"
#include "support/FakeMachine.h"
#include "support/TempDir.h"

namespace vantrell::test {
namespace {

// Keeps the order of the listing, so comparing the result checks the order as well as the choice.
std::vector<std::string> names(const std::vector<DriveInfo>& drives) {
    std::vector<std::string> result;
    for (const DriveInfo& drive : drives) {
        result.push_back(drive.name);
    }
    return result;
}

// A desktop: the system on sda (root on sda1, swap on sda2), a USB stick, a second fixed disk,
// and every kind of block device that is never offered.
void makeDesktop(FakeMachine& machine) {
    // Sizes are given in sectors of 512 bytes.
    machine.addDisk("sda", "8:0", 500118192, false, "ATA", "Norvale SSD 4");
    machine.addPartition("sda", "sda1", "8:1");
    machine.addPartition("sda", "sda2", "8:2");
    // The mount leads to its disk by device number, the swap area below only by path; both end at
    // sda.
    machine.addMount("8:1", "/", "/dev/sda1");
    machine.addSwap("/dev/sda2");
    machine.addDisk("sdb", "8:16", 15728640, true, "Quillon", "Keyfob Slim");
    machine.addDisk("sdc", "8:32", 1953525168, false, "ATA", "Tarrow TD1000");
    machine.addOptical("sr0", "11:0");
    // Optical despite a name like a hard disk's, so the name alone cannot decide.
    machine.addOptical("sdd", "8:48");
    machine.addDisk("sde", "8:64", 0, true, "Generic", "SD card reader");  // no card in it
    machine.addVirtualDisk("loop0", "7:0");
    machine.addVirtualDisk("ram0", "1:0");
    machine.addVirtualDisk("zram0", "252:0");
    machine.addVirtualDisk("md0", "9:0");
    machine.addVirtualDisk("dm-0", "253:0");
    machine.addVirtualDisk("nbd0", "43:0");
    // Removable and not empty, so neither of those tests would keep the floppy drive out.
    machine.addDisk("fd0", "2:0", 2880, true, "", "");
    machine.addDisk("sr1", "11:1", 2097151, true, "Generic", "BD drive");  // optical by name
    machine.addVirtualDisk("ublkb0", "259:7");  // virtual whatever its name
}

TEST(DriveListingTest, OffersOnlyWholeDisksThatDoNotHoldTheSystem) {
    FakeMachine machine;
    makeDesktop(machine);
    std::vector<DriveInfo> drives = listDriveInfo(machine.source());
    ASSERT_EQ(names(drives), (std::vector<std::string>{"sdb", "sdc"}));
    EXPECT_EQ(drives[0].device, "/dev/sdb");
    EXPECT_EQ(drives[0].model, "Quillon Keyfob Slim");
    // 8053063680 bytes, more than 32 bits hold, hence the ull.
    EXPECT_EQ(drives[0].sizeBytes, 15728640ull * 512);
    EXPECT_TRUE(drives[0].removable);
    EXPECT_FALSE(drives[1].removable);
    // Root and swap sit on two partitions, yet the whole disk is named, and only once.
    EXPECT_EQ(systemDisks(machine.source()), (std::vector<std::string>{"sda"}));
}

// Each way a disk can hold the running system hides it.
TEST(DriveListingTest, SystemDiskIsHiddenThroughPartitionsAndStackedDevices) {
    // arrange adds to the common machine built in the loop what makes one of its disks a system
    // disk.
    struct Case {
        const char* name;
        std::function<void(FakeMachine&)> arrange;
    };
    std::vector<Case> cases = {
        {"root on the disk itself", [](FakeMachine& m) { m.addMount("8:0", "/", "/dev/sda"); }},
        {"root on a partition", [](FakeMachine& m) { m.addMount("8:2", "/", "/dev/sda2"); }},
        {"/boot on a partition", [](FakeMachine& m) { m.addMount("8:1", "/boot", "/dev/sda1"); }},
        {"/usr on a partition", [](FakeMachine& m) { m.addMount("8:1", "/usr", "/dev/sda1"); }},
        {"swap partition", [](FakeMachine& m) { m.addSwap("/dev/sda2"); }},
        {"root on LVM, found by number",
         [](FakeMachine& m) {
             // The search goes from 253:0 to dm-0, from there to sda2 on which it rests, and on to
             // the disk sda.
             m.addHolder("sda2", "dm-0");
             m.addMount("253:0", "/", "/dev/mapper/vg-root");
         }},
        {"root on LVM, found by mapper name (anonymous number)",
         [](FakeMachine& m) {
             // 0:45 belongs to no block device, so only the mapper name in the mount's source
             // leads to dm-0 and down to sda2.
             m.addHolder("sda2", "dm-0");
             m.setMapperName("dm-0", "vg-root");
             m.addMount("0:45", "/", "/dev/mapper/vg-root", "btrfs");
         }},
        {"root on LUKS inside LVM",
         [](FakeMachine& m) {
             // Two layers: dm-1 rests on dm-0 and that on sda2, so following a single step would
             // miss the disk.
             m.addHolder("sda2", "dm-0");
             m.addHolder("dm-0", "dm-1");
             m.addMount("253:1", "/", "/dev/dm-1");
         }},
        {"swap on LVM",
         [](FakeMachine& m) {
             // A swap entry carries no device number, which leaves the mapper name as the only
             // link to dm-0.
             m.addHolder("sda1", "dm-0");
             m.setMapperName("dm-0", "vg-swap");
             m.addSwap("/dev/mapper/vg-swap");
         }},
        {"root on a mirror of two disks",
         [](FakeMachine& m) {
             // Both halves belong to the running system, so this case hides sdb as well.
             m.addHolder("sda1", "md0");
             m.addHolder("sdb1", "md0");
             m.addMount("9:0", "/", "/dev/md0");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new machine for each case, or the holders and mounts of earlier cases would hide sda
        // by themselves.
        FakeMachine machine;
        machine.addDisk("sda", "8:0", 1 << 21, false, "ATA", "System disk");
        machine.addPartition("sda", "sda1", "8:1");
        machine.addPartition("sda", "sda2", "8:2");
        machine.addDisk("sdb", "8:16", 1 << 21, true, "USB", "Stick");
        machine.addPartition("sdb", "sdb1", "8:17");
        // These three exist in every case but matter only where arrange stacks them on a partition
        // or mounts them.
        machine.addVirtualDisk("dm-0", "253:0");
        machine.addVirtualDisk("dm-1", "253:1");
        machine.addVirtualDisk("md0", "9:0");
        c.arrange(machine);
        std::vector<std::string> listed = names(listDriveInfo(machine.source()));
        EXPECT_EQ(std::count(listed.begin(), listed.end(), "sda"), 0);
        // The case is recognised by its name, so the word "mirror" has to stay in it and out of
        // the others.
        bool mirror = std::string(c.name).find("mirror") != std::string::npos;
        // Outside the mirror case sdb must still be offered; a listing that hid everything would
        // fail here.
        EXPECT_EQ(std::count(listed.begin(), listed.end(), "sdb"), mirror ? 0 : 1);
    }
}

TEST(DriveListingTest, OtherMountsAndSwapFilesDoNotHideADisk) {
    FakeMachine machine;
    machine.addDisk("sda", "8:0", 1 << 21, false, "ATA", "Disk");
    machine.addPartition("sda", "sda1", "8:1");
    // \040 is the octal escape by which the kernel's mount table writes a space. A mount under
    // /media does not make the disk a system disk.
    machine.addMount("8:1", "/media/usb\\040stick", "/dev/sda1", "vfat");
    // Root in memory, as on a live system: its number leads to no disk.
    machine.addMount("0:30", "/", "rootfs", "tmpfs");
    // A swap file has a path that is no device, so it points to no disk either.
    machine.addSwap("/swapfile", "file");
    EXPECT_EQ(names(listDriveInfo(machine.source())), (std::vector<std::string>{"sda"}));
}

TEST(DriveListingTest, ListsInNameOrderWithShorterNamesFirst) {
    FakeMachine machine;
    for (const char* name : {"sdaa", "sdz", "nvme10n1", "sdb", "nvme2n1", "mmcblk0"}) {
        // All share one device number and are added out of order, so the names alone decide the
        // result. Shorter goes first, then the alphabet: sdz before sdaa, and nvme2n1 with 7
        // characters before nvme10n1 with 8.
        machine.addDisk(name, "259:0", 1 << 21, false, "", "Disk");
    }
    EXPECT_EQ(names(listDriveInfo(machine.source())),
              (std::vector<std::string>{"sdb", "sdz", "sdaa", "mmcblk0", "nvme2n1", "nvme10n1"}));
}

TEST(DriveListingTest, ModelLeavesOutNumericVendorIdsAndRepeatedVendors) {
    FakeMachine machine;
    machine.addDisk("vda", "254:0", 1 << 21, false, "0x7e51", "");
    machine.addDisk("sdb", "8:16", 1 << 21, false, "Brightcell", "Brightcell Pocket");
    std::vector<DriveInfo> drives = listDriveInfo(machine.source());
    ASSERT_EQ(drives.size(), 2u);
    // The listing is sorted by name, so sdb comes first although vda was added before it. Its
    // model already begins with the vendor, which is not repeated.
    EXPECT_EQ(drives[0].model, "Brightcell Pocket");
    // A vendor that is only a number is dropped, and with no model given nothing remains.
    EXPECT_EQ(drives[1].model, "");
}

TEST(DriveListingTest, DriveTargetsCarryTheirTableIndexAndMapBackToTheirDevice) {
    FakeMachine machine;
    makeDesktop(machine);
    DriveTable table(machine.source());
    TempDir dir;
    // The image is added by path alone; no file is created there in this test.
    std::optional<Target> image = table.addDevice(dir.file("disk.img"), kDriveRemovable);
    ASSERT_TRUE(image.has_value());

    std::vector<Target> drives = table.listDrives();
    ASSERT_EQ(drives.size(), 3u);
    EXPECT_EQ(drives[0].label, "/dev/sdb");
    EXPECT_EQ(drives[0].driveType, kDriveRemovable);
    EXPECT_EQ(drives[1].label, "/dev/sdc");
    EXPECT_EQ(drives[1].driveType, kDriveFixed);
    // Added devices follow the machine's own disks in the list, although this one holds the first
    // table entry.
    EXPECT_EQ(drives[2].label, dir.file("disk.img"));
    for (const Target& drive : drives) {
        EXPECT_EQ(drive.isRouter, 0);
        EXPECT_EQ(drive.arch, 1u);
        EXPECT_EQ(drive.status, static_cast<uint32_t>(TargetStatus::Ready));
        // Fifteen characters cover the first five bytes, all FF. The sixth is the drive's index in
        // the table.
        EXPECT_EQ(drive.mac.toString().substr(0, 15), "FF:FF:FF:FF:FF:");
        EXPECT_EQ(table.devicePath(drive.mac), drive.label);
        EXPECT_TRUE(drive.packages.empty());
        EXPECT_EQ(drive.progressTotal, 0u);
    }
    EXPECT_EQ(drives[0].mac.toString(), "FF:FF:FF:FF:FF:01");  // the image took entry 0 first
    EXPECT_EQ(drives[2].mac, image->mac);
    // A second listing keeps every address, and a router's address names no drive.
    EXPECT_EQ(table.listDrives()[1].mac, drives[1].mac);
    EXPECT_FALSE(table.devicePath(*MacAddress::parse("02:52:53:11:22:33")).has_value());
}

// Sticks plugged and pulled one after another, each under a name of its own, are each listed as
// they come, the 300th too: a pulled drive's entry is freed (its address names no device) and
// goes to a later drive once no unused entry is left. A drive back before its entry went to
// another keeps its address.
TEST(DriveListingTest, DrivesPluggedAndPulledOneAfterAnotherAreAllListed) {
    FakeMachine machine;
    DriveTable table(machine.source());
    std::set<MacAddress> addresses;
    for (int i = 0; i < 300; ++i) {
        // Two letters give every round its own name: 0 makes sdaa, and 299 makes sdln, since 299
        // is 11 * 26 + 13.
        std::string name = std::string("sd") + char('a' + i / 26) + char('a' + i % 26);
        SCOPED_TRACE(name);
        machine.addDisk(name, "65:" + std::to_string(i), 2048, true, "Quillon", "Keyfob Slim");
        std::vector<Target> drives = table.listDrives();
        ASSERT_EQ(drives.size(), 1u);
        EXPECT_EQ(drives[0].label, "/dev/" + name);
        EXPECT_EQ(table.devicePath(drives[0].mac), "/dev/" + name);
        addresses.insert(drives[0].mac);
        machine.removeDisk(name);
        // This listing is also what makes the table notice that the drive is gone; the address
        // below is free only after it.
        EXPECT_TRUE(table.listDrives().empty());
        EXPECT_FALSE(table.devicePath(drives[0].mac).has_value());
        // Once is enough for the return of a drive: here unused entries remain, so its old entry
        // has not gone to another.
        if (i == 0) {
            machine.addDisk(name, "65:0", 2048, true, "Quillon", "Keyfob Slim");
            std::vector<Target> back = table.listDrives();
            ASSERT_EQ(back.size(), 1u);
            EXPECT_EQ(back[0].mac, drives[0].mac);
            machine.removeDisk(name);
            // Lists without the drive again, so that its entry is freed before the next round, as
            // in the other rounds.
            table.listDrives();
        }
    }
    // One byte tells the drives apart, which allows 256 addresses. The 300 drives use all of them,
    // and the last 44 take over entries that were freed.
    EXPECT_EQ(addresses.size(), 256u);
}

TEST(DriveListingTest, ImageFilesAreNeverInUseAndOtherFilesCannotBeWritten) {
    TempDir dir;
    writeFile(dir.file("disk.img"), "x");
    FakeMachine machine;
    EXPECT_EQ(deviceInUse(dir.file("disk.img"), machine.source()), "");
    // An empty answer means free, any other text is the reason against it. A character device and
    // a path with no file each get a reason.
    EXPECT_NE(deviceInUse("/dev/null", machine.source()), "");
    EXPECT_NE(deviceInUse(dir.file("absent"), machine.source()), "");
}

}  // namespace
}  // namespace vantrell::test
