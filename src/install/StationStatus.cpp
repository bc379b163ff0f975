#include "install/StationStatus.h"

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "install/JsonWriter.h"
#include "runtime/Ipv4Text.h"
#include "runtime/TransferRate.h"

namespace vantrell {
namespace {

using Json = nlohmann::ordered_json;

constexpr int kFormat = 1;

std::string addressText(uint32_t address, uint32_t prefixLength) {
    if (address == 0) {
        return std::string();
    }
    return dottedQuad(address) + "/" + std::to_string(prefixLength);
}

// "192.168.88.2/24" back to the address and prefix; zeros for anything else.
void parseAddress(const std::string& text, uint32_t& address, uint32_t& prefixLength) {
    address = 0;
    prefixLength = 0;
    size_t slash = text.find('/');
    std::optional<uint32_t> parsed = parseDottedQuad(text.substr(0, slash));
    if (!parsed || slash == std::string::npos) {
        return;
    }
    try {
        unsigned long prefix = std::stoul(text.substr(slash + 1));
        if (prefix <= 32) {
            address = *parsed;
            prefixLength = static_cast<uint32_t>(prefix);
        }
    } catch (const std::exception&) {
    }
}

void writeCounts(JsonWriter& w, const StatusCounts& c) {
    w.beginObject();
    w.key("Ready");
    w.value(c.ready);
    w.key("Installing");
    w.value(c.installing);
    w.key("OK");
    w.value(c.ok);
    w.key("Failed");
    w.value(c.failed);
    w.endObject();
}

// One row; the station's document adds where it comes from (segment, pid).
void writeRow(JsonWriter& w, const StatusRow& row, const std::string* segment = nullptr,
              pid_t pid = 0) {
    const InstallProgress& p = row.progress;
    w.beginObject();
    w.key("mac");
    w.value(row.mac.toString());
    w.key("label");
    w.value(row.label);
    w.key("kind");
    w.value(row.isRouter ? "router" : "drive");
    if (segment != nullptr) {
        w.key("segment");
        w.value(*segment);
        w.key("pid");
        w.value(static_cast<int64_t>(pid));
    }
    w.key("status");
    w.value(statusText(p.status));
    w.key("statusCode");
    w.value(static_cast<uint32_t>(p.status));
    w.key("statusText");
    w.value(p.statusText.empty() ? std::string_view(statusText(p.status)) : p.statusText);
    w.key("progressTotal");
    w.value(p.progressTotal);
    w.key("progressDone");
    w.value(p.progressDone);
    w.key("percent");
    w.value(std::min(progressPercent(p.progressDone, p.progressTotal), 100));
    w.key("fileNumber");
    w.value(p.fileNumber);
    w.key("fileCount");
    w.value(p.fileCount);
    w.key("bytesPerSecond");
    w.value(p.bytesPerSecond);
    w.key("secondsLeft");
    if (p.status == TargetStatus::Installing && p.bytesPerSecond > 0) {
        uint64_t remaining =
            p.progressTotal > p.progressDone ? p.progressTotal - p.progressDone : 0;
        w.value(secondsLeft(remaining, p.bytesPerSecond));
    } else {
        w.null();
    }
    w.key("address");
    w.value(addressText(row.ipAddress, row.prefixLength));
    w.key("gateway");
    w.value(row.gateway == 0 ? std::string() : dottedQuad(row.gateway));
    w.endObject();
}

void writeRecordEntry(JsonWriter& w, const InstallRecordEntry& e,
                      const std::string* segment = nullptr) {
    w.beginObject();
    w.key("ended");
    w.value(recordTimeText(e.endedMillis));
    w.key("endedMillis");
    w.value(e.endedMillis);
    w.key("mac");
    w.value(e.mac.toString());
    w.key("label");
    w.value(e.label);
    if (segment != nullptr) {
        w.key("segment");
        w.value(*segment);
    }
    w.key("status");
    w.value(statusText(static_cast<TargetStatus>(e.status)));
    w.key("statusText");
    w.value(e.statusText);
    w.key("address");
    w.value(addressText(e.ipAddress, e.prefixLength));
    w.key("seconds");
    w.seconds(e.durationMillis);
    w.endObject();
}

template <typename T>
T field(const Json& object, const char* name, T fallback) {
    auto it = object.find(name);
    if (it == object.end()) {
        return fallback;
    }
    try {
        return it->get<T>();
    } catch (const std::exception&) {
        return fallback;
    }
}

std::optional<StatusRow> parseRow(const Json& json) {
    if (!json.is_object()) {
        return std::nullopt;
    }
    std::optional<MacAddress> mac = MacAddress::parse(field<std::string>(json, "mac", ""));
    uint32_t code = field<uint32_t>(json, "statusCode", 0);
    if (!mac || code > static_cast<uint32_t>(TargetStatus::WaitingReboot)) {
        return std::nullopt;
    }
    StatusRow row;
    row.mac = *mac;
    row.label = field<std::string>(json, "label", "");
    row.isRouter = field<std::string>(json, "kind", "router") != "drive";
    InstallProgress& p = row.progress;
    p.status = static_cast<TargetStatus>(code);
    p.statusText = field<std::string>(json, "statusText", "");
    p.progressTotal = field<uint64_t>(json, "progressTotal", 0);
    p.progressDone = field<uint64_t>(json, "progressDone", 0);
    p.fileNumber = field<uint32_t>(json, "fileNumber", 0);
    p.fileCount = field<uint32_t>(json, "fileCount", 0);
    p.bytesPerSecond = field<uint32_t>(json, "bytesPerSecond", 0);
    parseAddress(field<std::string>(json, "address", ""), row.ipAddress, row.prefixLength);
    row.gateway = parseDottedQuad(field<std::string>(json, "gateway", "")).value_or(0);
    return row;
}

std::optional<InstallRecordEntry> parseRecord(const Json& json) {
    if (!json.is_object()) {
        return std::nullopt;
    }
    std::optional<MacAddress> mac = MacAddress::parse(field<std::string>(json, "mac", ""));
    if (!mac) {
        return std::nullopt;
    }
    InstallRecordEntry e;
    e.mac = *mac;
    e.endedMillis = field<int64_t>(json, "endedMillis", 0);
    e.label = field<std::string>(json, "label", "");
    e.status = static_cast<uint32_t>(
        field<std::string>(json, "status", "") == "OK" ? TargetStatus::Done : TargetStatus::Failed);
    e.statusText = field<std::string>(json, "statusText", "");
    parseAddress(field<std::string>(json, "address", ""), e.ipAddress, e.prefixLength);
    double seconds = field<double>(json, "seconds", 0.0);
    e.durationMillis = seconds > 0 && seconds < 1e12 ? static_cast<uint64_t>(seconds * 1000) : 0;
    return e;
}

std::string segmentName(const std::string& segment) {
    return segment.empty() ? "any" : segment;
}

}  // namespace

StatusRow statusRowOf(const Target& target) {
    StatusRow row;
    row.mac = target.mac;
    row.label = target.label;
    row.isRouter = target.isRouter != 0;
    row.progress = progressOf(target);
    // A drive gets no address.
    if (row.isRouter) {
        row.ipAddress = target.ipAddress;
        row.prefixLength = target.prefixLength;
        row.gateway = target.gateway;
    }
    return row;
}

void StatusCounts::add(TargetStatus status) {
    switch (status) {
        case TargetStatus::Ready:
            ++ready;
            break;
        case TargetStatus::Installing:
        case TargetStatus::WaitingReboot:
            ++installing;
            break;
        case TargetStatus::Done:
            ++ok;
            break;
        case TargetStatus::Failed:
            ++failed;
            break;
        case TargetStatus::Absent:
            break;
    }
}

StatusCounts& StatusCounts::operator+=(const StatusCounts& other) {
    ready += other.ready;
    installing += other.installing;
    ok += other.ok;
    failed += other.failed;
    return *this;
}

StatusCounts countsOf(const std::vector<StatusRow>& rows) {
    StatusCounts counts;
    for (const StatusRow& row : rows) {
        counts.add(row.progress.status);
    }
    return counts;
}

std::string installerText(const InstallerStatus& s) {
    std::string text;
    text.reserve(256 + s.rows.size() * 320);
    JsonWriter w(text);
    w.beginObject();
    w.key("format");
    w.value(kFormat);
    w.key("pid");
    w.value(static_cast<int64_t>(s.pid));
    w.key("processStart");
    w.value(s.processStart);
    w.key("program");
    w.value(s.program);
    w.key("segment");
    w.value(s.segment);
    w.key("updatedMillis");
    w.value(s.updatedMillis);
    w.key("counts");
    writeCounts(w, s.counts);
    w.key("targets");
    w.beginArray();
    for (const StatusRow& row : s.rows) {
        writeRow(w, row);
    }
    w.endArray();
    w.key("record");
    w.beginArray();
    for (const InstallRecordEntry& entry : s.record) {
        writeRecordEntry(w, entry);
    }
    w.endArray();
    w.endObject();
    return text;
}

std::optional<InstallerStatus> parseInstallerJson(const std::string& text) {
    Json json = Json::parse(text, nullptr, false);
    if (!json.is_object() || field<int>(json, "format", 0) != kFormat) {
        return std::nullopt;
    }
    InstallerStatus s;
    s.pid = field<pid_t>(json, "pid", 0);
    s.processStart = field<uint64_t>(json, "processStart", 0);
    s.program = field<std::string>(json, "program", "");
    s.segment = field<std::string>(json, "segment", "");
    s.updatedMillis = field<int64_t>(json, "updatedMillis", 0);
    if (s.pid <= 0) {
        return std::nullopt;
    }
    for (const Json& row : json.value("targets", Json::array())) {
        if (std::optional<StatusRow> parsed = parseRow(row)) {
            s.rows.push_back(std::move(*parsed));
        }
    }
    // Without counts (or with damaged ones) the rows are all there is to count.
    const Json counts = json.value("counts", Json::object());
    s.counts = countsOf(s.rows);
    if (counts.is_object()) {
        s.counts.ready = field<unsigned>(counts, "Ready", s.counts.ready);
        s.counts.installing = field<unsigned>(counts, "Installing", s.counts.installing);
        s.counts.ok = field<unsigned>(counts, "OK", s.counts.ok);
        s.counts.failed = field<unsigned>(counts, "Failed", s.counts.failed);
    }
    for (const Json& entry : json.value("record", Json::array())) {
        if (std::optional<InstallRecordEntry> parsed = parseRecord(entry)) {
            s.record.push_back(std::move(*parsed));
        }
    }
    return s;
}

std::string stationText(const std::vector<InstallerStatus>& installers, int64_t nowMillis,
                        size_t recordLines) {
    std::string text;
    JsonWriter w(text);
    w.beginObject();
    w.key("nowMillis");
    w.value(nowMillis);
    // Segments in name order, each with all four counts, so a script finds every key.
    std::map<std::string, StatusCounts> counts;
    std::vector<std::pair<std::string, const InstallRecordEntry*>> record;
    w.key("installers");
    w.beginArray();
    for (const InstallerStatus& s : installers) {
        const std::string segment = segmentName(s.segment);
        counts[segment] += s.counts;
        for (const InstallRecordEntry& entry : s.record) {
            record.emplace_back(segment, &entry);
        }
        w.beginObject();
        w.key("pid");
        w.value(static_cast<int64_t>(s.pid));
        w.key("program");
        w.value(s.program);
        w.key("segment");
        w.value(segment);
        w.key("updatedMillis");
        w.value(s.updatedMillis);
        w.endObject();
    }
    w.endArray();
    w.key("segments");
    w.beginArray();
    for (const auto& [segment, segmentCounts] : counts) {
        w.beginObject();
        w.key("segment");
        w.value(segment);
        w.key("counts");
        writeCounts(w, segmentCounts);
        w.endObject();
    }
    w.endArray();
    w.key("targets");
    w.beginArray();
    for (const InstallerStatus& s : installers) {
        const std::string segment = segmentName(s.segment);
        for (const StatusRow& row : s.rows) {
            writeRow(w, row, &segment, s.pid);
        }
    }
    w.endArray();
    std::stable_sort(record.begin(), record.end(), [](const auto& a, const auto& b) {
        return a.second->endedMillis > b.second->endedMillis;
    });
    if (record.size() > recordLines) {
        record.resize(recordLines);
    }
    w.key("record");
    w.beginArray();
    for (const auto& [segment, entry] : record) {
        writeRecordEntry(w, *entry, &segment);
    }
    w.endArray();
    w.endObject();
    return text;
}

}  // namespace vantrell
