/*
 * Exercises Registry, a store of typed values under keys in a SQLite file, and reads the raw rows
 * or file bytes where the stored form matters. The fixture points XDG_CONFIG_HOME at a directory
 * of its own, so the store and databaseFile() name the same file. Many tests write through one
 * Registry and read through another, some across processes or threads, to show that values come
 * from the file. Unusable files and writes on an unopened key end the process, so those cases run
 * as death tests. Forked children leave through _exit() to stay out of the test framework's own
 * shutdown.
 */
#include "runtime/Registry.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace vantrell {
namespace {

using Texts = std::vector<std::string>;

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    // The old value is copied because the setenv() that follows may invalidate the pointer from
    // getenv(). A null value removes the variable for the scope.
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name)) {
            m_old = old;
        }
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (m_old) {
            setenv(m_name, m_old->c_str(), 1);
        } else {
            unsetenv(m_name);
        }
    }

private:
    // Only the pointer is kept, so the name must outlive this object, as a string literal does.
    const char* m_name;
    // Empty when the variable was not set. The destructor needs the difference: an unset variable
    // is removed again, while one set to an empty text gets that text back.
    std::optional<std::string> m_old;
};

// Every test gets its own configuration directory.
class RegistryTest : public ::testing::Test {
protected:
    // m_env uses the text of m_config, which is built from m_dir, so the three members must stay
    // declared in that order. Destruction runs backwards and restores the variable before the
    // directory object goes.
    RegistryTest() : m_config(m_dir.file("config")), m_env("XDG_CONFIG_HOME", m_config.c_str()) {}

    std::string databaseFile() const { return m_config + "/Quorvane/VorUdavov.sqlite"; }

    void openSettings(Registry& registry) { registry.open(RootKey::CurrentUser, kSettingsKeyPath); }

    // The raw row as the store keeps it, read past the wrapper.
    struct Row {
        std::string name;
        int type = -1;
        std::string data;
    };
    // Both arguments must already be in the folded, lower-case form, since they are compared with
    // the folded columns as given. A missing row gives an empty optional.
    std::optional<Row> rawRow(const std::string& foldedKey, const std::string& foldedName) {
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open_v2(databaseFile().c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
                  SQLITE_OK);
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db,
                           "SELECT name, type, data FROM registry_values"
                           " WHERE folded_key = ?1 AND folded_name = ?2",
                           -1, &statement, nullptr);
        sqlite3_bind_text(statement, 1, foldedKey.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(statement, 2, foldedName.c_str(), -1, SQLITE_TRANSIENT);
        std::optional<Row> row;
        if (sqlite3_step(statement) == SQLITE_ROW) {
            // The blob is copied by its length, so zero bytes inside it survive. The copy must
            // come before the finalize call, which ends the life of the column pointers.
            row = Row{reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
                      sqlite3_column_int(statement, 1),
                      std::string(static_cast<const char*>(sqlite3_column_blob(statement, 2)),
                                  static_cast<size_t>(sqlite3_column_bytes(statement, 2)))};
        }
        // SQLite refuses to close a connection that still has an open statement, so the statement
        // goes first.
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return row;
    }

    // Walks from index 0 until enumValue() returns false. The cap of 100 ends the loop should that
    // never happen.
    std::vector<std::pair<std::string, uint32_t>> listValues(const Registry& registry) {
        std::vector<std::pair<std::string, uint32_t>> values;
        std::string name;
        uint32_t type = 0;
        for (uint32_t index = 0; index < 100 && registry.enumValue(index, name, type); ++index) {
            values.emplace_back(name, type);
        }
        return values;
    }

    test::TempDir m_dir;
    std::string m_config;
    ScopedEnv m_env;
};

std::string repeated(size_t count) {
    return std::string(count, 'p');
}

TEST_F(RegistryTest, FirstRunCreatesPrivateFileAndKeyWithDefaults) {
    ASSERT_NE(access(databaseFile().c_str(), F_OK), 0);
    // Under mask 022 a file created with the usual 0666 would end up 0644, so the 0600 checked
    // below has to come from the store itself. The old mask is put back before an assertion can
    // leave the test.
    mode_t oldMask = umask(022);
    Registry registry;
    openSettings(registry);
    umask(oldMask);
    ASSERT_TRUE(registry.isOpen());
    EXPECT_EQ(Registry::databasePath(), databaseFile());

    struct stat info {};
    ASSERT_EQ(stat(databaseFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(stat((m_config + "/Quorvane").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);

    // Nothing is stored yet, so each read gives back the caller's default. The enumeration that
    // fails at index 0 shows that reading a default does not store it.
    EXPECT_EQ(registry.getNumber("Rect X", 20), 20u);
    EXPECT_EQ(registry.getText("Package Path", "/here"), "/here");
    EXPECT_EQ(registry.getTextList("Set", {"d"}), Texts{"d"});
    std::string name;
    uint32_t type = 0;
    EXPECT_FALSE(registry.enumValue(0, name, type));

    // The write-ahead log a write leaves beside the file is as private as the file.
    registry.setNumber("PXE Enabled", 1);
    // The log need not exist at this moment, so its mode is checked only when it does.
    if (stat((databaseFile() + "-wal").c_str(), &info) == 0) {
        EXPECT_EQ(info.st_mode & 07777, 0600u);
    }
    registry.close();
    EXPECT_FALSE(registry.isOpen());
}

TEST_F(RegistryTest, ConfigLocationFollowsXdgThenHome) {
    ScopedEnv home("HOME", "/home/tech");
    {
        ScopedEnv config("XDG_CONFIG_HOME", nullptr);
        EXPECT_EQ(Registry::databasePath(), "/home/tech/.config/Quorvane/VorUdavov.sqlite");
    }
    {
        // A relative path counts as no setting at all, and the location falls back to .config
        // under HOME.
        ScopedEnv config("XDG_CONFIG_HOME", "relative/dir");
        EXPECT_EQ(Registry::databasePath(), "/home/tech/.config/Quorvane/VorUdavov.sqlite");
    }
    {
        ScopedEnv config("XDG_CONFIG_HOME", "/etc/xdg-user");
        EXPECT_EQ(Registry::databasePath(), "/etc/xdg-user/Quorvane/VorUdavov.sqlite");
    }
}

TEST_F(RegistryTest, ValuesSurviveReopenWithTheirRawBytes) {
    {
        Registry registry;
        openSettings(registry);
        EXPECT_TRUE(registry.setNumber("PXE Client Address", 0x0A58A8C0));
        EXPECT_TRUE(registry.setText("Package Path", "/srv/packages"));
        EXPECT_TRUE(registry.setTextList("Set", {"/srv", "system.npk", "", "dude.npk"}));
    }
    Registry registry;
    openSettings(registry);
    EXPECT_EQ(registry.getNumber("PXE Client Address", 0), 0x0A58A8C0u);
    EXPECT_EQ(registry.getText("Package Path", ""), "/srv/packages");
    EXPECT_EQ(registry.getTextList("Set", {}), (Texts{"/srv", "system.npk", "", "dude.npk"}));

    std::string key = "software\\quorvane\\vorudavov";
    auto number = rawRow(key, "pxe client address");
    ASSERT_TRUE(number);
    EXPECT_EQ(number->type, kRegDword);
    // The number is stored low byte first: 0x0A58A8C0 becomes C0 A8 58 0A.
    EXPECT_EQ(number->data, std::string("\xC0\xA8\x58\x0A", 4));
    auto text = rawRow(key, "package path");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->type, kRegSz);
    EXPECT_EQ(text->data, std::string("/srv/packages\0", 14));
    auto list = rawRow(key, "set");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->type, kRegMultiSz);
    // Each entry is followed by a zero byte and the list by one more: 5 + 11 + 1 + 9 + 1 = 27. The
    // length is spelled out because a string built from the bare literal would end at its first
    // zero.
    EXPECT_EQ(list->data, std::string("/srv\0system.npk\0\0dude.npk\0\0", 27));
}

TEST_F(RegistryTest, NamesAndKeysMatchWithoutAsciiCase) {
    {
        Registry registry;
        openSettings(registry);
        registry.setNumber("Previous NetMask", 24);
        registry.setNumber("Rect X", 5);
    }
    Registry registry;
    registry.open(RootKey::CurrentUser, "software\\QUORVANE\\vorudavov");
    EXPECT_EQ(registry.getNumber("Previous Netmask", 0), 24u);

    // An overwrite under another spelling keeps the first name and the place in the order.
    registry.setNumber("PREVIOUS NETMASK", 16);
    EXPECT_EQ(registry.getNumber("previous netmask", 0), 16u);
    // Two values, not three: the overwrite found the existing row although its spelling differs.
    auto values = listValues(registry);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].first, "Previous NetMask");

    // Only ASCII letters fold.
    registry.setNumber("\xC3\x84", 1);
    EXPECT_EQ(registry.getNumber("\xC3\xA4", 7), 7u);
}

TEST_F(RegistryTest, NumberReadTakesAtMostFourBytesOfAnyType) {
    Registry registry;
    openSettings(registry);
    registry.setNumber("Dword", 0x12345678);
    registry.setText("Two chars", "20");
    registry.setText("Three chars", "abc");
    registry.setText("Rect X", "1280");
    registry.setText("Empty", "");
    registry.setTextList("List", {"a"});

    // The stored bytes fill the number from its low end and the missing ones count as zero. "20"
    // is stored as 32 30 00 and so reads as 0x3032.
    struct Case {
        const char* name;
        uint32_t expected;
    } cases[] = {
        {"Dword", 0x12345678},
        {"Two chars", 0x3032},      // "20" and its zero byte
        {"Three chars", 0x636261},  // exactly 4 bytes
        {"Rect X", 20},             // 5 bytes: the default
        {"Empty", 0},               // only the zero byte
        {"List", 0x61},             // "a", zero, zero
        {"Missing", 20},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(registry.getNumber(c.name, 20), c.expected) << c.name;
    }
}

TEST_F(RegistryTest, TextReadStopsAtTheZeroByteAndTheBuffer) {
    Registry registry;
    openSettings(registry);
    // Stored as 41 42 00 00, so a text read returns "AB" and ends at the first zero byte.
    registry.setNumber("Number", 0x00004241);
    registry.setTextList("List", {"first", "second"});
    // With its zero byte this takes 4096 bytes, the longest text accepted; one character more is
    // refused.
    EXPECT_TRUE(registry.setText("Longest", repeated(4095)));
    EXPECT_EQ(registry.getText("Number", "d"), "AB");
    EXPECT_EQ(registry.getText("List", "d"), "first");
    EXPECT_EQ(registry.getText("Longest", "d"), repeated(4095));
    EXPECT_EQ(registry.getText("Missing", "d"), "d");
}

TEST_F(RegistryTest, TextListWalkKeepsEmptyEntries) {
    Registry registry;
    openSettings(registry);
    // The longest list that fits: 4093 text bytes, two terminators, the final zero.
    Texts longest{repeated(4000), repeated(93)};
    // The list "a", empty, "b" is stored as 61 00 00 62 00 00. A walk that took the first empty
    // entry for the end would return only "a".
    const Texts cases[] = {{}, {""}, {"", ""}, {"a", "", "b"}, {"dir", "x.npk", ""}, longest};
    for (const Texts& list : cases) {
        ASSERT_TRUE(registry.setTextList("Set", list));
        EXPECT_EQ(registry.getTextList("Set", {"default"}), list) << list.size() << " entries";
    }
    // A single text has its own zero byte but no closing one, and still reads as a list of one
    // entry.
    registry.setText("Single", "one text");
    EXPECT_EQ(registry.getTextList("Single", {}), Texts{"one text"});
    EXPECT_EQ(registry.getTextList("Missing", {"d"}), Texts{"d"});
}

TEST_F(RegistryTest, TextListsComeBackWholeUpToTheLimit) {
    Registry registry;
    openSettings(registry);
    // A package set of 200 files, and lists at and around the old 4096-byte buffer and the
    // limit, each with its terminators and the final zero byte.
    Texts twoHundred{"/srv/packages"};
    // Each name has 21 characters and a zero byte, so 200 of them take 4400 bytes. The directory
    // entry adds 14 and the final zero 1, which makes 4415.
    for (int i = 0; i < 200; ++i) {
        twoHundred.push_back("package-" + std::to_string(1000 + i) + "-7.15.npk");
    }
    // The two halves also meet the limit exactly: the second is 3 characters short, which leaves
    // room for two terminators and the final zero.
    const Texts cases[] = {{repeated(4094)},  // 4096 bytes
                           {repeated(4095)},  // 4097
                           twoHundred,
                           {repeated(kTextListLimit / 2), repeated(kTextListLimit / 2 - 3)},
                           {repeated(kTextListLimit - 2)}};  // exactly the limit
    for (const Texts& list : cases) {
        ASSERT_TRUE(registry.setTextList("Set", list));
        EXPECT_EQ(registry.getTextList("Set", {"default"}), list) << list.size() << " entries";
    }
    registry.close();
    // And after a reopen, from the file.
    openSettings(registry);
    EXPECT_EQ(registry.getTextList("Set", {"default"}), cases[4]);

    // A row past the limit, as another writer might leave it, reads as the default.
    registry.close();
    // The row is changed through SQLite directly because setTextList() refuses a list this long.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(databaseFile().c_str(), &db), SQLITE_OK);
    // One byte more than the limit.
    std::string big = repeated(kTextListLimit) + std::string(1, '\0');
    sqlite3_stmt* statement = nullptr;
    // No WHERE clause is needed, since "Set" is the only value this test has stored.
    sqlite3_prepare_v2(db, "UPDATE registry_values SET data = ?1", -1, &statement, nullptr);
    sqlite3_bind_blob(statement, 1, big.data(), static_cast<int>(big.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    openSettings(registry);
    EXPECT_EQ(registry.getTextList("Set", {"default"}), Texts{"default"});
}

TEST_F(RegistryTest, ValuesTheReadsCouldNotReturnWholeAreRefused) {
    test::LogCapture log;
    Registry registry;
    openSettings(registry);
    registry.setText("Package Path", "/old");
    registry.setTextList("Set", {"/old"});

    // 4096 characters and the zero byte need 4097 bytes, one more than a text read returns.
    EXPECT_FALSE(registry.setText("Package Path", repeated(4096)));
    // A text read ends at the first zero byte, so this value would come back as "a".
    EXPECT_FALSE(registry.setText("Package Path", std::string("a\0b", 3)));
    // One character below the limit, plus the terminator and the final zero, comes to 1048577
    // bytes.
    EXPECT_FALSE(registry.setTextList("Set", {repeated(kTextListLimit - 1)}));
    EXPECT_FALSE(registry.setTextList("Set", {std::string("a\0b", 3)}));
    EXPECT_FALSE(registry.setNumber(repeated(4096), 1));

    // The old values stay whole, and each refusal names its value.
    EXPECT_EQ(registry.getText("Package Path", "d"), "/old");
    EXPECT_EQ(registry.getTextList("Set", {}), Texts{"/old"});
    EXPECT_TRUE(log.containsPrefix("setting \"Package Path\" not written: it needs 4097 bytes"));
    EXPECT_TRUE(log.contains("setting \"Package Path\" not written: its text holds a zero byte"));
    EXPECT_TRUE(
        log.contains("setting \"Set\" not written: it needs 1048577 bytes, more than the "
                     "1048576 the store reads back"));
    // Still the two values from the start, so the number with the overlong name left no row.
    EXPECT_EQ(listValues(registry).size(), 2u);
}

TEST_F(RegistryTest, EnumerationFollowsCreationOrderAndReportsTypes) {
    Registry parent;
    openSettings(parent);
    parent.setNumber("Force Inst", 0);
    Registry sets;
    sets.openSubkey(parent, kPackageSetsSubkey);
    // The subkey must go on working after the key it was opened through is closed.
    parent.close();

    sets.setTextList("Set C", {"/c"});
    sets.setTextList("Set A", {"/a"});
    sets.setText("Broken", "a single text");  // loaders skip it by its type
    sets.setTextList("Set B", {"/b"});
    sets.setTextList("Set A", {"/a", "again.npk"});  // keeps its place
    // Deleted under another spelling than it was written with. Its place is not reused: "Set D",
    // added next, goes to the end.
    sets.deleteValue("set c");
    sets.setTextList("Set D", {"/d"});
    // Deleting a value that does not exist must be harmless.
    sets.deleteValue("No such set");

    using Listing = std::vector<std::pair<std::string, uint32_t>>;
    EXPECT_EQ(listValues(sets), (Listing{{"Set A", kRegMultiSz},
                                         {"Broken", kRegSz},
                                         {"Set B", kRegMultiSz},
                                         {"Set D", kRegMultiSz}}));

    // The subkey is a key of its own, reachable by its full path.
    Registry full;
    full.open(RootKey::CurrentUser, std::string(kSettingsKeyPath) + "\\package sets");
    EXPECT_EQ(full.getTextList("Set A", {}), (Texts{"/a", "again.npk"}));
    Registry settings;
    openSettings(settings);
    // The parent lists only its own value; those of the subkey do not show up in it.
    EXPECT_EQ(listValues(settings), (Listing{{"Force Inst", kRegDword}}));
}

TEST_F(RegistryTest, DeletedValueIsGoneForEveryOtherReaderAtOnce) {
    Registry writer;
    openSettings(writer);
    writer.setTextList("Previous Install", {"/p", "a.npk"});
    Registry reader;
    openSettings(reader);
    // The first read gives this connection the chance to hold on to the value. The read after the
    // delete shows that it does not.
    EXPECT_EQ(reader.getTextList("Previous Install", {}), (Texts{"/p", "a.npk"}));
    writer.deleteValue("Previous Install");
    EXPECT_EQ(reader.getTextList("Previous Install", {"gone"}), Texts{"gone"});
}

// The first Registry is gone before the fork, because an open SQLite connection must not be
// carried into a child process.
TEST_F(RegistryTest, WritesAreDurableWhenTheWriterIsKilledRightAfter) {
    {
        Registry registry;
        openSettings(registry);
        registry.setTextList("Doomed", {"/d"});
    }
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Registry registry;
        registry.open(RootKey::CurrentUser, kSettingsKeyPath);
        registry.setNumber("Previous Baud", 115200);
        registry.setText("Previous ScriptFile", "/s.rsc");
        registry.deleteValue("Doomed");
        // Sent only after the last write call has returned, so the parent's kill cannot come
        // before the writes are done.
        char done = 1;
        (void)!write(ready[1], &done, 1);
        pause();  // the connection is still open when the parent kills it
        _exit(0);
    }
    // With the parent's write end closed, a child that dies early gives the read below an end of
    // file instead of leaving it waiting forever.
    close(ready[1]);
    char done = 0;
    ASSERT_EQ(read(ready[0], &done, 1), 1);
    close(ready[0]);
    // SIGKILL runs no destructors, so the child never closes its connection. What is read below
    // was put in the file by the write calls themselves.
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    Registry registry;
    openSettings(registry);
    EXPECT_EQ(registry.getNumber("Previous Baud", 0), 115200u);
    EXPECT_EQ(registry.getText("Previous ScriptFile", ""), "/s.rsc");
    EXPECT_EQ(registry.getTextList("Doomed", {"gone"}), Texts{"gone"});
}

TEST_F(RegistryTest, SecondProcessReadsWhileTheFirstWrites) {
    constexpr uint32_t kWrites = 300;
    {
        Registry registry;
        openSettings(registry);
        // Stored before the fork, so a reader that gets the default 0xFFFFFFFF has lost a value
        // rather than come too early.
        registry.setNumber("Counter", 0);
    }
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Registry registry;
        registry.open(RootKey::CurrentUser, kSettingsKeyPath);
        for (uint32_t i = 1; i <= kWrites; ++i) {
            registry.setNumber("Counter", i);
            registry.setTextList("Set", {"/dir", std::to_string(i)});
        }
        _exit(0);
    }
    // Each read opens its own key, as the services do, and sees whole values in order.
    uint32_t last = 0;
    int status = 0;
    bool exited = false;
    // The round limit keeps a stuck writer from hanging the test; the branch after the loop then
    // kills and reaps it.
    for (int round = 0; round < 20000 && !exited; ++round) {
        // The exit check must come before the read. The round that sees the child gone then still
        // reads once more, and so gets the final count of 300.
        exited = waitpid(child, &status, WNOHANG) == child;
        Registry reader;
        openSettings(reader);
        uint32_t counter = reader.getNumber("Counter", 0xFFFFFFFF);
        ASSERT_NE(counter, 0xFFFFFFFF);
        ASSERT_GE(counter, last);
        last = counter;
        // The list may not exist in early rounds, so the default has the same two-entry shape that
        // the checks expect.
        Texts set = reader.getTextList("Set", {"/dir", "0"});
        ASSERT_EQ(set.size(), 2u);
        ASSERT_EQ(set[0], "/dir");
    }
    if (!exited) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the writer did not finish";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(last, kWrites);
}

TEST_F(RegistryTest, ProcessesStartingTogetherShareOneNewFile) {
    // Several first runs at once: each must open, not fail on the others' half-made file.
    constexpr int kProcesses = 4;
    // The parent opens no Registry before forking, so the file does not exist yet and the children
    // compete to create it.
    std::vector<pid_t> children;
    for (int n = 0; n < kProcesses; ++n) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            Registry registry;
            registry.open(RootKey::CurrentUser, kSettingsKeyPath);
            registry.setNumber("Process " + std::to_string(n), static_cast<uint32_t>(n));
            _exit(0);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    Registry registry;
    openSettings(registry);
    for (int n = 0; n < kProcesses; ++n) {
        // The default 99 lies outside the stored values 0 to 3, so a lost write cannot pass
        // unnoticed.
        EXPECT_EQ(registry.getNumber("Process " + std::to_string(n), 99), static_cast<uint32_t>(n));
    }
}

TEST_F(RegistryTest, ThreadsOpenTheirOwnKeysWhileTheMainThreadWrites) {
    {
        Registry registry;
        openSettings(registry);
        registry.setNumber("PXE Client Address", 0);
    }
    // Both are atomic because the readers and the main thread use them without a lock.
    std::atomic<bool> writing{true};
    std::atomic<int> badReads{0};
    std::vector<std::thread> readers;
    for (int n = 0; n < 3; ++n) {
        readers.emplace_back([&] {
            for (int round = 0; round < 200 && writing; ++round) {
                Registry registry;
                // A new Registry in each round means that opening, too, runs against the writes,
                // and no connection is shared between threads.
                registry.open(RootKey::CurrentUser, kSettingsKeyPath);
                uint32_t address = registry.getNumber("PXE Client Address", 0xFFFFFFFF);
                uint32_t enabled = registry.getNumber("PXE Enabled", 0);
                // The address was stored beforehand, so its default means a failed read. "PXE
                // Enabled" may still be missing, which reads as 0 and is allowed; the writer
                // stores only 0 and 1.
                if (address == 0xFFFFFFFF || enabled > 1) {
                    ++badReads;
                }
            }
        });
    }
    Registry writer;
    openSettings(writer);
    for (uint32_t i = 0; i < 100; ++i) {
        writer.setNumber("PXE Client Address", i);
        writer.setNumber("PXE Enabled", i % 2);
    }
    // Lets the readers stop early. They would also end by themselves after 200 rounds.
    writing = false;
    for (std::thread& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(badReads, 0);
}

TEST_F(RegistryTest, DamagedDatabaseIsFatalNamingTheFileAndIsKept) {
    {
        Registry registry;
        openSettings(registry);
        // Each list takes 207 bytes, so 50 of them hold 10350 bytes of data, enough to spread the
        // file over several pages.
        for (int i = 0; i < 50; ++i) {
            registry.setTextList("Set " + std::to_string(i), {"/dir", repeated(200)});
        }
    }
    std::string good = test::readFile(databaseFile());
    // The torn copy overwrites bytes 8192 to 12287, so the file has to be longer than three pages
    // of 4096.
    ASSERT_GT(good.size(), 3 * 4096u);

    std::string garbage(8192, '\x5A');
    // The first page stays intact, so this file still looks like a database at its start. The
    // damage must be noticed while opening, as the death test below reads no value.
    std::string torn = good;
    torn.replace(2 * 4096, 4096, std::string(4096, '\xFF'));  // one table page overwritten
    // 100 bytes is the length of the SQLite file header, so the header survives but the rest of
    // its page is gone.
    std::string truncated = good.substr(0, 100);
    struct Case {
        const char* what;
        const std::string& bytes;
    } cases[] = {{"not a database", garbage}, {"torn page", torn}, {"truncated", truncated}};
    for (const Case& c : cases) {
        // The file is written again for each case, and the opening runs in a child process, so the
        // fatal exit does not end the loop.
        test::writeFile(databaseFile(), c.bytes);
        EXPECT_EXIT(
            {
                Registry registry;
                openSettings(registry);
            },
            ::testing::ExitedWithCode(1), "RegCreateKeyEx: " + databaseFile() + ": ")
            << c.what;
        EXPECT_EQ(test::readFile(databaseFile()), c.bytes) << c.what << ": never replaced";
    }
}

TEST_F(RegistryTest, UnopenableDatabaseIsFatalNamingTheFile) {
    // No Registry has run yet in this test, so each directory level has to be made by hand.
    ASSERT_EQ(mkdir(m_config.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((m_config + "/Quorvane").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(databaseFile().c_str(), 0700), 0);  // a directory where the file belongs
    EXPECT_EXIT(
        {
            Registry registry;
            openSettings(registry);
        },
        ::testing::ExitedWithCode(1), "RegCreateKeyEx: " + databaseFile());
}

TEST_F(RegistryTest, WriteOnAClosedKeyIsFatal) {
    Registry registry;
    // Reads are milder than writes: on a key that was never opened they return the default.
    EXPECT_EQ(registry.getNumber("Rect X", 20), 20u);
    // Each setter puts its own type in front of the message: int, str or multistr. The parentheses
    // are escaped because the expected text is a regular expression.
    EXPECT_EXIT(registry.setNumber("Rect X", 1), ::testing::ExitedWithCode(1),
                "int RegSetValueEx: Bad file descriptor \\(9\\)");
    EXPECT_EXIT(registry.setText("Package Path", "/p"), ::testing::ExitedWithCode(1),
                "str RegSetValueEx: ");
    EXPECT_EXIT(registry.setTextList("Set", {}), ::testing::ExitedWithCode(1),
                "multistr RegSetValueEx: ");
}

}  // namespace
}  // namespace vantrell
