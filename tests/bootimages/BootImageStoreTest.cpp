#include "bootimages/BootImageStore.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "support/LogCapture.h"
#include "support/NetbootFixtures.h"

namespace vantrell {
namespace {

using test::LogCapture;
using test::TestStore;

int classify(const std::string& data) {
    return classifyVendorClass(reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

TEST(VendorClass, MatchesTheFirstNineBytesOfEachName) {
    struct Case {
        std::string data;
        int image;
    };
    const Case cases[] = {
        {"PXEClient:Arch:00007:UNDI:003016", 125},
        {"PXEClient", 125},
        {"pxeclient", 125},
        {"Etherboot", 127},
        {"Quorvboot", 128},
        {"Mips_boot", 131},
        {"MMipsBoot", 138},
        {"Powerboot", 129},
        {"POWERBOOT-extra", 129},
        {"e500_boot", 130},
        {"e500Sboot", 130},
        {"440__boot", 135},
        {"tile_boot", 136},
        {"ARM__boot", 137},
        {"arm__BOOT", 137},
        {"ARM64__bo", 139},
        {"ARM64__boot", 139},
        {"Powerboo", -1},  // eight bytes
        {"", -1},
        {"foo", -1},
        {"Powerbooz", -1},
        // Only letters fold: '_' is not '\x7f', and digits have no case.
        {std::string("Mips\x7f"
                     "boot"),
         -1},
        {"E500_boot", 130},
        {"e5\x10"
         "0_boot",
         -1},
        {std::string("Powerboot\0", 10), 129},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(classify(c.data), c.image) << c.data;
    }
}

TEST(VendorClass, NoDataMatchesNothing) {
    EXPECT_EQ(classifyVendorClass(nullptr, 0), -1);
}

TEST(ClientArchitecture, TurnsPxeIntoUefiForSevenAndNine) {
    struct Case {
        int id;
        unsigned architecture;
        int result;
    };
    const Case cases[] = {
        {125, 0, 125}, {125, 6, 125}, {125, 7, 143}, {125, 9, 143}, {125, 8, 125},
        {127, 7, 127}, {129, 9, 129}, {-1, 7, -1},   {143, 0, 143}, {125, 0x10007, 125},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(applyClientArchitecture(c.id, c.architecture), c.result)
            << c.id << " arch " << c.architecture;
    }
}

TEST(BootImageStore, LooksUpEntriesByIdAndKeepsThemMapped) {
    TestStore store;
    std::string uefi = store.add(143, test::kUefiSize);
    std::optional<ImageView> view = store.images().lookup(143);
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->size, 5826784u);
    EXPECT_EQ(std::memcmp(view->data, uefi.data(), uefi.size()), 0);

    // A second lookup hands out the same mapping: callers keep pointers into it.
    std::optional<ImageView> again = store.images().lookup(143);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->data, view->data);
    EXPECT_EQ(store.images().entrySize(143), 5826784u);
    EXPECT_EQ(store.images().entryPath(143), store.path() + "/143");
}

TEST(BootImageStore, AnAbsentEntryLogsItsIdAndYieldsNothing) {
    TestStore store;
    LogCapture log;
    EXPECT_FALSE(store.images().lookup(125).has_value());
    EXPECT_TRUE(log.contains("ResourceID=125"));
    EXPECT_FALSE(store.images().entrySize(125).has_value());

    // Dropped in later, the entry is found: absence is not remembered.
    store.add(125, 100);
    std::optional<ImageView> view = store.images().lookup(125);
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->size, 100u);
}

TEST(BootImageStore, AnEmptyEntryIsPresentWithNoBytes) {
    TestStore store;
    store.add(131, 0);
    std::optional<ImageView> view = store.images().lookup(131);
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->size, 0u);
    EXPECT_NE(view->data, nullptr);
}

TEST(BootImageStore, AnotherDirectoryDoesNotSeeEntriesMappedFromTheFirst) {
    std::optional<ImageView> first;
    {
        TestStore store;
        store.add(137, 64);
        first = store.images().lookup(137);
        ASSERT_TRUE(first.has_value());
    }
    TestStore other;
    LogCapture log;
    EXPECT_FALSE(other.images().lookup(137).has_value());
    EXPECT_TRUE(log.contains("ResourceID=137"));
    // The first mapping stays valid after its file and its store are gone.
    EXPECT_EQ(first->data[0], static_cast<uint8_t>(test::payloadOfSize(64, 137)[0]));
}

// An entry that a process holds open for writing may be half written: it is not served until the
// writer closes it, whether it was read before or not. The writer here pauses halfway.
TEST(BootImageStore, AnEntryOpenForWritingIsNotServedUntilItsWriterCloses) {
    struct Case {
        const char* what;
        bool readBefore;  // the whole old entry was looked up before the writer came
        int flags;
    };
    const Case cases[] = {
        {"written afresh", false, O_WRONLY | O_CREAT | O_TRUNC},
        {"rewritten in place after a lookup", true, O_WRONLY},
        {"open for writing, nothing written yet", false, O_RDWR},
    };
    for (const Case& c : cases) {
        TestStore store;
        std::string old = store.add(129, 100000);
        if (c.readBefore) {
            ASSERT_TRUE(store.images().lookup(129).has_value()) << c.what;
        }
        std::string fresh = test::payloadOfSize(100000, 5);
        int writer = open(store.images().entryPath(129).c_str(), c.flags | O_CLOEXEC, 0644);
        ASSERT_GE(writer, 0) << c.what;
        size_t half = (c.flags & O_RDWR) != 0 ? 0 : fresh.size() / 2;
        ASSERT_EQ(write(writer, fresh.data(), half), static_cast<ssize_t>(half)) << c.what;
        {
            LogCapture log;
            EXPECT_FALSE(store.images().lookup(129).has_value()) << c.what;
            EXPECT_TRUE(log.containsPrefix("entry " + store.images().entryPath(129) +
                                           " is open for writing ("))
                << c.what;
        }
        std::string expected = half == 0 ? old : fresh;
        ASSERT_EQ(write(writer, fresh.data() + half, half == 0 ? 0 : fresh.size() - half),
                  static_cast<ssize_t>(half == 0 ? 0 : fresh.size() - half));
        close(writer);
        std::optional<ImageView> view = store.images().lookup(129);
        ASSERT_TRUE(view.has_value()) << c.what;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(view->data), view->size), expected)
            << c.what;
    }
}

TEST(BootImageStore, KnowsEveryIdTheSystemAsksFor) {
    std::vector<int> ids;
    for (const KnownImage& image : knownImages()) {
        ids.push_back(image.id);
        EXPECT_NE(std::string(image.use), "");
    }
    EXPECT_EQ(ids, (std::vector<int>{120, 124, 125, 126, 127, 128, 129, 130, 131, 132, 134, 135,
                                     136, 137, 138, 139, 142, 143}));
}

}  // namespace
}  // namespace vantrell
