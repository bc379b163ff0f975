#include "app/WindowSettings.h"

#include <algorithm>

#include "netboot/ClientRange.h"
#include "runtime/Registry.h"

namespace vantrell {
namespace {

int signedNumber(const Registry& key, const char* name, int defaultValue) {
    return static_cast<int32_t>(key.getNumber(name, static_cast<uint32_t>(defaultValue)));
}

}  // namespace

PreviousChoices readPreviousChoices(const Registry& key) {
    PreviousChoices c;
    c.keepConfig = key.getNumber("Previous KeepConfig", 0) != 0;
    c.address = key.getNumber("Previous Address", 0);
    c.prefixLength = key.getNumber("Previous Netmask", 0);
    c.gateway = key.getNumber("Previous Gateway", 0);
    c.baud = key.getNumber("Previous Baud", 0);
    c.defaultConfig = key.getNumber("Previous Default Config", 0) != 0;
    c.script = key.getNumber("Previous Script", 0) != 0;
    c.scriptPath = key.getText("Previous ScriptFile", "");
    c.forceBeacon = key.getNumber("Force Inst", 0) != 0;
    return c;
}

void writePreviousChoices(Registry& key, const PreviousChoices& c) {
    key.setNumber("Previous KeepConfig", c.keepConfig ? 1 : 0);
    key.setNumber("Previous Address", c.address);
    key.setNumber("Previous NetMask", c.prefixLength);
    key.setNumber("Previous Gateway", c.gateway);
    key.setNumber("Previous Baud", c.baud);
    key.setNumber("Previous Default Config", c.defaultConfig ? 1 : 0);
    key.setNumber("Previous Script", c.script ? 1 : 0);
    key.setText("Previous ScriptFile", c.scriptPath);
    key.setNumber("Force Inst", c.forceBeacon ? 1 : 0);
}

StoredPlacement readPlacement(const Registry& key, int defaultHeight) {
    StoredPlacement p;
    p.x = signedNumber(key, "Rect X", 20);
    p.y = signedNumber(key, "Rect Y", 20);
    p.height = signedNumber(key, "Rect H", defaultHeight);
    p.screenWidth = signedNumber(key, "Screen X", 0);
    p.screenHeight = signedNumber(key, "Screen Y", 0);
    p.width = signedNumber(key, "Rect W", 0);
    return p;
}

QRect placeWindow(const StoredPlacement& stored, const QRect& available, int width,
                  int minimumHeight) {
    // Stored numbers may be anything a signed 32-bit number holds: the sums are formed in 64
    // bits, and the result lies on the screen, where every coordinate fits again.
    auto clamp = [](int64_t value, int64_t low, int64_t high) {
        return std::max(low, std::min(value, high));
    };
    int64_t height =
        clamp(stored.height, minimumHeight, std::max<int64_t>(minimumHeight, available.height()));
    int64_t left = available.left();
    int64_t top = available.top();
    int64_t x = clamp(stored.x, left, std::max(left, left + available.width() - width));
    int64_t y = clamp(stored.y, top, std::max(top, top + available.height() - height));
    return QRect(static_cast<int>(x), static_cast<int>(y), width, static_cast<int>(height));
}

NetBootSettings readNetBootSettings(const Registry& key) {
    NetBootSettings s;
    s.enabled = key.getNumber("PXE Enabled", 0) != 0;
    s.clientAddress = key.getNumber("PXE Client Address", 0);
    s.clientCount = clientCountFor(s.clientAddress, key.getNumber("PXE Client Count", 1));
    return s;
}

void writeNetBootSettings(Registry& key, const NetBootSettings& s) {
    key.setNumber("PXE Enabled", s.enabled ? 1 : 0);
    key.setNumber("PXE Client Address", s.clientAddress);
    key.setNumber("PXE Client Count", s.clientCount);
}

HelpAddresses readHelpAddresses(const Registry& key, const std::string& readmeAddress) {
    return {key.getText("Manual Address", readmeAddress),
            key.getText("Download Address", readmeAddress)};
}

}  // namespace vantrell
