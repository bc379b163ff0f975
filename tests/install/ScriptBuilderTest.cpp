#include "install/ScriptBuilder.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>

#include <fcntl.h>

#include <filesystem>
#include <future>

#include "runtime/Ipv4Text.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

namespace vantrell {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

const char* kAddressLines =
    "\n:local eth [/interface ethernet get [/interface ethernet find "
    "mac-address=\"02:52:53:11:22:33\"] name]\n"
    "/interface enable $eth\n"
    "/ip address add address=192.168.88.2/24 interface=$eth\n";

// The parse result is dereferenced unchecked, so pass only well-formed addresses.
uint32_t address(const char* text) {
    return *parseDottedQuad(text);
}

Target routerJob() {
    Target t;
    t.isRouter = 1;
    t.mac = MacAddress{{0x02, 0x52, 0x53, 0x11, 0x22, 0x33}};
    return t;
}

// Address and prefix count only together, and the gateway only with both: with a prefix of 0 even
// a given gateway yields nothing. The baud rate stands on its own.
TEST(ScriptBuilder, GeneratedText) {
    struct Case {
        const char* name;
        const char* ip;
        uint32_t prefix;
        const char* gateway;
        uint32_t baud;
        std::string text;
    };
    const Case cases[] = {
        {"nothing", nullptr, 0, nullptr, 0, ""},
        {"address", "192.168.88.2", 24, nullptr, 0, kAddressLines},
        {"address and gateway", "192.168.88.2", 24, "192.168.88.1", 0,
         std::string(kAddressLines) + "/ip route add gateway=192.168.88.1\n"},
        {"everything", "192.168.88.2", 24, "192.168.88.1", 115200,
         std::string(kAddressLines) + "/ip route add gateway=192.168.88.1\n" +
             "/port set [/port find] baud-rate=115200\n"},
        {"address without prefix", "192.168.88.2", 0, "192.168.88.1", 0, ""},
        {"prefix without address", nullptr, 24, nullptr, 0, ""},
        {"gateway without address", nullptr, 0, "192.168.88.1", 0, ""},
        {"only the baud rate", nullptr, 0, nullptr, 9600,
         "/port set [/port find] baud-rate=9600\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Target t = routerJob();
        // Zero stands for an address that is not set, which is what a null pointer in the table
        // becomes.
        t.ipAddress = c.ip ? address(c.ip) : 0;
        t.prefixLength = c.prefix;
        t.gateway = c.gateway ? address(c.gateway) : 0;
        t.baudRate = c.baud;
        EXPECT_EQ(generatedScriptText(t), c.text);
    }
}

// Descriptors the process holds open.
size_t openDescriptors() {
    size_t count = 0;
    // Walking the directory opens a descriptor that is itself listed. Each call counts it alike,
    // so two counts can be compared even though each is one too high.
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

class ScriptFileTest : public ::testing::Test {
protected:
    ~ScriptFileTest() override {
        // Closed only here, since closing earlier would make the path of a build unreadable in the
        // middle of a test.
        for (int fd : made) {
            close(fd);
        }
    }
    ScriptBuild build(const Target& t) {
        ScriptBuild result = buildScript(t);
        // A failed build, or one that sends no script, has -1 here and nothing to close.
        if (result.fd >= 0) {
            made.push_back(result.fd);
        }
        return result;
    }

    TempDir scripts;
    std::vector<int> made;
};

// The default configuration wins over every other setting. The script path does not exist, so a
// build that tried to open it would fail instead of returning ok with no file.
TEST_F(ScriptFileTest, DefaultConfigSendsNoScript) {
    Target t = routerJob();
    t.applyDefaultConfig = 1;
    t.keepConfig = 1;
    t.ipAddress = address("10.0.0.1");
    t.prefixLength = 8;
    t.baudRate = 9600;
    t.useScript = 1;
    t.scriptPath = "/nonexistent";
    size_t before = openDescriptors();
    ScriptBuild result = build(t);
    EXPECT_TRUE(result.ok());
    EXPECT_EQ(result.path, "");
    EXPECT_EQ(result.fd, -1);
    EXPECT_EQ(openDescriptors(), before);
}

TEST_F(ScriptFileTest, TheFileIsPrivateAndLinkedNowhere) {
    ScriptBuild result = build(routerJob());
    ASSERT_TRUE(result.ok());
    ASSERT_GE(result.fd, 0);
    EXPECT_EQ(result.path, "/proc/self/fd/" + std::to_string(result.fd));
    struct stat info {};
    ASSERT_EQ(fstat(result.fd, &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // No directory holds it: a killed process leaves nothing behind.
    EXPECT_EQ(info.st_nlink, 0u);
    // The link still shows the name the file was made with, although no directory entry leads to
    // it.
    EXPECT_NE(std::filesystem::read_symlink(result.path).string().find("autorun.scr"),
              std::string::npos);
    // Nothing set and no operator script: an empty file is still sent.
    EXPECT_EQ(readFile(result.path), "");
    // Every build gets a file of its own.
    ScriptBuild second = build(routerJob());
    // The first descriptor is still open here; once closed, its number could be handed out again
    // and the paths could match.
    EXPECT_NE(second.path, result.path);
}

// Unlike the default configuration, this does send a file, but neither the operator's script nor
// the generated commands go into it.
TEST_F(ScriptFileTest, KeepConfigSendsAnEmptyScript) {
    writeFile(scripts.file("mine.rsc"), "/system identity set name=x\n");
    Target t = routerJob();
    t.keepConfig = 1;
    t.ipAddress = address("192.168.88.2");
    t.prefixLength = 24;
    t.baudRate = 115200;
    t.useScript = 1;
    t.scriptPath = scripts.file("mine.rsc");
    ScriptBuild result = build(t);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(readFile(result.path), "");
}

TEST_F(ScriptFileTest, OperatorScriptComesFirstUnchanged) {
    std::string mine(10000, '\0');
    for (size_t i = 0; i < mine.size(); ++i) {
        // The pattern contains zero bytes, which must not end the copy, and its period of 251 fits
        // no power-of-two block, so a lost or repeated block would show.
        mine[i] = static_cast<char>(i % 251);
    }
    writeFile(scripts.file("mine.rsc"), mine);
    Target t = routerJob();
    t.useScript = 1;
    t.scriptPath = scripts.file("mine.rsc");
    t.ipAddress = address("192.168.88.2");
    t.prefixLength = 24;
    ScriptBuild result = build(t);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(readFile(result.path), mine + kAddressLines);
}

TEST_F(ScriptFileTest, FailuresLeaveNoFile) {
    size_t before = openDescriptors();
    Target t = routerJob();
    t.useScript = 1;
    t.scriptPath = scripts.file("missing.rsc");
    ScriptBuild missing = build(t);
    EXPECT_EQ(missing.failure, "Could not open script file");
    EXPECT_EQ(missing.path, "");

    t.scriptPath = scripts.path();  // a directory opens but cannot be read
    ScriptBuild unreadable = build(t);
    EXPECT_EQ(unreadable.failure, "Could not read script");
    EXPECT_EQ(openDescriptors(), before);

    // No descriptor left for the file itself.
    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    // dup returns the lowest free number, so all below it are in use. If that is 7, a limit of 7
    // allows 0 to 6, and the next open fails while the open ones keep working.
    int lowestFree = dup(0);
    close(lowestFree);
    rlimit limit = saved;
    limit.rlim_cur = static_cast<rlim_t>(lowestFree);
    setrlimit(RLIMIT_NOFILE, &limit);
    // This job names no operator script, so the temporary file is the first thing the build has to
    // open.
    ScriptBuild noDescriptor = build(routerJob());
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(noDescriptor.failure, "Could not open temporary file");
    EXPECT_EQ(noDescriptor.fd, -1);
}

TEST_F(ScriptFileTest, ANamedPipeIsRefusedWithoutWaitingForAWriter) {
    std::string fifo = scripts.file("script.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    Target t = routerJob();
    t.useScript = 1;
    t.scriptPath = fifo;
    // An ordinary open for reading waits until a pipe has a writer. On a thread of its own the
    // build can hang without taking the test along. That thread may also add to made, and get()
    // below orders this before the fixture's destructor reads it.
    std::future<ScriptBuild> result = std::async(std::launch::async, [&] { return build(t); });
    bool returned = test::waitUntil(
        [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        10000);
    // Without this a hanging build would never finish, and get() would wait for ever.
    if (!returned) {
        // Still in its open: a writer that closes at once lets it go on, to an empty script.
        close(open(fifo.c_str(), O_WRONLY | O_CLOEXEC));
    }
    ScriptBuild built = result.get();
    EXPECT_TRUE(returned) << "the build waited for a writer";
    EXPECT_EQ(built.failure, "Could not open script file");
    EXPECT_EQ(built.path, "");
}

// Writes beyond a file size limit fail, as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        // Crossing the limit raises SIGXFSZ, which by default kills the process. Ignored, it lets
        // the write return an error that the build can report.
        m_handler = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        // Only the soft limit is lowered; the hard one stays, so the destructor may raise it again
        // without privileges.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        // The limit goes back first, so that no write can hit it after the default signal action
        // returns.
        setrlimit(RLIMIT_FSIZE, &m_saved);
        signal(SIGXFSZ, m_handler);
    }

private:
    rlimit m_saved{};
    sighandler_t m_handler;
};

TEST_F(ScriptFileTest, WriteFailuresNameTheirStep) {
    writeFile(scripts.file("big.rsc"), std::string(10000, 'x'));
    // With a limit of 5,000 bytes the big file fails while it is copied. The small one fits and
    // leaves 100 bytes, fewer than the generated commands need, so the later write fails.
    writeFile(scripts.file("small.rsc"), std::string(4900, 'x'));
    Target t = routerJob();
    t.useScript = 1;
    t.ipAddress = address("192.168.88.2");
    t.prefixLength = 24;
    ScriptBuild copy;
    ScriptBuild text;
    {
        // The limit covers the builds alone: the inputs are written before it, and the checks run
        // after it is lifted.
        FileSizeLimit limit(5000);
        t.scriptPath = scripts.file("big.rsc");
        copy = build(t);
        t.scriptPath = scripts.file("small.rsc");
        text = build(t);
    }
    EXPECT_EQ(copy.failure, "Could not write file");
    EXPECT_EQ(text.failure, "Could not write script");
    EXPECT_EQ(copy.fd, -1);
    EXPECT_EQ(text.fd, -1);
}

}  // namespace
}  // namespace vantrell
