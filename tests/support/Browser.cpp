#include "support/Browser.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace vantrell::test {
namespace {

using Json = nlohmann::json;

constexpr const char* kChromium = "/usr/bin/chromium";
constexpr const char* kChromedriver = "/usr/bin/chromedriver";

// Base64 as WebDriver sends screenshots.
std::string fromBase64(const std::string& text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+')
            return 62;
        if (c == '/')
            return 63;
        return -1;
    };
    std::string bytes;
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        int v = value(c);
        if (v < 0) {
            continue;
        }
        bits = (bits << 6) | static_cast<unsigned>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return bytes;
}

}  // namespace

int freeLoopbackPort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = -1;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    if (fd >= 0) {
        close(fd);
    }
    return port;
}

bool Browser::available() {
    return access(kChromium, X_OK) == 0 && access(kChromedriver, X_OK) == 0;
}

std::unique_ptr<Browser> Browser::start(const Spawner& spawn, const std::string& workDir, int width,
                                        int height) {
    int port = freeLoopbackPort();
    if (port < 0) {
        ADD_FAILURE() << "no free loopback port for chromedriver";
        return nullptr;
    }
    pid_t driver = spawn({kChromedriver, "--port=" + std::to_string(port),
                          "--log-path=" + workDir + "/chromedriver.log"},
                         workDir + "/chromedriver.out");
    if (driver < 0) {
        ADD_FAILURE() << "cannot start chromedriver";
        return nullptr;
    }
    std::unique_ptr<Browser> browser(new Browser());
    browser->m_client = std::make_unique<httplib::Client>("127.0.0.1", port);
    browser->m_client->set_connection_timeout(std::chrono::seconds(5));
    browser->m_client->set_read_timeout(std::chrono::seconds(60));
    bool ready = false;
    for (int attempt = 0; attempt < 100 && !ready; ++attempt) {
        httplib::Result status = browser->m_client->Get("/status");
        ready = status && status->status == 200 &&
                Json::parse(status->body, nullptr, false)
                    .value("value", Json::object())
                    .value("ready", false);
        if (!ready) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    if (!ready) {
        ADD_FAILURE() << "chromedriver did not become ready on port " << port;
        return nullptr;
    }
    Json args = {"--headless",
                 "--disable-gpu",
                 "--no-first-run",
                 "--no-default-browser-check",
                 "--disable-background-networking",
                 "--disable-component-update",
                 "--disable-sync",
                 "--disable-extensions",
                 "--disable-dev-shm-usage",
                 "--user-data-dir=" + workDir + "/profile",
                 "--window-size=" + std::to_string(width) + "," + std::to_string(height)};
    // Chromium's sandbox cannot run as root; as any other user it stays on.
    if (geteuid() == 0) {
        args.push_back("--no-sandbox");
    }
    Json capabilities = {{"capabilities",
                          {{"alwaysMatch",
                            {{"browserName", "chrome"},
                             {"unhandledPromptBehavior", "ignore"},
                             {"goog:chromeOptions", {{"binary", kChromium}, {"args", args}}}}}}}};
    httplib::Result created =
        browser->m_client->Post("/session", capabilities.dump(), "application/json");
    Json reply = created ? Json::parse(created->body, nullptr, false) : Json();
    if (!created || created->status != 200 || !reply.is_object()) {
        ADD_FAILURE() << "chromium did not start: " << (created ? created->body : "no answer");
        return nullptr;
    }
    browser->m_session = reply["value"].value("sessionId", "");
    return browser;
}

Browser::~Browser() {
    if (!m_session.empty()) {
        m_client->Delete("/session/" + m_session);
    }
}

std::optional<Json> Browser::command(const std::string& method, const std::string& path,
                                     const Json& body, std::string* error) {
    std::string url = "/session/" + m_session + path;
    httplib::Result result = method == "GET" ? m_client->Get(url)
                             : method == "DELETE"
                                 ? m_client->Delete(url)
                                 : m_client->Post(url, body.dump(), "application/json");
    if (!result) {
        *error = "no answer from chromedriver";
        return std::nullopt;
    }
    Json reply = Json::parse(result->body, nullptr, false);
    if (result->status != 200 || !reply.is_object()) {
        *error = result->body;
        return std::nullopt;
    }
    return reply["value"];
}

bool Browser::navigate(const std::string& url) {
    std::string error;
    if (!command("POST", "/url", {{"url", url}}, &error)) {
        ADD_FAILURE() << "cannot open " << url << ": " << error;
        return false;
    }
    return true;
}

std::optional<Json> Browser::execute(const std::string& script, const Json& args, bool quiet) {
    std::string error;
    std::optional<Json> value =
        command("POST", "/execute/sync", {{"script", script}, {"args", args}}, &error);
    if (!value && !quiet) {
        ADD_FAILURE() << "script failed: " << error;
    }
    return value;
}

std::optional<std::string> Browser::alertText() {
    std::string error;
    std::optional<Json> value = command("GET", "/alert/text", Json::object(), &error);
    if (!value) {
        return std::nullopt;  // "no such alert"
    }
    return value->is_string() ? value->get<std::string>() : value->dump();
}

std::string Browser::screenshotPng() {
    std::string error;
    std::optional<Json> value = command("GET", "/screenshot", Json::object(), &error);
    if (!value || !value->is_string()) {
        ADD_FAILURE() << "no screenshot: " << error;
        return std::string();
    }
    return fromBase64(value->get<std::string>());
}

void Browser::setWindowSize(int width, int height) {
    std::string error;
    if (!command("POST", "/window/rect", {{"width", width}, {"height", height}}, &error)) {
        ADD_FAILURE() << "cannot size the window: " << error;
    }
}

}  // namespace vantrell::test
