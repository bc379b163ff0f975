#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace httplib {
class Client;
}

namespace vantrell::test {

// Starts a program with its output appended to a log file; its process id, or -1. The test's
// own spawner decides where it runs (NetnsPair::spawnInServer, for one).
using Spawner = std::function<pid_t(const std::vector<std::string>& argv, const std::string& log)>;

// A free TCP port on the loopback address of the calling thread's network namespace.
int freeLoopbackPort();

// Debian's chromium, headless with a fresh profile, driven as a user's browser over
// chromedriver's WebDriver protocol (HTTP and JSON on a loopback port). The calling thread must
// stay in the network namespace the spawner starts chromedriver in. Alerts are left open, so a
// script that a page runs by mistake shows as an open alert.
class Browser {
public:
    // Whether chromium and chromedriver are installed (scripts/install-deps.sh test).
    static bool available();
    // Fails the current test and returns null when the browser cannot be started. workDir
    // holds the profile and the logs.
    static std::unique_ptr<Browser> start(const Spawner& spawn, const std::string& workDir,
                                          int width = 1280, int height = 900);
    ~Browser();
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    bool navigate(const std::string& url);
    // Runs script (a function body; `arguments` holds args) in the page; its result, or
    // nothing after an error (which fails the test unless quiet).
    std::optional<nlohmann::json> execute(const std::string& script,
                                          const nlohmann::json& args = nlohmann::json::array(),
                                          bool quiet = false);
    // The text of the open alert, confirm or prompt; nothing when none is open.
    std::optional<std::string> alertText();
    // The visible page as PNG bytes; empty after an error.
    std::string screenshotPng();
    void setWindowSize(int width, int height);

private:
    Browser() = default;
    // One WebDriver command on the session; the reply's "value", or nothing with the error.
    std::optional<nlohmann::json> command(const std::string& method, const std::string& path,
                                          const nlohmann::json& body, std::string* error);

    std::unique_ptr<httplib::Client> m_client;
    std::string m_session;
};

}  // namespace vantrell::test
