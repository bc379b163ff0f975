#pragma once

#include <cstdint>
#include <string>

#include <QRect>
#include <QSize>

namespace vantrell {

class Registry;

// The operator's last install choices and the beacon switch, as the window holds them between
// the settings' reading at start-up and their writing at close.
struct PreviousChoices {
    bool keepConfig = false;
    uint32_t address = 0;  // network byte order
    uint32_t prefixLength = 0;
    uint32_t gateway = 0;  // network byte order
    uint32_t baud = 0;
    bool defaultConfig = false;
    bool script = false;
    std::string scriptPath;
    bool forceBeacon = false;

    bool operator==(const PreviousChoices&) const = default;
};

// "Previous KeepConfig" to "Previous ScriptFile" and "Force Inst".
PreviousChoices readPreviousChoices(const Registry& key);
// Writes them in the store's order, the netmask under "Previous NetMask".
void writePreviousChoices(Registry& key, const PreviousChoices& choices);

// Where the window was and the screen it was on, as stored.
struct StoredPlacement {
    int x = 20;
    int y = 20;
    int height = 0;
    int screenWidth = 0;
    int screenHeight = 0;
    int width = 0;  // "Rect W", the client width; 0 when none is stored
};

StoredPlacement readPlacement(const Registry& key, int defaultHeight);

// The window's position and height on the available area of its screen, whatever the store
// holds: the height from minimumHeight to the area's height (or minimumHeight on a lower
// screen), the window moved up and left, or down and right, until it lies on the area. A place
// that already lies on it is kept.
QRect placeWindow(const StoredPlacement& stored, const QRect& available, int width,
                  int minimumHeight);

// The network booting settings.
struct NetBootSettings {
    bool enabled = false;
    uint32_t clientAddress = 0;  // network byte order
    uint32_t clientCount = 1;    // addresses from clientAddress up, one per booting router

    bool operator==(const NetBootSettings&) const = default;
};
NetBootSettings readNetBootSettings(const Registry& key);
void writeNetBootSettings(Registry& key, const NetBootSettings& settings);

// The help text's two addresses; both default to the installed README.
struct HelpAddresses {
    std::string manual;
    std::string download;
};
HelpAddresses readHelpAddresses(const Registry& key, const std::string& readmeAddress);

}  // namespace vantrell
