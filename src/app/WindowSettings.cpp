#include "app/WindowSettings.h"

#include <algorithm>

#include "netboot/ClientRange.h"
#include "runtime/Registry.h"
#include "runtime/Settings.h"

namespace vantrell {
namespace {

// The store's numbers are unsigned, so a negative coordinate is held as its 32-bit two's
// complement: 4294967276 reads back as -20.
int signedNumber(const Registry& key, const char* name, int defaultValue) {
    return static_cast<int32_t>(key.getNumber(name, static_cast<uint32_t>(defaultValue)));
}

}  // namespace

PreviousChoices readPreviousChoices(const Registry& key) {
    PreviousChoices c;
    c.keepConfig = key.getNumber(setting::kPreviousKeepConfig.name, 0) != 0;
    c.address = key.getNumber(setting::kPreviousAddress.name, 0);
    c.prefixLength = key.getNumber(setting::kPreviousNetmaskAsRead, 0);
    c.gateway = key.getNumber(setting::kPreviousGateway.name, 0);
    c.baud = key.getNumber(setting::kPreviousBaud.name, 0);
    c.defaultConfig = key.getNumber(setting::kPreviousDefaultConfig.name, 0) != 0;
    c.script = key.getNumber(setting::kPreviousScript.name, 0) != 0;
    c.scriptPath = key.getText(setting::kPreviousScriptFile.name, "");
    c.forceBeacon = key.getNumber(setting::kForceInst.name, 0) != 0;
    return c;
}

void writePreviousChoices(Registry& key, const PreviousChoices& c) {
    key.setNumber(setting::kPreviousKeepConfig.name, c.keepConfig ? 1 : 0);
    key.setNumber(setting::kPreviousAddress.name, c.address);
    key.setNumber(setting::kPreviousNetMask.name, c.prefixLength);
    key.setNumber(setting::kPreviousGateway.name, c.gateway);
    key.setNumber(setting::kPreviousBaud.name, c.baud);
    key.setNumber(setting::kPreviousDefaultConfig.name, c.defaultConfig ? 1 : 0);
    key.setNumber(setting::kPreviousScript.name, c.script ? 1 : 0);
    key.setText(setting::kPreviousScriptFile.name, c.scriptPath);
    key.setNumber(setting::kForceInst.name, c.forceBeacon ? 1 : 0);
}

StoredPlacement readPlacement(const Registry& key, int defaultHeight) {
    StoredPlacement p;
    p.x = signedNumber(key, setting::kRectX.name, 20);
    p.y = signedNumber(key, setting::kRectY.name, 20);
    p.height = signedNumber(key, setting::kRectH.name, defaultHeight);
    p.screenWidth = signedNumber(key, setting::kScreenX.name, 0);
    p.screenHeight = signedNumber(key, setting::kScreenY.name, 0);
    p.width = signedNumber(key, setting::kRectW.name, 0);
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
    s.enabled = key.getNumber(setting::kPxeEnabled.name, 0) != 0;
    s.clientAddress = key.getNumber(setting::kPxeClientAddress.name, 0);
    s.clientCount =
        clientCountFor(s.clientAddress, key.getNumber(setting::kPxeClientCount.name, 1));
    return s;
}

void writeNetBootSettings(Registry& key, const NetBootSettings& s) {
    key.setNumber(setting::kPxeEnabled.name, s.enabled ? 1 : 0);
    key.setNumber(setting::kPxeClientAddress.name, s.clientAddress);
    key.setNumber(setting::kPxeClientCount.name, s.clientCount);
}

HelpAddresses readHelpAddresses(const Registry& key, const std::string& readmeAddress) {
    return {key.getText(setting::kManualAddress.name, readmeAddress),
            key.getText(setting::kDownloadAddress.name, readmeAddress)};
}

}  // namespace vantrell
