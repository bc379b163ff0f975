#include "cli/StatusServer.h"

#include <httplib.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>

#include "cli/StatusPage.h"
#include "install/StatusPublisher.h"

namespace vantrell::cli {
namespace {

// The page loads nothing from elsewhere and runs only its own script; with these headers a
// browser refuses anything else even if a text from the network were taken for markup.
const httplib::Headers kHeaders = {
    {"Content-Security-Policy",
     "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
     "img-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
    {"Cache-Control", "no-store"},
};

constexpr int kKeepAliveSeconds = 5;

std::string stationDocument(const std::vector<std::string>& directories, int64_t nowMillis) {
    return stationText(readInstallerStatuses(directories), nowMillis);
}

// Counts a live stream while its response lives.
class StreamSlot {
public:
    explicit StreamSlot(std::shared_ptr<std::atomic<size_t>> streams)
        : m_streams(std::move(streams)) {}
    ~StreamSlot() { --*m_streams; }
    StreamSlot(const StreamSlot&) = delete;
    StreamSlot& operator=(const StreamSlot&) = delete;

private:
    std::shared_ptr<std::atomic<size_t>> m_streams;
};

}  // namespace

StatusServer::StatusServer(std::vector<std::string> directories)
    : m_directories(std::move(directories)),
      m_server(std::make_unique<httplib::Server>()),
      m_streams(std::make_shared<std::atomic<size_t>>(0)) {
    m_server->new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
    m_server->set_default_headers(kHeaders);
    // Address reuse lets a restarted page bind again at once; the library's default, port
    // reuse, would let a second server share the port and take half of the page's requests.
    m_server->set_socket_options([](int socket) {
        int yes = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    m_server->set_keep_alive_timeout(kKeepAliveSeconds);
    // Nothing is uploaded to a read-only page.
    m_server->set_payload_max_length(0);
    routes();
}

StatusServer::~StatusServer() {
    stop();
}

bool StatusServer::bind(const std::string& host, int port, std::string& error) {
    if (!m_server->bind_to_port(host, port)) {
        error = "cannot listen on " + host + ":" + std::to_string(port) + ": " +
                (errno != 0 ? std::strerror(errno) : "the address is not usable");
        return false;
    }
    return true;
}

void StatusServer::start() {
    m_published.text = stationDocument(m_directories, wallClockMillis());
    m_watching = std::thread([this] { watch(); });
    m_serving = std::thread([this] { m_server->listen_after_bind(); });
}

void StatusServer::stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_server->stop();
    if (m_serving.joinable()) {
        m_serving.join();
    }
    if (m_watching.joinable()) {
        m_watching.join();
    }
}

std::string StatusServer::document() const {
    return stationDocument(m_directories, wallClockMillis());
}

void StatusServer::routes() {
    for (const EmbeddedFile& file : statusPageFiles()) {
        std::string type = file.contentType;
        if (type.rfind("text/", 0) == 0) {
            type += "; charset=utf-8";
        }
        std::string body(reinterpret_cast<const char*>(file.data), file.size);
        m_server->Get(file.path, [type, body](const httplib::Request&, httplib::Response& res) {
            res.set_content(body, type.c_str());
        });
    }
    m_server->Get("/status.json", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(document() + "\n", "application/json");
    });
    m_server->Get("/events", [this](const httplib::Request&, httplib::Response& res) {
        if (++*m_streams > kMaxStreams) {
            --*m_streams;
            res.status = 503;
            res.set_content("too many live pages; ask /status.json instead\n", "text/plain");
            return;
        }
        auto slot = std::make_shared<StreamSlot>(m_streams);
        auto sent = std::make_shared<uint64_t>(UINT64_MAX);  // nothing sent yet
        res.set_header("X-Accel-Buffering", "no");
        res.set_chunked_content_provider(
            "text/event-stream", [this, slot, sent](size_t, httplib::DataSink& sink) {
                std::unique_lock lock(m_mutex);
                m_changed.wait_for(lock, std::chrono::seconds(kKeepAliveSeconds),
                                   [&] { return m_stopping || m_published.serial != *sent; });
                if (m_stopping) {
                    lock.unlock();
                    sink.done();
                    return false;
                }
                std::string message;
                if (m_published.serial != *sent) {
                    *sent = m_published.serial;
                    message = "data: " + m_published.text + "\n\n";
                } else {
                    message = ": still here\n\n";  // finds a gone page within seconds
                }
                lock.unlock();
                return sink.write(message.data(), message.size());
            });
    });
}

void StatusServer::watch() {
    using Clock = std::chrono::steady_clock;
    std::string lastUnstamped = stationDocument(m_directories, 0);
    Clock::time_point lastPush = Clock::now();
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        m_changed.wait_for(lock, std::chrono::milliseconds(kWatchMillis),
                           [&] { return m_stopping; });
        if (m_stopping) {
            break;
        }
        lock.unlock();
        std::vector<InstallerStatus> installers = readInstallerStatuses(m_directories);
        std::string unstamped = stationText(installers, 0);
        bool changed = unstamped != lastUnstamped;
        bool repeat = Clock::now() - lastPush >= std::chrono::milliseconds(kRepeatMillis);
        std::string text;
        if (changed || repeat) {
            text = stationText(installers, wallClockMillis());
            lastUnstamped = std::move(unstamped);
            lastPush = Clock::now();
        }
        lock.lock();
        if (!text.empty()) {
            m_published.text = std::move(text);
            ++m_published.serial;
            m_changed.notify_all();
        }
    }
}

}  // namespace vantrell::cli
