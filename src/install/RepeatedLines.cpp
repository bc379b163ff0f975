#include "install/RepeatedLines.h"

#include <cstdio>

#include "runtime/Log.h"

namespace vantrell {
namespace {

constexpr uint64_t kWindowMicros = 1'000'000;

}  // namespace

std::string escapedBytes(const uint8_t* data, size_t size, size_t max) {
    std::string text;
    size_t shown = std::min(size, max);
    text.reserve(shown);
    for (size_t i = 0; i < shown; ++i) {
        uint8_t byte = data[i];
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            text += static_cast<char>(byte);
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            text += escaped;
        }
    }
    if (shown < size) {
        text += "... (" + std::to_string(size) + " bytes)";
    }
    return text;
}

bool RepeatedLines::admit(std::string_view kind, const MacAddress& source, uint64_t nowMicros) {
    std::pair<std::string, MacAddress> key(kind, source);
    auto it = m_windows.find(key);
    if (it == m_windows.end() && m_windows.size() >= kSources) {
        // A flood from made-up addresses: the others share one window.
        key.second = MacAddress{};
        it = m_windows.find(key);
    }
    if (it == m_windows.end()) {
        m_windows.emplace(key, Window{nowMicros, 0});
        return true;
    }
    Window& window = it->second;
    if (nowMicros >= window.openedAt + kWindowMicros) {
        report(it->first, window);
        window = Window{nowMicros, 0};
        return true;
    }
    ++window.folded;
    return false;
}

void RepeatedLines::flush(uint64_t nowMicros) {
    for (auto it = m_windows.begin(); it != m_windows.end();) {
        if (nowMicros < it->second.openedAt + kWindowMicros) {
            ++it;
            continue;
        }
        report(it->first, it->second);
        it = m_windows.erase(it);
    }
}

void RepeatedLines::report(const std::pair<std::string, MacAddress>& key, Window& window) {
    if (window.folded == 0) {
        return;
    }
    std::string source = key.second.isZero() ? "other addresses" : key.second.toString();
    logLine(key.first + " from " + source + ": " + std::to_string(window.folded) +
            " more in the last second");
    window.folded = 0;
}

}  // namespace vantrell
