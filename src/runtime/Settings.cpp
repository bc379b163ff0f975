/*
 * Looks setting names up in kSettings by a linear scan that ignores case, and tests whether a
 * number is one the program takes unchanged.
 */
#include "runtime/Settings.h"

#include <algorithm>
#include <cctype>

namespace vantrell {

bool Setting::takes(int64_t number) const {
    // kPreviousBaud has the range 0 to 0, so 9600 passes only through alsoTaken and 9601 fails.
    return (number >= lowest && number <= highest) ||
           std::find(alsoTaken.begin(), alsoTaken.end(), number) != alsoTaken.end();
}

bool sameSettingName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

const Setting* findSetting(std::string_view name) {
    for (const Setting* known : kSettings) {
        if (sameSettingName(name, known->name)) {
            return known;
        }
    }
    return nullptr;
}

}  // namespace vantrell
