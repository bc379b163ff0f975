// vantrell-cli drives: the drives a local install may write, as the window lists them.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/Command.h"
#include "cli/SizeText.h"
#include "localdisk/BlockTopology.h"
#include "localdisk/DriveListing.h"
#include "runtime/Format.h"

namespace vantrell::cli {
namespace {

constexpr const char* kName = "drives";
// The wait between two looks, in microseconds. watch() sleeps it in ten slices, and the usage text
// below says "every second" on its own, so both change together.
constexpr useconds_t kWatchMicros = 1000000;

// Both the table row and the identity that watch() compares. A field added here also makes a
// change of that field count as a drive that went and came. The widths match the header printed in
// run(); a longer device name is not cut and pushes the rest of its row to the right.
std::string driveLine(const DriveInfo& drive) {
    return strprintf("%-16s %10s  %-9s %s", drive.device.c_str(), sizeText(drive.sizeBytes).c_str(),
                     drive.removable ? "removable" : "fixed", drive.model.c_str());
}

// True when what was printed reached the output; otherwise says why. A list that was not
// written is no listing, and a watch with nowhere to print ends.
bool written() {
    // The flush brings out write errors that buffering would hide until exit, and makes each round
    // of changes visible at once when the output is a pipe. The error indicator stays set, so a
    // failure in an earlier printf is caught here too.
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) {
        return true;
    }
    std::fprintf(stderr, "vantrell-cli %s: cannot write the list: %s\n", kName,
                 std::strerror(errno));
    return false;
}

// Written by the signal handler and read by the loop in watch(), hence volatile sig_atomic_t.
// Nothing sets it back to 0.
volatile sig_atomic_t g_stop = 0;

// Lists the drives every second and prints each change: "+ " and the drive's line for a drive
// that came, "- " and the device for one that went or changed. Ends with status 0 on SIGINT or
// SIGTERM.
int watch(const DriveSource& source, std::vector<DriveInfo> shown) {
    struct sigaction action {};
    // Setting a flag is all the handler does, because printf and allocation are not allowed in a
    // signal handler.
    action.sa_handler = [](int) { g_stop = 1; };
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    while (g_stop == 0) {
        // Short slices bound the delay of a stop: a signal that lands between the test of g_stop
        // and the sleep is seen after about 100 ms, not after the whole second.
        for (int slice = 0; slice < 10 && g_stop == 0; ++slice) {
            ::usleep(kWatchMicros / 10);
        }
        // Leaves before another listing is made, so a stop prints no further changes.
        if (g_stop != 0) {
            break;
        }
        std::vector<DriveInfo> now = listDriveInfo(source);
        // A drive that changed under its name (another stick, another card in the reader)
        // went and came.
        auto has = [](const std::vector<DriveInfo>& list, const DriveInfo& drive) {
            // Drives are equal when their printed lines are, so a size difference that rounding
            // hides is no change.
            return std::any_of(list.begin(), list.end(), [&](const DriveInfo& d) {
                return driveLine(d) == driveLine(drive);
            });
        };
        // Departures come first: a card swapped for a larger one in the same reader gives "- "
        // with the device, then "+ " with the new line. A drive that goes and returns between two
        // looks leaves no trace.
        for (const DriveInfo& drive : shown) {
            if (!has(now, drive)) {
                std::printf("- %s\n", drive.device.c_str());
            }
        }
        for (const DriveInfo& drive : now) {
            if (!has(shown, drive)) {
                std::printf("+ %s\n", driveLine(drive).c_str());
            }
        }
        if (!written()) {
            return kExitFatal;
        }
        // The new list becomes the base of the next comparison, so each change is printed once.
        shown = std::move(now);
    }
    return kExitOk;
}

int run(const std::vector<std::string>& args) {
    bool json = false;
    bool watching = false;
    for (const std::string& arg : args) {
        if (arg == "--json") {
            json = true;
        } else if (arg == "--watch") {
            watching = true;
        } else {
            return usageError(kName, "unknown argument '" + arg + "'");
        }
    }
    // Tested after the loop, so the order of the two options does not matter.
    if (json && watching) {
        return usageError(kName, "--watch prints lines, not JSON");
    }
    const DriveSource source = DriveSource::forThisProcess();
    std::vector<DriveInfo> drives = listDriveInfo(source);
    if (json) {
        // The ordered variant keeps the keys as inserted, device first. Without drives the output
        // is an empty array.
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const DriveInfo& drive : drives) {
            list.push_back({{"device", drive.device},
                            {"model", drive.model},
                            {"size", drive.sizeBytes},
                            {"removable", drive.removable}});
        }
        // A model string need not be valid UTF-8; with the default strict handler dump() would
        // throw on it.
        std::string text =
            list.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        std::printf("%s\n", text.c_str());
        return written() ? kExitOk : kExitFatal;
    }
    std::printf("%-16s %10s  %-9s %s\n", "DEVICE", "SIZE", "TYPE", "MODEL");
    for (const DriveInfo& drive : drives) {
        std::printf("%s\n", driveLine(drive).c_str());
    }
    if (!written()) {
        return kExitFatal;
    }
    // The drives just printed are the starting point, so the watch does not announce them again as
    // "+ ".
    return watching ? watch(source, drives) : kExitOk;
}

const CommandRegistration registration({
    kName,
    "list the drives a local install may write",
    "Usage: vantrell-cli drives [--json | --watch]\n"
    "\n"
    "Lists the whole disks that 'vantrell-cli disk' may turn into a boot disk: device, size,\n"
    "removable or fixed, and model. Never listed: the disk that holds the running system\n"
    "(a mounted /, /boot or /usr, or active swap, also through partitions, LVM and RAID),\n"
    "loop, RAM, zram, optical, floppy, network, md and device-mapper devices, and drives\n"
    "without a medium.\n"
    "\n"
    "Options:\n"
    "  --json   print a JSON array of {device, model, size (bytes), removable}\n"
    "  --watch  after the table, look again every second and print each change: \"+ \" and\n"
    "           the drive's line for a drive that came, \"- \" and the device for one that\n"
    "           went; a drive that changed (another medium under the same name) went and\n"
    "           came; until SIGINT or SIGTERM\n"
    "\n"
    "Exit status: 0 listed, 1 the list could not be written, 2 usage error.\n",
    run,
});

}  // namespace
}  // namespace vantrell::cli
