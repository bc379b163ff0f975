// vantrell-cli record: the install record (one JSON line per finished install) as a table.
#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "cli/ArgumentReader.h"
#include "cli/Command.h"
#include "install/InstallRecord.h"
#include "runtime/Format.h"
#include "runtime/Ipv4Text.h"

namespace vantrell::cli {
namespace {

constexpr const char* kName = "record";

using Row = std::vector<std::string>;

// The cells must stand in the order of the header row that run builds, and there must be as many
// of them, because printTable sizes its columns from that header.
Row rowOf(const InstallRecordEntry& e) {
    // Keeps date and time to the second and blanks the character between them:
    // 2024-05-01T12:34:56.789Z would become 2024-05-01 12:34:56. Writing index 10 needs a text of
    // at least 11 characters.
    std::string started = recordTimeText(e.startedMillis).substr(0, 19);
    started[10] = ' ';
    std::string address =
        e.ipAddress == 0 ? "-" : dottedQuad(e.ipAddress) + "/" + std::to_string(e.prefixLength);
    // Done wins over a status text that may also be recorded; "Failed" stands in only when a
    // failure left no text.
    std::string status = e.status == static_cast<uint32_t>(TargetStatus::Done) ? "OK"
                         : !e.statusText.empty()                               ? e.statusText
                                                                               : "Failed";
    std::string packages;
    for (const RecordedPackage& p : e.packages) {
        packages += (packages.empty() ? "" : ", ") + p.name;
    }
    return {started,
            e.mac.toString(),
            e.label.empty() ? "-" : terminalText(e.label),
            address,
            strprintf("%.1f", static_cast<double>(e.durationMillis) / 1000.0),
            status,
            packages.empty() ? "-" : packages};
}

// Needs at least one row, since the column count comes from the first; run puts the header there,
// so a record without entries still prints.
void printTable(const std::vector<Row>& rows) {
    std::vector<size_t> widths(rows.front().size(), 0);
    for (const Row& row : rows) {
        for (size_t i = 0; i < row.size(); ++i) {
            widths[i] = std::max(widths[i], row[i].size());
        }
    }
    for (const Row& row : rows) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size()) {
                // The first pass made each width at least as large as its cells, so the
                // subtraction cannot wrap. "MAC" above 17-character addresses gets 17 - 3 + 2 = 16
                // blanks; the last column gets none, which avoids padding at line ends.
                line += std::string(widths[i] - row[i].size() + 2, ' ');
            }
        }
        std::printf("%s\n", line.c_str());
    }
}

int run(const std::vector<std::string>& args) {
    std::vector<std::string> files;
    std::set<MacAddress> macs;
    ArgumentReader reader(args);
    while (reader.next()) {
        if (reader.option() == "--mac") {
            std::optional<std::string> text = reader.value();
            // A missing value and an unreadable one both end up as nullopt and share one message.
            std::optional<MacAddress> mac = text ? MacAddress::parse(*text) : std::nullopt;
            if (!mac) {
                return usageError(kName, "--mac needs a hardware address XX:XX:XX:XX:XX:XX");
            }
            macs.insert(*mac);
        } else if (reader.option().size() > 1 && reader.option()[0] == '-') {
            return usageError(kName, "unknown option '" + reader.word() + "'");
        } else {
            // A lone "-" is too short for the option test above and counts as a file name.
            files.push_back(reader.word());
        }
    }
    if (files.size() != 1) {
        return usageError(kName, "one record file is needed");
    }
    InstallRecordFile record(files[0]);
    InstallRecordFile::Reading reading;
    std::string error;
    if (!record.read(reading, error)) {
        return usageError(kName, error);
    }
    // These notes go to standard error, so a redirected table holds rows only, and they leave the
    // exit status alone.
    for (size_t line : reading.damagedLines) {
        std::fprintf(stderr, "vantrell-cli record: line %zu of %s is damaged; skipped\n", line,
                     files[0].c_str());
    }
    std::vector<Row> rows{
        {"STARTED (UTC)", "MAC", "LABEL", "ADDRESS", "SECONDS", "STATUS", "PACKAGES"}};
    for (const InstallRecordEntry& entry : reading.entries) {
        // An empty set means no filter. If no entry matches, the header is printed alone and the
        // command still succeeds.
        if (macs.empty() || macs.count(entry.mac) != 0) {
            rows.push_back(rowOf(entry));
        }
    }
    printTable(rows);
    return kExitOk;
}

// Constructing this object adds the command to the list that main searches, so no central table
// needs an edit.
const CommandRegistration registration({
    kName,
    "print the install record as a table",
    "Usage: vantrell-cli record FILE [--mac XX:XX:XX:XX:XX:XX]\n"
    "\n"
    "Prints the install record that 'vantrell-cli install --record FILE' and the window\n"
    "write, one row per finished install in the order they finished: start time (UTC),\n"
    "hardware address, label, address given to the router, duration in seconds, \"OK\" or\n"
    "the failure's status text, and the packages sent. Each line of FILE is one JSON object\n"
    "with the full record (times, architecture, installer version, every package's size\n"
    "and SHA-256, gateway and options). Damaged lines, such as a last line cut short by a\n"
    "crash, are skipped with a note on standard error.\n"
    "\n"
    "Options:\n"
    "  --mac XX:XX:XX:XX:XX:XX   only this router's installs (repeatable)\n",
    run,
});

}  // namespace
}  // namespace vantrell::cli
