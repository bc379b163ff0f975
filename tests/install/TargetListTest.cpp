#include "install/TargetList.h"

#include <gtest/gtest.h>

namespace vantrell {
namespace {

MacAddress mac(uint8_t last) {
    return MacAddress{{0x02, 0x52, 0x53, 0, 0, last}};
}

Target router(uint8_t last, const char* label = "router") {
    Target t;
    t.isRouter = 1;
    t.arch = 7;
    t.label = label;
    t.mac = mac(last);
    t.status = static_cast<uint32_t>(TargetStatus::Ready);
    return t;
}

Target drive(uint8_t last, uint32_t driveType) {
    Target t;
    t.isRouter = 0;
    t.arch = 1;
    t.label = "sdb";
    t.mac = MacAddress{{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, last}};
    t.driveType = driveType;
    t.status = static_cast<uint32_t>(TargetStatus::Ready);
    return t;
}

InstallProgress progress(TargetStatus status, uint32_t total = 0, uint32_t done = 0,
                         std::string text = "") {
    return InstallProgress{status, total, done, std::move(text)};
}

class TargetListTest : public ::testing::Test {
protected:
    // Announces a router now, with lastSeen at now, as the discovery queue hands it over.
    bool announce(uint8_t last) {
        Target t = router(last);
        // Stored in microseconds, whereas clock.advance takes milliseconds.
        t.lastSeen = clock.micros();
        // True when a row was added or replaced, false when the announcement left the rows as they
        // were.
        return list.addOrUpdate(t);
    }
    std::vector<std::string> labels() const {
        std::vector<std::string> result;
        for (const TargetRow& row : view.rows()) {
            result.push_back(row.label);
        }
        return result;
    }
    // at() throws for a missing row, so a wrong index fails the test instead of reading past the
    // end.
    const TargetRow& row(size_t index) const { return view.rows().at(index); }

    // Members are constructed in the order declared, and the list is built from the other two, so
    // it must stay last.
    ManualClock clock;
    MemoryTargetListView view;
    TargetList list{view, clock};
};

TEST_F(TargetListTest, NewRowsGoToTheEndAndShowReady) {
    EXPECT_TRUE(list.addOrUpdate(router(9, "b")));
    EXPECT_TRUE(list.addOrUpdate(router(1, "a")));
    EXPECT_TRUE(list.addOrUpdate(drive(2, 3)));
    EXPECT_TRUE(list.addOrUpdate(drive(3, 2)));
    ASSERT_EQ(view.rows().size(), 4u);
    EXPECT_EQ(row(0), (TargetRow{TargetPicture::Router, "b", "02:52:53:00:00:09", "Ready"}));
    EXPECT_EQ(row(1), (TargetRow{TargetPicture::Router, "a", "02:52:53:00:00:01", "Ready"}));
    EXPECT_EQ(row(2), (TargetRow{TargetPicture::HardDisk, "sdb", "Hard disk", "Ready"}));
    EXPECT_EQ(row(3),
              (TargetRow{TargetPicture::RemovableMedia, "sdb", "Removable media", "Ready"}));
    EXPECT_EQ(view.scrolledTo(), 3u);
    // The polling walks targets in mac order, the rows keep their own order.
    std::vector<const Target*> byMac = list.targets();
    ASSERT_EQ(byMac.size(), 4u);
    EXPECT_EQ(byMac[0]->mac, mac(1));
    EXPECT_EQ(byMac[1]->mac, mac(9));
    EXPECT_EQ(byMac[3]->mac, drive(3, 2).mac);
    EXPECT_EQ(list.rowTargets()[0]->mac, mac(9));
}

TEST_F(TargetListTest, AnnouncingRouterKeepsItsRowUntilSilent) {
    announce(1);
    announce(2);
    for (int second = 0; second < 120; ++second) {
        clock.advance(1000);
        EXPECT_FALSE(announce(1));
        // Router 2 was last heard at 0 s. In round 59 the clock shows 60 s, which is not yet too
        // long; in round 60 it shows 61 s and the router goes. Every other round changes nothing.
        EXPECT_EQ(list.expire(), second == 60);
    }
    EXPECT_EQ(labels().size(), 1u);
    EXPECT_EQ(list.rowOf(mac(1)), 0);
    EXPECT_EQ(row(0).status, "Ready");
    clock.advance(60000);
    EXPECT_FALSE(list.expire());  // exactly 60 s: not yet
    clock.advance(1);
    EXPECT_TRUE(list.expire());
    EXPECT_EQ(list.size(), 0u);
    EXPECT_TRUE(view.rows().empty());
}

TEST_F(TargetListTest, ExpireSparesDrivesAndBusyRouters) {
    list.addOrUpdate(drive(1, 3));
    announce(2);
    announce(3);
    // Router 3 has been silent exactly as long as router 2, so its status alone keeps it in the
    // list.
    list.setStatus(mac(3), progress(TargetStatus::Installing));
    clock.advance(10 * 60 * 1000);
    EXPECT_TRUE(list.expire());
    EXPECT_EQ(list.size(), 2u);
    EXPECT_EQ(list.find(mac(2)), nullptr);
    EXPECT_NE(list.find(mac(3)), nullptr);
}

TEST_F(TargetListTest, InstallingRowIgnoresAnnouncementsForTenSeconds) {
    announce(1);
    announce(2);
    list.setStatus(mac(1), progress(TargetStatus::Installing));
    clock.advance(9999);
    EXPECT_FALSE(announce(1));
    EXPECT_EQ(row(0).status, "Installing 0%");
    // Ten seconds to the millisecond are enough, unlike the 60 s of expire, which must be
    // exceeded. The announcement ignored a millisecond earlier did not start the wait again.
    clock.advance(1);
    EXPECT_TRUE(announce(1));
    EXPECT_EQ(labels().size(), 2u);
    // The old row is taken out and a new one appended, so router 2 moves up to row 0.
    EXPECT_EQ(list.rowOf(mac(1)), 1);  // replaced at the end
    EXPECT_EQ(row(1).status, "Ready");
    EXPECT_EQ(list.find(mac(1))->status, static_cast<uint32_t>(TargetStatus::Ready));
}

TEST_F(TargetListTest, FinishedRowsAreReplacedAtOnce) {
    for (TargetStatus status :
         {TargetStatus::Done, TargetStatus::Failed, TargetStatus::WaitingReboot}) {
        SCOPED_TRACE(statusText(status));
        announce(1);
        announce(2);
        list.setStatus(mac(1), progress(status));
        EXPECT_TRUE(announce(1));
        EXPECT_EQ(list.rowOf(mac(1)), 1);
        EXPECT_EQ(row(1),
                  (TargetRow{TargetPicture::Router, "router", "02:52:53:00:00:01", "Ready"}));
        list.remove(mac(1));
        list.remove(mac(2));
    }
}

TEST_F(TargetListTest, SetStatusShowsTextAndPicture) {
    announce(1);
    list.addOrUpdate(drive(2, 3));
    list.setStatus(mac(1), progress(TargetStatus::Installing, 100, 10, "Sending offer..."));
    EXPECT_EQ(row(0).status, "Installing 10%");
    EXPECT_EQ(row(0).picture, TargetPicture::Router);
    list.setStatus(mac(1), progress(TargetStatus::WaitingReboot, 100, 100, "Done"));
    EXPECT_EQ(row(0).status, "Waiting reboot");
    list.setStatus(mac(1), progress(TargetStatus::Done, 100, 100, "Installation finished"));
    EXPECT_EQ(row(0),
              (TargetRow{TargetPicture::RouterInstalled, "router", "02:52:53:00:00:01", "OK"}));

    const MacAddress disk = drive(2, 3).mac;
    list.setStatus(disk, progress(TargetStatus::Done));
    EXPECT_EQ(row(1), (TargetRow{TargetPicture::HardDisk, "sdb", "Hard disk", "OK"}));

    announce(3);
    list.setStatus(mac(3), progress(TargetStatus::Failed));
    EXPECT_EQ(row(2).picture, TargetPicture::RouterFailed);
    EXPECT_EQ(row(2).status, "Failed");

    // Unknown codes show an empty text.
    announce(4);
    list.setStatus(mac(4), progress(static_cast<TargetStatus>(9)));
    EXPECT_EQ(row(3).status, "");
    list.setStatus(mac(99), progress(TargetStatus::Done));  // not listed: nothing happens
    EXPECT_EQ(view.rows().size(), 4u);
}

TEST_F(TargetListTest, UnchangedStatusStillStoresProgressAndShowsTheNewPercentage) {
    announce(1);
    list.setStatus(mac(1), progress(TargetStatus::Installing, 100, 0, "Sending offer..."));
    // A copy is needed, since row() returns a reference and the row is about to change. Later only
    // the status is replaced in it, which shows that the other columns stayed the same.
    TargetRow before = row(0);
    EXPECT_EQ(before.status, "Installing 0%");
    InstallProgress next = progress(TargetStatus::Installing, 100, 40, "Transferring: a.npk");
    next.fileNumber = 2;
    next.fileCount = 3;
    next.bytesPerSecond = 5000;
    list.setStatus(mac(1), next);
    before.status = "Installing 40%";
    EXPECT_EQ(row(0), before);
    const Target* t = list.find(mac(1));
    EXPECT_EQ(t->progressTotal, 100u);
    EXPECT_EQ(t->progressDone, 40u);
    EXPECT_EQ(t->statusText, "Transferring: a.npk");
    EXPECT_EQ(t->fileNumber, 2u);
    EXPECT_EQ(t->fileCount, 3u);
    EXPECT_EQ(t->bytesPerSecond, 5000u);
}

TEST_F(TargetListTest, EveryInstallingRowShowsItsOwnPercentage) {
    announce(1);
    announce(2);
    list.addOrUpdate(drive(3, 2));
    const MacAddress disk = drive(3, 2).mac;
    struct Case {
        MacAddress mac;
        uint32_t total, done;
        const char* shown;
    };
    // Percentages are rounded down, so 3,999,999,999 of 4,000,000,000 is still 99% and 100% means
    // that everything was sent. A total of 0 shows 0% and is not divided by.
    const Case cases[] = {
        {mac(1), 40'000'000, 20'000'000, "Installing 50%"},
        {mac(2), 4'000'000'000u, 3'999'999'999u, "Installing 99%"},  // 64-bit product
        {disk, 0, 0, "Installing 0%"},
        {mac(1), 40'000'000, 40'000'000, "Installing 100%"},
    };
    for (const Case& k : cases) {
        list.setStatus(k.mac, progress(TargetStatus::Installing, k.total, k.done, "x"));
        // The row is looked up by address each time, as the cases jump between targets.
        EXPECT_EQ(row(static_cast<size_t>(list.rowOf(k.mac))).status, k.shown) << k.shown;
    }
    // Waiting for the reboot, the row no longer counts.
    list.setStatus(mac(1), progress(TargetStatus::WaitingReboot, 40'000'000, 40'000'000, "Done"));
    EXPECT_EQ(row(0).status, "Waiting reboot");
    // The other router's percentage stays when its neighbour changes state.
    EXPECT_EQ(row(1).status, "Installing 99%");
}

// A file number of 0 gives no text at all, and a speed of 0 leaves out both speed and time, which
// could not be computed.
TEST(ProgressDetail, NamesTheFileTheSpeedAndTheTimeLeft) {
    struct Case {
        uint32_t file, files, total, done, speed;
        const char* shown;
    };
    // The time is what remains divided by the speed: 2,000,000 bytes at 500 B/s take 4,000 s, or
    // 1:06:40. It is rounded up, so one last byte at 20 kB/s still shows 0:01. With more done than
    // the total, the remainder counts as zero, where an unsigned subtraction would wrap to a huge
    // time.
    const Case cases[] = {
        {0, 3, 1000, 0, 0, ""},  // before the first file
        {1, 3, 3'000'000, 0, 0, "File 1 of 3"},
        {2, 3, 3'000'000, 1'000'000, 500, "File 2 of 3, 500 B/s, 1:06:40 left"},
        {2, 5, 30'000'000, 18'000'000, 1'500'000, "File 2 of 5, 1.5 MB/s, 0:08 left"},
        {3, 3, 100'000, 99'999, 20'000, "File 3 of 3, 20 kB/s, 0:01 left"},
        {1, 1, 4'000'000'000u, 0, 1000, "File 1 of 1, 1 kB/s, 1111:06:40 left"},
        {4, 4, 100, 200, 10, "File 4 of 4, 10 B/s, 0:00 left"},  // more done than the total
    };
    for (const Case& k : cases) {
        InstallProgress p;
        p.status = TargetStatus::Installing;
        p.fileNumber = k.file;
        p.fileCount = k.files;
        p.progressTotal = k.total;
        p.progressDone = k.done;
        p.bytesPerSecond = k.speed;
        EXPECT_EQ(progressDetail(p), k.shown);
    }
}

TEST_F(TargetListTest, SelectionNeedsExactlyOneRow) {
    announce(1);
    announce(2);
    EXPECT_EQ(list.selected(), nullptr);
    // Two selected rows count as no selection, as there is no single target to act on.
    view.setSelectedRows({0, 1});
    EXPECT_EQ(list.selected(), nullptr);
    list.select(mac(2));
    ASSERT_NE(list.selected(), nullptr);
    EXPECT_EQ(list.selected()->mac, mac(2));
    // The selection follows its row when an earlier row goes.
    list.remove(mac(1));
    ASSERT_NE(list.selected(), nullptr);
    EXPECT_EQ(list.selected()->mac, mac(2));
    list.remove(mac(2));
    // Removing the selected row clears the selection; it does not pass to another row.
    EXPECT_EQ(list.selected(), nullptr);
}

TEST_F(TargetListTest, SetPackageDirOnlyForAReadySelection) {
    Target t = router(1);
    t.packageSetName = "Previous Install";
    t.packageDir = "/old";
    t.packages = {"a.npk"};
    list.addOrUpdate(t);
    // The same target under a second address, so the two differ only in the status set below.
    t.mac = mac(2);
    list.addOrUpdate(t);
    list.setStatus(mac(2), progress(TargetStatus::Installing));

    list.setPackageDir("/new");  // nothing selected
    EXPECT_EQ(list.find(mac(1))->packageDir, "/old");

    list.select(mac(2));
    list.setPackageDir("/new");
    // The call does nothing for a target being installed: directory and packages stay as they
    // were, though the row is selected.
    EXPECT_EQ(list.find(mac(2))->packageDir, "/old");
    EXPECT_EQ(list.find(mac(2))->packages.size(), 1u);

    list.select(mac(1));
    list.setPackageDir("/new");
    const Target* ready = list.find(mac(1));
    EXPECT_EQ(ready->packageDir, "/new");
    // The set name and the package names belonged to the old directory, so a new one clears both.
    EXPECT_EQ(ready->packageSetName, "");
    EXPECT_TRUE(ready->packages.empty());
}

}  // namespace
}  // namespace vantrell
