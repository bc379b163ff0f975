// How soon the status page shows a change: an installer's publisher writes a new status, and a
// headless chromium that shows the page (vantrell-cli status) notes when the new text appears.
// The delay is measured from the write to the browser's sight of it, on the same host clock,
// over many changes; what the installer's own cadence adds on top (its loop tick and the
// publisher's interval) is printed beside it. The figures are printed only. Needs root (the
// browser and the server run in a network namespace of their own) and chromium.

#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "FigureStream.h"
#include "install/StatusPublisher.h"
#include "runtime/Clock.h"
#include "support/Browser.h"
#include "support/Netns.h"
#include "support/TempDir.h"

namespace vantrell::bench {
namespace {

using Json = nlohmann::json;

// Notes the page clock's time when each "step-N" label first shows.
const char* const kWatch = R"(
window.seen = {};
const look = () => {
  for (const cell of document.querySelectorAll('td.label')) {
    const m = /^step-(\d+)$/.exec(cell.textContent);
    if (m && !(m[1] in window.seen)) {
      window.seen[m[1]] = performance.timeOrigin + performance.now();
    }
  }
};
new MutationObserver(look).observe(document.body, {childList: true, subtree: true,
                                                  characterData: true});
return true;
)";

double percentile(std::vector<double> values, double share) {
    std::sort(values.begin(), values.end());
    size_t index = static_cast<size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

// What one write costs the installer's loop: rows as many as a file holds, one of them changed
// each time, so every look writes.
void publishCost(const std::string& directory, FILE* out) {
    StatusPublisher publisher(directory, "status_page_bench", "");
    std::vector<StatusRow> list(StatusPublisher::kMaxRows);
    for (size_t i = 0; i < list.size(); ++i) {
        list[i].mac =
            MacAddress{{0x02, 0, 0, 1, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)}};
        list[i].label = "router-" + std::to_string(i);
        list[i].progress.status = TargetStatus::Installing;
        list[i].progress.statusText = "Transferring: system-7.15.npk";
        list[i].progress.progressTotal = 10'000'000;
    }
    const int writes = 200;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < writes; ++i) {
        list[static_cast<size_t>(i) % list.size()].progress.statusText =
            "step " + std::to_string(i);
        publisher.publish(list, static_cast<uint64_t>(i) * StatusPublisher::kStatusIntervalMillis);
    }
    double micros =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(out, "publishing %zu rows: %.0f us per write (%d writes)\n", list.size(),
                 micros / writes, writes);
}

int run(int changes, int rows) {
    if (geteuid() != 0 || !test::Browser::available()) {
        std::fprintf(stderr, "status_page_bench needs root, chromium and chromium-driver\n");
        return 1;
    }
    test::TempDir dir;
    std::string statusDir = dir.file("status");
    ::mkdir(statusDir.c_str(), 0755);
    std::unique_ptr<test::NetnsPair> pair = test::NetnsPair::create();
    if (!pair) {
        return 1;
    }
    std::unique_ptr<test::NetnsPair::Entered> inside = pair->enterServer();
    int port = test::freeLoopbackPort();
    test::Spawner spawn = [&](const std::vector<std::string>& argv, const std::string& log) {
        return pair->spawnInServer(argv, log);
    };
    spawn({"env", "VANTRELL_STATUS_DIR=" + statusDir, VANTRELL_CLI, "status", "--http",
           "127.0.0.1:" + std::to_string(port)},
          dir.file("status.log"));
    std::unique_ptr<test::Browser> browser = test::Browser::start(spawn, dir.path());
    if (!browser || !browser->navigate("http://127.0.0.1:" + std::to_string(port) + "/")) {
        return 1;
    }

    StatusPublisher publisher(statusDir, "status_page_bench", "");
    auto rowsWith = [&](const std::string& first) {
        std::vector<StatusRow> list(static_cast<size_t>(rows));
        for (size_t i = 0; i < list.size(); ++i) {
            list[i].mac =
                MacAddress{{0x02, 0, 0, 0, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)}};
            list[i].label = i == 0 ? first : "router-" + std::to_string(i);
            list[i].progress.status = TargetStatus::Installing;
            list[i].progress.progressTotal = 1000;
            list[i].progress.progressDone = 500;
        }
        return list;
    };
    publisher.publish(rowsWith("start"), tickMillis());
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    if (!browser->execute(kWatch)) {
        return 1;
    }
    std::vector<double> written;
    for (int i = 0; i < changes; ++i) {
        // A little more than the publisher's interval apart, never in step with the server.
        std::this_thread::sleep_for(
            std::chrono::milliseconds(StatusPublisher::kStatusIntervalMillis + 37 * (i % 7)));
        std::vector<StatusRow> list = rowsWith("step-" + std::to_string(i));
        uint64_t tick = tickMillis();
        written.push_back(static_cast<double>(wallClockMillis()));
        publisher.publish(list, tick);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    std::optional<Json> seen = browser->execute("return window.seen;");
    if (!seen) {
        return 1;
    }
    std::vector<double> delays;
    int missed = 0;
    for (int i = 0; i < changes; ++i) {
        std::string key = std::to_string(i);
        if (seen->contains(key)) {
            delays.push_back((*seen)[key].get<double>() - written[static_cast<size_t>(i)]);
        } else {
            ++missed;
        }
    }
    if (delays.empty()) {
        std::fprintf(stderr, "the page showed none of the changes\n");
        return 1;
    }
    FILE* out = figureStream();
    publishCost(dir.file("cost"), out);
    std::fprintf(out,
                 "status page: %d changes of one row among %d, from the file written to the "
                 "text shown\n",
                 changes, rows);
    std::fprintf(out, "  delay  median %.0f ms  90%% %.0f ms  max %.0f ms  (%d not seen)\n",
                 percentile(delays, 0.5), percentile(delays, 0.9), percentile(delays, 1.0), missed);
    std::fprintf(out,
                 "  the installer adds at most %llu ms for a new status, %llu ms for a "
                 "percentage, plus its loop's 100 ms tick\n",
                 static_cast<unsigned long long>(StatusPublisher::kStatusIntervalMillis),
                 static_cast<unsigned long long>(StatusPublisher::kProgressIntervalMillis));
    return 0;
}

}  // namespace
}  // namespace vantrell::bench

int main(int argc, char** argv) {
    int changes = 40;
    int rows = 50;
    const option options[] = {{"changes", required_argument, nullptr, 'c'},
                              {"rows", required_argument, nullptr, 'r'},
                              {"help", no_argument, nullptr, 'h'},
                              {nullptr, 0, nullptr, 0}};
    for (int c; (c = getopt_long(argc, argv, "", options, nullptr)) != -1;) {
        if (c == 'c') {
            changes = std::max(1, std::atoi(optarg));
        } else if (c == 'r') {
            rows = std::max(1, std::atoi(optarg));
        } else {
            std::printf("Usage: status_page_bench [--changes N] [--rows N]\n");
            return c == 'h' ? 0 : 2;
        }
    }
    return vantrell::bench::run(changes, rows);
}
