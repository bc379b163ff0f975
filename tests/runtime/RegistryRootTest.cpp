// The settings file where it cannot be written, for reasons only root can set up: a file mode
// that binds an ordinary user, and a read-only mount.
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "runtime/Registry.h"
#include "support/TempDir.h"

namespace vantrell {
namespace {

// Every test gets its own configuration directory.
class RegistryRootTest : public ::testing::Test {
protected:
    RegistryRootTest() : m_config(m_dir.file("config")) {
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) {
            m_old = old;
            m_hadOld = true;
        }
        setenv("XDG_CONFIG_HOME", m_config.c_str(), 1);
    }
    ~RegistryRootTest() override {
        if (m_hadOld) {
            setenv("XDG_CONFIG_HOME", m_old.c_str(), 1);
        } else {
            unsetenv("XDG_CONFIG_HOME");
        }
    }

    std::string databaseFile() const { return m_config + "/Quorvane/VorUdavov.sqlite"; }
    void openSettings(Registry& registry) { registry.open(RootKey::CurrentUser, kSettingsKeyPath); }

    test::TempDir m_dir;
    std::string m_config;
    std::string m_old;
    bool m_hadOld = false;
};

TEST_F(RegistryRootTest, ReadOnlyDatabaseFileIsFatalWithTheRealCause) {
    VANTRELL_REQUIRE_ROOT();
    // The file's mode denies writing: permission, not a read-only file system.
    {
        Registry registry;
        openSettings(registry);
    }
    ASSERT_EQ(chmod(databaseFile().c_str(), 0444), 0);
    const uid_t nobody = 65534;
    {
        // Root writes whatever the mode says, so the opening runs as an ordinary user.
        for (const std::string& path :
             {m_dir.path(), m_config, m_config + "/Quorvane", databaseFile()}) {
            ASSERT_EQ(chown(path.c_str(), nobody, nobody), 0) << path;
        }
    }
    EXPECT_EXIT(
        {
            if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) {
                std::_Exit(3);
            }
            Registry registry;
            openSettings(registry);
        },
        ::testing::ExitedWithCode(1),
        "RegCreateKeyEx: " + databaseFile() + ": cannot be written: Permission denied \\(13\\)");
}

TEST_F(RegistryRootTest, DatabaseOnAReadOnlyMountIsFatalWithTheRealCause) {
    VANTRELL_REQUIRE_ROOT();
    {
        Registry registry;
        openSettings(registry);
    }
    // The configuration directory becomes a read-only bind mount in a mount namespace of the
    // child's own, so nothing outside it sees the change.
    EXPECT_EXIT(
        {
            if (unshare(CLONE_NEWNS) != 0 ||
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount(m_config.c_str(), m_config.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                mount(nullptr, m_config.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                      nullptr) != 0) {
                std::_Exit(3);
            }
            Registry registry;
            openSettings(registry);
        },
        ::testing::ExitedWithCode(1),
        "RegCreateKeyEx: " + databaseFile() +
            ": cannot be written: Read-only file system \\(30\\)");
}

}  // namespace
}  // namespace vantrell
