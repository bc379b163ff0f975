#pragma once

#include <string>

#include "app/PackageSets.h"
#include "app/WindowSettings.h"

namespace vantrell {

// The settings the operator changes while the window is open, as the window holds them.
struct WindowChoices {
    std::string packagePath;
    PreviousChoices previous;
    NetBootSettings netBoot;
    PackageSets::Map sets;
};

// Writes the window's settings to the store as they change, not only when the window closes:
// a process that is killed or loses its display has lost nothing the operator did. Each change
// is written when keep sees it; the store makes every write durable.
class SettingsKeeper {
public:
    // The values as the store holds them: nothing is written for them.
    explicit SettingsKeeper(WindowChoices stored) : m_stored(std::move(stored)) {}

    // Writes what differs from what the store holds: the package directory, the last install's
    // choices, the network booting settings, and each package set that is new or changed; a set
    // that has gone is deleted.
    void keep(const WindowChoices& now);

private:
    WindowChoices m_stored;
};

}  // namespace vantrell
