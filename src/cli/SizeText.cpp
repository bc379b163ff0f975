#include "cli/SizeText.h"

#include "runtime/Format.h"

namespace vantrell::cli {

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

}  // namespace vantrell::cli
