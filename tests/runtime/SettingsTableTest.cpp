// The table of settings the program reads: one entry per stored value, found in any case.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "runtime/Settings.h"

namespace vantrell {
namespace {

std::string withCase(std::string name, int (*change)(int)) {
    std::transform(name.begin(), name.end(), name.begin(),
                   [change](unsigned char c) { return static_cast<char>(change(c)); });
    return name;
}

TEST(SettingsTableTest, EveryNameIsFoundInAnyCaseAndNamesOneSettingOnly) {
    for (const Setting* known : kSettings) {
        SCOPED_TRACE(known->name);
        EXPECT_EQ(findSetting(known->name), known);
        EXPECT_EQ(findSetting(withCase(known->name, ::toupper)), known);
        EXPECT_EQ(findSetting(withCase(known->name, ::tolower)), known);
        EXPECT_EQ(std::count_if(std::begin(kSettings), std::end(kSettings),
                                [known](const Setting* other) {
                                    return sameSettingName(other->name, known->name);
                                }),
                  1);
    }
    // The netmask is read under another spelling of its stored name.
    EXPECT_EQ(findSetting(setting::kPreviousNetmaskAsRead), &setting::kPreviousNetMask);
    EXPECT_EQ(findSetting("Previous NetMasks"), nullptr);
    EXPECT_EQ(findSetting(""), nullptr);
}

TEST(SettingsTableTest, ANumberIsTakenInItsRangeOrAsOneOfItsListedValues) {
    struct Case {
        const Setting& setting;
        int64_t number;
        bool taken;
    };
    const Case cases[] = {
        {setting::kPxeEnabled, 0, true},        {setting::kPxeEnabled, 1, true},
        {setting::kPxeEnabled, 2, false},       {setting::kPxeEnabled, -1, false},
        {setting::kPreviousBaud, 0, true},      {setting::kPreviousBaud, 9600, true},
        {setting::kPreviousBaud, 1, false},     {setting::kPreviousBaud, 115201, false},
        {setting::kRectX, -32768, true},        {setting::kRectX, 32768, false},
        {setting::kPxeClientCount, 0, false},   {setting::kPxeClientCount, 256, true},
        {setting::kPxeClientCount, 257, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.setting.takes(c.number), c.taken) << c.setting.name << " " << c.number;
    }
}

}  // namespace
}  // namespace vantrell
