#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace vantrell {

// The values of the settings key that the program reads and writes: their stored names, how the
// program reads each and what it takes as given. Every reader and writer names a setting through
// this table, so a misspelt name does not build instead of reading a default.

// How the program reads a setting: a number it takes as given from `lowest` to `highest` and
// as each of `alsoTaken`; the same read as a signed 32-bit number, so stored in two's complement;
// an IPv4 address, a number in network byte order; or a text. getNumber reads the first bytes of
// a text, so a number setting is always written as a number and a text setting as a text.
enum class SettingReading { Number, Signed, Address, Text };

struct Setting {
    const char* name;
    SettingReading reading;
    int64_t lowest = 0;
    int64_t highest = 0;
    std::span<const uint32_t> alsoTaken = {};

    // Whether the program takes the number as given.
    bool takes(int64_t number) const;
};

// The console speeds the window offers, in bits per second; 0 (none of them) leaves the speed.
inline constexpr std::array<uint32_t, 10> kConsoleSpeeds = {110,  300,   1200,  2400,  4800,
                                                            9600, 19200, 38400, 57600, 115200};

namespace setting {

inline constexpr int64_t kUnsignedMax = 0xFFFFFFFF;

// No screen is larger than a display server's coordinates reach: 16-bit signed numbers.
inline constexpr int64_t kScreenMin = -32768;
inline constexpr int64_t kScreenMax = 32767;

// The window's outer left and top edges, which may lie off the screen to the left or above.
inline constexpr Setting kRectX = {"Rect X", SettingReading::Signed, kScreenMin, kScreenMax};
inline constexpr Setting kRectY = {"Rect Y", SettingReading::Signed, kScreenMin, kScreenMax};
// Sizes in pixels. The window holds them to its own minimum and to the screen at every start; a
// "Rect W" of 0 is its designed width.
inline constexpr Setting kRectH = {"Rect H", SettingReading::Signed, 0, kScreenMax};
inline constexpr Setting kRectW = {"Rect W", SettingReading::Signed, 0, kScreenMax};
inline constexpr Setting kScreenX = {"Screen X", SettingReading::Signed, 0, kScreenMax};
inline constexpr Setting kScreenY = {"Screen Y", SettingReading::Signed, 0, kScreenMax};
inline constexpr Setting kPackagePath = {"Package Path", SettingReading::Text};
// Switches: any number but 0 reads as 1.
inline constexpr Setting kPreviousKeepConfig = {"Previous KeepConfig", SettingReading::Number, 0,
                                                1};
inline constexpr Setting kPreviousDefaultConfig = {"Previous Default Config",
                                                   SettingReading::Number, 0, 1};
inline constexpr Setting kPreviousScript = {"Previous Script", SettingReading::Number, 0, 1};
inline constexpr Setting kForceInst = {"Force Inst", SettingReading::Number, 0, 1};
inline constexpr Setting kPxeEnabled = {"PXE Enabled", SettingReading::Number, 0, 1};
// IPv4 addresses in network byte order, 0 for none.
inline constexpr Setting kPreviousAddress = {"Previous Address", SettingReading::Address, 0,
                                             kUnsignedMax};
inline constexpr Setting kPreviousGateway = {"Previous Gateway", SettingReading::Address, 0,
                                             kUnsignedMax};
inline constexpr Setting kPxeClientAddress = {"PXE Client Address", SettingReading::Address, 0,
                                              kUnsignedMax};
// A prefix length; the window reads one above 32 as 32. It is written under this name and read
// under kPreviousNetmaskAsRead: names match without regard to case, so both are one value.
inline constexpr Setting kPreviousNetMask = {"Previous NetMask", SettingReading::Number, 0, 32};
inline constexpr const char* kPreviousNetmaskAsRead = "Previous Netmask";
// 0 leaves the console speed. The window would show another number as the first speed that
// begins with its digits.
inline constexpr Setting kPreviousBaud = {"Previous Baud", SettingReading::Number, 0, 0,
                                          kConsoleSpeeds};
inline constexpr Setting kPreviousScriptFile = {"Previous ScriptFile", SettingReading::Text};
// The boot server hands out at most that many client addresses and reads 0 as 1.
inline constexpr Setting kPxeClientCount = {"PXE Client Count", SettingReading::Number, 1, 256};
// The window installs at most this many routers at once and reads 0 as 1.
inline constexpr Setting kMaxRouters = {"Max Routers", SettingReading::Number, 1, kUnsignedMax};
// Paths and web addresses, digits or not.
inline constexpr Setting kInstallRecord = {"Install Record", SettingReading::Text};
inline constexpr Setting kManualAddress = {"Manual Address", SettingReading::Text};
inline constexpr Setting kDownloadAddress = {"Download Address", SettingReading::Text};

}  // namespace setting

// Every setting above.
inline constexpr const Setting* kSettings[] = {
    &setting::kRectX,
    &setting::kRectY,
    &setting::kRectH,
    &setting::kRectW,
    &setting::kScreenX,
    &setting::kScreenY,
    &setting::kPackagePath,
    &setting::kPreviousKeepConfig,
    &setting::kPreviousDefaultConfig,
    &setting::kPreviousScript,
    &setting::kForceInst,
    &setting::kPxeEnabled,
    &setting::kPreviousAddress,
    &setting::kPreviousGateway,
    &setting::kPxeClientAddress,
    &setting::kPreviousNetMask,
    &setting::kPreviousBaud,
    &setting::kPreviousScriptFile,
    &setting::kPxeClientCount,
    &setting::kMaxRouters,
    &setting::kInstallRecord,
    &setting::kManualAddress,
    &setting::kDownloadAddress,
};

// Names match without regard to ASCII case, as in the store.
bool sameSettingName(std::string_view a, std::string_view b);

// The setting of that name in any case, or null for a name the program does not read.
const Setting* findSetting(std::string_view name);

}  // namespace vantrell
