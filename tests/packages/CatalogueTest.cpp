/*
 * Writes small package files into a temporary directory, loads them through the catalogue and
 * checks the rows, status texts and log lines that result. Loading goes through the files in name
 * order, tests each for missing dependencies and links conflicts as it proceeds, so file names in
 * these tests also decide what is already known when a package is examined. The fixture's list,
 * status line, picker and log are shared by the catalogue and the assertions. Files must be
 * written before load or rescan, and load must run before any lookup, because it creates the
 * catalogue.
 */
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>

#include "CatalogueFixture.h"
#include "packages/PackageDirectory.h"

namespace vantrell {
namespace {

using test::PackageFileWriter;

// The top byte is the major version, the next the minor and the lowest the patch level: 0x06286605
// is shown as 6.40.5, since 0x28 is 40. Plain integer comparison therefore orders versions by
// major and then minor number.
const Version v10 = 0x01006600;
const Version v20 = 0x02006600;
const Version v641 = 0x06296600;
const Version v6405 = 0x06286605;
const Version v71 = 0x07016600;

class CatalogueTest : public test::CatalogueFixture {};

TEST_F(CatalogueTest, ReloadShowsItsProgressAndLeavesRejectedFilesOut) {
    addPackage("b.npk", "dhcp", v641);
    addPackage("a.dpk", "ntp", v641);
    addFile("c.npk", PackageFileWriter().packagePart("wireless", v641).architecture("arm"));
    test::writeFile(m_dir.file("junk.npk"), "not a package");
    // This filter lets through packages that name no architecture and rejects the arm one. That
    // file still gets its "Loading" line, because it has to be read before it can be rejected;
    // only the final count leaves it out.
    load(7);

    EXPECT_EQ(m_status.texts(),
              (std::vector<std::string>{"Looking for packages in " + m_dir.path(), "Loading a.dpk",
                                        "Loading b.npk", "Loading c.npk", "Loading junk.npk",
                                        "Loaded 2 package(s)"}));
    EXPECT_EQ(fileNames(), (std::vector<std::string>{"a.dpk", "b.npk"}));
    ASSERT_EQ(m_list.rowCount(), 2);
    EXPECT_TRUE(m_list.columnsSetUp());
    EXPECT_EQ(m_list.rows()[1].columns, (std::array<std::string, 3>{"dhcp", "6.41", "b.npk"}));
    EXPECT_EQ(m_list.image(0), RowImage::NoTarget);
    EXPECT_TRUE(m_log.contains("not a package file: junk.npk"));
}

TEST_F(CatalogueTest, EmptyOrMissingDirectory) {
    load();
    EXPECT_EQ(m_status.text(), "No packages in this directory");
    EXPECT_EQ(catalogue().packageCount(), 0);
    // A directory that does not exist is reported like an empty one, not as an error.
    catalogue().rescan(m_dir.file("nowhere"), 0);
    EXPECT_EQ(m_status.text(), "No packages in this directory");
}

TEST_F(CatalogueTest, MatchesExtensionsWithoutCaseAndSkipsDirectories) {
    addPackage("UPPER.NPK", "a", v641);
    addPackage("mixed.Dpk", "b", v641);
    addPackage("other.zip", "c", v641);
    // The whole name is "npk" with no dot, so it has no extension to match.
    addPackage("npk", "d", v641);
    ASSERT_EQ(mkdir(m_dir.file("folder.npk").c_str(), 0755), 0);
    load();
    EXPECT_EQ(fileNames(), (std::vector<std::string>{"UPPER.NPK", "mixed.Dpk"}));
    EXPECT_EQ(m_status.text(), "Loaded 2 package(s)");
}

TEST_F(CatalogueTest, OnlyRegularFilesAreReadOthersAreSkippedWithALogLine) {
    addPackage("a.npk", "a", v641);
    ASSERT_EQ(symlink("a.npk", m_dir.file("link.npk").c_str()), 0);
    // A FIFO with a writer attached: a blocking read of it would wait for data forever.
    ASSERT_EQ(mkfifo(m_dir.file("fifo.npk").c_str(), 0600), 0);
    // Opening for reading and writing gives the FIFO both ends at once, so this open does not wait
    // for a partner. While the descriptor stays open, a reader sees no end of file.
    int writer = ::open(m_dir.file("fifo.npk").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    // Links are judged by their target: link.npk leads to a regular file and is loaded, this one
    // leads to the FIFO and is skipped.
    ASSERT_EQ(symlink("fifo.npk", m_dir.file("fifo-link.npk").c_str()), 0);
    int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(server, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string socketPath = m_dir.file("socket.npk");
    // The address field has a fixed size and the copy below includes the terminating zero, so the
    // path must be strictly shorter than the field.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    // Binding is what creates the socket's entry in the package directory.
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    // Loading runs on another thread so that a hang can be noticed. The future's destructor waits
    // for that thread, so a blocked read has to be released before the test can end.
    std::future<void> loading = std::async(std::launch::async, [&] { load(); });
    if (loading.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the listing hangs on the FIFO";
        // Ends the blocked read so that the test can finish.
        ASSERT_EQ(write(writer, "12345678", 8), 8);
        // Closing the last writer lets further reads see end of file. The -1 keeps the common path
        // below from closing the descriptor again.
        close(writer);
        writer = -1;
    }
    // Joins the loading thread and passes on any exception from it; only after this may the test
    // thread read the catalogue.
    loading.get();
    if (writer >= 0) {
        close(writer);
    }
    close(server);
    EXPECT_EQ(fileNames(), (std::vector<std::string>{"a.npk", "link.npk"}));
    EXPECT_EQ(m_status.text(), "Loaded 2 package(s)");
    for (const char* name : {"fifo.npk", "fifo-link.npk", "socket.npk"}) {
        EXPECT_TRUE(m_log.contains(std::string("skip ") + name + ": not a regular file")) << name;
        EXPECT_FALSE(m_log.contains(std::string("add pack ") + name)) << name;
    }
    // The picker's count follows the same rule and takes in only a.npk and link.npk.
    EXPECT_EQ(countPackageFiles(m_dir.path()), 2);
}

// As a signed char the byte 0xC3 is -61 and sorts before "1" (49); compared unsigned it would come
// last. Capitals precede "_" (95), which precedes small letters, and a name that is a prefix of
// another comes first. Equal names are not less than each other, as a sort's comparison requires.
TEST_F(CatalogueTest, FileNameOrderIsSignedBytewise) {
    for (const char* name :
         {"b.npk", "B.npk", "a.npk", "\xC3\xA9t\xC3\xA9.npk", "a.npk.npk", "_.npk", "1.npk"}) {
        addPackage(name, "p", v641);
    }
    load();
    EXPECT_EQ(fileNames(), (std::vector<std::string>{"\xC3\xA9t\xC3\xA9.npk", "1.npk", "B.npk",
                                                     "_.npk", "a.npk", "a.npk.npk", "b.npk"}));
    EXPECT_TRUE(fileNameLess("ab", "abc"));
    EXPECT_FALSE(fileNameLess("abc", "ab"));
    EXPECT_FALSE(fileNameLess("ab", "ab"));
}

TEST_F(CatalogueTest, OnlyDpkFilesAreListedButNotCountedByThePicker) {
    addPackage("a.dpk", "a", v641);
    addPackage("b.dpk", "b", v641);
    load();
    EXPECT_EQ(catalogue().packageCount(), 2);
    // Files ending in .dpk count only when an .npk file is there too: two of them alone give 0,
    // and adding c.NPK gives 3, not 1.
    EXPECT_EQ(countPackageFiles(m_dir.path()), 0);
    addPackage("c.NPK", "c", v641);
    EXPECT_EQ(countPackageFiles(m_dir.path()), 3);
}

TEST_F(CatalogueTest, BasePackageOfTheNewGenerationShowsAsOrvanel) {
    addPackage("new.npk", "system", v71);
    addPackage("old.npk", "system", v641);
    // The last value below major version 7 and, on the next line, the first value of it, pinning
    // down where the shown name changes.
    addPackage("edge.npk", "system", 0x06FFFFFF);
    addPackage("seven.npk", "system", 0x07000000);
    addPackage("other.npk", "dhcp", v71, {{"system", v71, v71}});
    load();
    EXPECT_EQ(m_list.text(index("new.npk"), kNameColumn), "orvanel");
    EXPECT_EQ(m_list.text(index("seven.npk"), kNameColumn), "orvanel");
    EXPECT_EQ(m_list.text(index("old.npk"), kNameColumn), "system");
    EXPECT_EQ(m_list.text(index("edge.npk"), kNameColumn), "system");
    EXPECT_EQ(m_list.text(index("other.npk"), kNameColumn), "dhcp");
    // Only the name column changes. Dependency texts keep "system", the name by which packages
    // refer to each other.
    EXPECT_EQ(catalogue().dependsText(index("new.npk")), "system depends on nothing");
    EXPECT_EQ(catalogue().dependsText(index("other.npk")), "dhcp depends on system (7.1)");
}

TEST_F(CatalogueTest, LookupsForTheInstallCommand) {
    addPackage("new.npk", "system", v71);
    addPackage("old.npk", "system", v641);
    addPackage("dhcp.npk", "dhcp", v641);
    addFile("id.npk", PackageFileWriter().identity("orvanel", v641));
    load();
    // In name order the files are dhcp, id, new and old, so old.npk has index 3. Unlike the
    // extension test, this lookup distinguishes case.
    EXPECT_EQ(catalogue().findByFileName("old.npk"), 3);
    EXPECT_EQ(catalogue().findByFileName("OLD.npk"), -1);
    // The reference file has another name and version, which works because neither changes the
    // length of the written file.
    EXPECT_EQ(catalogue().fileSize("dhcp.npk"),
              PackageFileWriter().packagePart("x", 1).bytes().size());
    EXPECT_EQ(catalogue().fileSize("gone.npk"), 0u);

    struct Case {
        const char* file;
        Version minimum;
        bool meets;
    };
    // The minimum is inclusive and binds only the base package, so dhcp.npk at 6.41 passes a
    // minimum of 7.1. In id.npk the base package is recognised by its identity "orvanel", and
    // there 6.41 fails. A file not in the catalogue fails even a minimum of 0.
    const Case cases[] = {
        {"new.npk", v71, true},  {"new.npk", v71 + 1, false}, {"old.npk", v71, false},
        {"old.npk", v641, true}, {"dhcp.npk", v71, true},     {"id.npk", v71, false},
        {"gone.npk", 0, false},  {"old.npk", 0, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(catalogue().meetsMinimumVersion(c.file, c.minimum), c.meets)
            << c.file << " " << std::hex << c.minimum;
    }
}

TEST_F(CatalogueTest, DependsTextFormsAndMissingText) {
    addPackage("a-system.npk", "system", v6405);
    addPackage("dhcp.npk", "dhcp", v641, {{"system", v6405, v6405}});
    addPackage("ntp.npk", "ntp", v641, {{"system", 0, 0}});
    addPackage("ppp.npk", "ppp", v641, {{"system", v6405, v641}, {"nowhere", 0, 0}});
    load();
    // Equal bounds print as one version, and an upper bound of 0 stands for no limit and prints as
    // "any". For ppp.npk only the dependency that was found is listed; "nowhere" appears in the
    // missing text instead.
    EXPECT_EQ(catalogue().dependsText(index("dhcp.npk")), "dhcp depends on system (6.40.5)");
    EXPECT_EQ(catalogue().dependsText(index("ntp.npk")), "ntp depends on system (0.0 - any)");
    EXPECT_EQ(catalogue().dependsText(index("ppp.npk")), "ppp depends on system (6.40.5 - 6.41)");
    EXPECT_EQ(image("ppp.npk"), RowImage::Missing);
    EXPECT_EQ(m_list.text(index("ppp.npk"), kDescriptionColumn), "Missing: nowhere");
    EXPECT_EQ(catalogue().missingText(index("dhcp.npk")), "");
    EXPECT_EQ(image("dhcp.npk"), RowImage::NoTarget);
    EXPECT_FALSE(selected("ppp.npk"));
}

TEST_F(CatalogueTest, SameNameInTwoFilesLinksOneExactConflictEach) {
    addPackage("a.npk", "tool", v10);
    addPackage("b.npk", "tool", v20);
    load();
    // Neither file declares a conflict, yet each has one with its own name in any version. Linking
    // then adds one for exactly the other file's version, and each addition leaves one log line.
    EXPECT_EQ(catalogue().package(0).conflicts,
              (std::vector<PackageConstraint>{{"tool", 0, kAnyVersion}, {"tool", v20, v20}}));
    EXPECT_EQ(catalogue().package(1).conflicts,
              (std::vector<PackageConstraint>{{"tool", 0, kAnyVersion}, {"tool", v10, v10}}));
    EXPECT_EQ(linkLog(),
              (std::vector<std::string>{"add con for tool: tool", "add con for tool: tool"}));
}

TEST_F(CatalogueTest, DependencyProvidedOnlyByOwnConflictIsMissing) {
    addPackage("lib.npk", "lib", v641);
    addFile("user.npk", PackageFileWriter()
                            .packagePart("user", v641)
                            .dependencies({{"lib", 0, 0}})
                            .conflicts({{"lib", 0, 0}}));
    load();
    // lib.npk is present and fits the version range, but a package that user.npk conflicts with
    // cannot serve as its provider. The dependency text leaves it out for the same reason.
    EXPECT_EQ(image("user.npk"), RowImage::Missing);
    EXPECT_EQ(m_list.text(index("user.npk"), kDescriptionColumn), "Missing: lib");
    EXPECT_EQ(catalogue().dependsText(index("user.npk")), "user depends on nothing");
}

TEST_F(CatalogueTest, MissingTextSeesOnlyTheConflictsLinkedSoFar) {
    // a.npk conflicts with what b.npk provides, but its name is "bundle": a's conflicts name
    // b only once b has been linked, which comes after a's missing test.
    addFile("a.npk", PackageFileWriter()
                         .packagePart("app", v641)
                         .dependencies({{"lib", 0, 0}})
                         .conflicts({{"lib", 0, 0}}));
    addFile("b.npk", PackageFileWriter().identity("bundle", v641).packagePart("lib", v641));
    load();
    // The image was settled while a.npk was being examined and is not revised. The text below is
    // worked out on request, after b.npk was linked, so the two differ.
    EXPECT_EQ(image("a.npk"), RowImage::NoTarget);
    EXPECT_EQ(catalogue().missingText(index("a.npk")), "Missing: lib");
    EXPECT_EQ(catalogue().dependsText(index("a.npk")), "app depends on nothing");
}

TEST_F(CatalogueTest, ProvidersComeFromPackagePartsOnly) {
    // Here "lib" is only the file's identity and there is no package part of that name, so nothing
    // provides it.
    addFile("bundle.npk", PackageFileWriter().identity("lib", v641));
    addPackage("user.npk", "user", v641, {{"lib", 0, 0}});
    load();
    EXPECT_EQ(catalogue().missingText(index("user.npk")), "Missing: lib");
}

TEST_F(CatalogueTest, BrowseDirectory) {
    test::TempDir other;
    test::PackageFileWriter().packagePart("x", v641).writeTo(other.file("x.npk"));
    test::PackageFileWriter().packagePart("y", v641).writeTo(other.file("y.dpk"));
    addPackage("a.npk", "a", v641);
    load(3);

    // Stands for a user who looks at two directories and then cancels. The picker is replaced in
    // place, and the existing catalogue uses the new script without another load.
    m_picker = ScriptedFolderPicker(std::nullopt, {other.path(), m_dir.path()});
    EXPECT_FALSE(catalogue().browseDirectory());
    EXPECT_EQ(catalogue().directory(), m_dir.path());
    EXPECT_EQ(m_picker.lastTitle(), "Select package directory:");
    EXPECT_EQ(m_picker.statusTexts(),
              (std::vector<std::string>{"There are 2 package(s) in this directory",
                                        "There are 1 package(s) in this directory"}));
    EXPECT_TRUE(m_log.containsPrefix("init path: /"));

    m_picker = ScriptedFolderPicker(other.path());
    EXPECT_TRUE(catalogue().browseDirectory());
    EXPECT_EQ(catalogue().directory(), other.path());
    // Choosing a directory reloads the list at once but keeps the filter given to load.
    EXPECT_EQ(catalogue().architectureFilter(), 3u);
    EXPECT_EQ(fileNames(), (std::vector<std::string>{"x.npk", "y.dpk"}));
}

TEST_F(CatalogueTest, RescanAppliesTheNewFilter) {
    addFile("arm.npk", PackageFileWriter().packagePart("a", v641).architecture("arm"));
    addFile("i386.npk", PackageFileWriter().packagePart("b", v641).architecture("i386"));
    load();
    EXPECT_EQ(catalogue().packageCount(), 2);
    catalogue().rescan(m_dir.path(), 1);
    EXPECT_EQ(fileNames(), std::vector<std::string>{"i386.npk"});
    // A rescan replaces the rows of the previous scan; if it appended, there would be three.
    EXPECT_EQ(m_list.rowCount(), 1);
}

}  // namespace
}  // namespace vantrell
