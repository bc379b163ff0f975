#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace vantrell::cli {

// The station's status page over HTTP, read-only: "/" and its style sheet and script,
// "/status.json" (every installer's status as the directories hold it), and "/events", which
// pushes the same document as a server-sent event whenever it changes. A watcher thread reads
// the directories every kWatchMillis.
class StatusServer {
public:
    static constexpr int kWatchMillis = 100;
    // An unchanged document is sent again this often, so the page can tell a silent installer.
    static constexpr int kRepeatMillis = 2000;
    // Connections served at once; live streams beyond kMaxStreams are refused (503), and the
    // page falls back to asking for /status.json.
    static constexpr size_t kWorkers = 24;
    static constexpr size_t kMaxStreams = 16;

    explicit StatusServer(std::vector<std::string> directories);
    ~StatusServer();
    StatusServer(const StatusServer&) = delete;
    StatusServer& operator=(const StatusServer&) = delete;

    // Binds host:port; false with the reason.
    bool bind(const std::string& host, int port, std::string& error);
    // Serves on threads of its own until stop.
    void start();
    void stop();

    // The station document now, as /status.json gives it.
    std::string document() const;

private:
    struct Published {
        std::string text;     // the last document pushed
        uint64_t serial = 0;  // one more for every push
    };
    void watch();
    void routes();

    std::vector<std::string> m_directories;
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_serving;
    std::thread m_watching;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    Published m_published;
    bool m_stopping = false;
    std::shared_ptr<std::atomic<size_t>> m_streams;
};

}  // namespace vantrell::cli
