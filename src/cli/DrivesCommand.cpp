// vantrell-cli drives: the drives a local install may write, as the window lists them.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/Command.h"
#include "localdisk/DriveListing.h"
#include "localdisk/DriveTable.h"
#include "runtime/Format.h"

namespace vantrell::cli {
namespace {

constexpr const char* kName = "drives";

std::string sizeText(uint64_t bytes) {
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes);
    size_t unit = 0;
    while (value >= 1024 && unit + 1 < sizeof units / sizeof units[0]) {
        value /= 1024;
        ++unit;
    }
    return unit == 0 ? strprintf("%llu B", static_cast<unsigned long long>(bytes))
                     : strprintf("%.1f %s", value, units[unit]);
}

int run(const std::vector<std::string>& args) {
    bool json = false;
    for (const std::string& arg : args) {
        if (arg == "--json") {
            json = true;
        } else {
            return usageError(kName, "unknown argument '" + arg + "'");
        }
    }
    std::vector<DriveInfo> drives = listDriveInfo(DriveTable::instance().source());
    if (json) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const DriveInfo& drive : drives) {
            list.push_back({{"device", drive.device},
                            {"model", drive.model},
                            {"size", drive.sizeBytes},
                            {"removable", drive.removable}});
        }
        std::string text =
            list.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        std::printf("%s\n", text.c_str());
        return kExitOk;
    }
    std::printf("%-16s %10s  %-9s %s\n", "DEVICE", "SIZE", "TYPE", "MODEL");
    for (const DriveInfo& drive : drives) {
        std::printf("%-16s %10s  %-9s %s\n", drive.device.c_str(),
                    sizeText(drive.sizeBytes).c_str(), drive.removable ? "removable" : "fixed",
                    drive.model.c_str());
    }
    return kExitOk;
}

const CommandRegistration registration({
    kName,
    "list the drives a local install may write",
    "Usage: vantrell-cli drives [--json]\n"
    "\n"
    "Lists the whole disks that 'vantrell-cli disk' may turn into a boot disk: device, size,\n"
    "removable or fixed, and model. Never listed: the disk that holds the running system\n"
    "(a mounted /, /boot or /usr, or active swap, also through partitions, LVM and RAID),\n"
    "loop, RAM, zram, optical, floppy, network, md and device-mapper devices, and drives\n"
    "without a medium.\n"
    "\n"
    "Options:\n"
    "  --json   print a JSON array of {device, model, size (bytes), removable}\n",
    run,
});

}  // namespace
}  // namespace vantrell::cli
