// vantrell-cli status, run as a program: the command lines it refuses, and what it serves on a
// loopback port (the page in a browser is tests/cli/status).

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/Browser.h"
#include "support/Netns.h"
#include "support/TempDir.h"

namespace vantrell {
namespace {

// The macro is a string literal, so the compiler joins it with the path. The result serves both as
// the start of a shell command line and as the path given to execv.
const std::string kCli = VANTRELL_BINARY_DIR "/src/cli/vantrell-cli";

// Exit status 2 stands for a refused command line, apart from the 1 of a server that cannot
// listen. Ports 0 and 65536 lie just outside the accepted range on either side, and 80x catches a
// parser that stops at the first character that is no digit.
TEST(StatusCommandTest, RefusesWhatIsNoAddressAndPort) {
    struct Case {
        const char* args;
        const char* message;
    };
    const Case cases[] = {
        {"--http", "--http needs a value"},
        {"--http 127.0.0.1", "'127.0.0.1' is not an address and port"},
        {"--http 127.0.0.1:0", "'127.0.0.1:0' is not an address and port"},
        {"--http 127.0.0.1:65536", "'127.0.0.1:65536' is not an address and port"},
        {"--http 127.0.0.1:80x", "'127.0.0.1:80x' is not an address and port"},
        {"--http station.example:80", "'station.example:80' is not an address and port"},
        {"--http 1.2.3:80", "'1.2.3:80' is not an address and port"},
        {"--http ::1:8580", "'::1:8580' is not an address and port"},
        {"--directory", "--directory needs a value"},
        {"--serve-everything", "unknown argument '--serve-everything'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // The redirection puts stderr into the captured output, so the message is found whichever
        // stream it was written to.
        test::CommandResult result = test::runCommand(kCli + " status " + c.args + " 2>&1", 20);
        EXPECT_EQ(result.exitStatus, 2) << result.output;
        EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
    }
}

// Gives each test a server process of its own on a free port, answering requests before the test
// body starts. TearDown ends it and checks that it ended well.
class ServedStatusTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_port = test::freeLoopbackPort();
        ASSERT_GT(m_port, 0);
        // The directory is a fresh, empty one, which is why the tests can expect an empty list of
        // installers. The log goes to a second directory so that it does not turn up in the one
        // being served.
        m_server =
            start({"--http", "127.0.0.1:" + std::to_string(m_port), "--directory", m_dir.path()});
        httplib::Client client("127.0.0.1", m_port);
        bool up = false;
        // A child that has just been forked may not listen yet, so this asks up to 200 times, 25
        // ms apart: about 5 seconds of sleeping. Any HTTP answer counts as up, whatever its
        // status.
        for (int i = 0; i < 200 && !up; ++i) {
            up = static_cast<bool>(client.Get("/status.json"));
            if (!up) {
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            }
        }
        ASSERT_TRUE(up) << test::readFile(m_log.file("status.log"));
    }

    void TearDown() override {
        // After a failed fork, or a SetUp that stopped before start(), this is still -1, and
        // kill(-1) would signal every process the user may signal. TearDown also runs after a
        // failed assertion in SetUp, so a server that came up too late is still stopped and
        // reaped.
        if (m_server > 0) {
            kill(m_server, SIGTERM);
            int status = 0;
            waitpid(m_server, &status, 0);
            // SIGTERM has to lead to an ordinary exit with 0; a server killed by the signal itself
            // fails here.
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
    }

    // Returns the child's pid to the test, or -1 if fork failed. The child does not return from
    // here: it becomes the server or exits.
    pid_t start(const std::vector<std::string>& args) {
        pid_t child = fork();
        if (child == 0) {
            std::vector<std::string> all{kCli, "status"};
            all.insert(all.end(), args.begin(), args.end());
            std::vector<char*> argv;
            // By reference, because argv keeps pointers into these strings; pointers into a loop
            // copy would dangle by the time execv reads them.
            for (std::string& arg : all) {
                argv.push_back(arg.data());
            }
            // execv finds the end of the arguments by this null pointer.
            argv.push_back(nullptr);
            FILE* log = std::freopen(m_log.file("status.log").c_str(), "w", stderr);
            (void)log;
            execv(argv[0], argv.data());
            // Reached if execv failed. _exit skips the exit handlers and buffered output copied
            // from the test process, which a plain exit would run and flush a second time.
            _exit(127);
        }
        return child;
    }

    test::TempDir m_dir;
    test::TempDir m_log;
    int m_port = -1;
    pid_t m_server = -1;
};

TEST_F(ServedStatusTest, ServesThePageTheDocumentAndTheStreamReadOnly) {
    httplib::Client client("127.0.0.1", m_port);
    httplib::Result page = client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    // The page runs its own script only, and loads nothing from elsewhere.
    EXPECT_NE(page->get_header_value("Content-Security-Policy").find("script-src 'self'"),
              std::string::npos);
    // Matches http and https alike, anywhere in the page.
    EXPECT_EQ(page->body.find("http"), std::string::npos) << "the page names another host";
    for (const char* path : {"/status.css", "/status.js"}) {
        httplib::Result file = client.Get(path);
        ASSERT_TRUE(file);
        EXPECT_EQ(file->status, 200) << path;
    }
    httplib::Result document = client.Get("/status.json");
    ASSERT_TRUE(document);
    EXPECT_EQ(document->get_header_value("Content-Type"), "application/json");
    nlohmann::json json = nlohmann::json::parse(document->body);
    EXPECT_EQ(json["installers"], nlohmann::json::array());
    EXPECT_TRUE(json["nowMillis"].is_number());

    // Nothing is changed through it: no other method, no other path.
    for (const auto& result :
         {client.Post("/status.json", "{}", "application/json"),
          client.Put("/status.json", "{}", "application/json"), client.Delete("/status.json"),
          client.Get("/../etc/passwd"), client.Get("/install")}) {
        // A refusal must be a real HTTP answer; a dropped connection would not do.
        ASSERT_TRUE(result);
        EXPECT_NE(result->status, 200);
    }

    // The stream starts with the document at once.
    std::string received;
    httplib::Client streaming("127.0.0.1", m_port);
    streaming.set_read_timeout(std::chrono::seconds(5));
    // Offers compression on purpose: without the offer, the check for an empty Content-Encoding
    // would prove nothing.
    httplib::Headers gzip{{"Accept-Encoding", "gzip, deflate, br"}};
    std::string type;
    // The stream has no end of its own to wait for, so the second callback stops it by returning
    // false. The request then counts as cancelled, and its result is not looked at.
    streaming.Get(
        "/events", gzip,
        [&](const httplib::Response& response) {
            type = response.get_header_value("Content-Type");
            // Compressed, the events would wait in the compressor instead of reaching the page.
            EXPECT_EQ(response.get_header_value("Content-Encoding"), "");
            return true;
        },
        [&](const char* data, size_t length) {
            received.append(data, length);
            // A blank line ends an event. The search covers all that was received so far, since
            // the two newlines may arrive in different pieces.
            return received.find("\n\n") == std::string::npos;
        });
    EXPECT_EQ(type, "text/event-stream");
    // rfind from position 0 can match at the very start alone, so this is a prefix test.
    EXPECT_EQ(received.rfind("data: {\"nowMillis\":", 0), 0u) << received;
}

// The server from SetUp holds the port while the second one tries it.
TEST_F(ServedStatusTest, ASecondServerOnTheSamePortSaysWhyAndEnds) {
    test::CommandResult second =
        test::runCommand(kCli + " status --http 127.0.0.1:" + std::to_string(m_port) + " 2>&1", 20);
    EXPECT_EQ(second.exitStatus, 1) << second.output;
    EXPECT_NE(second.output.find("cannot listen on 127.0.0.1:" + std::to_string(m_port)),
              std::string::npos)
        << second.output;
}

}  // namespace
}  // namespace vantrell
