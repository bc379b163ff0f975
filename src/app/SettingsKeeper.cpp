#include "app/SettingsKeeper.h"

#include "runtime/Registry.h"
#include "runtime/Settings.h"

namespace vantrell {

void SettingsKeeper::keep(const WindowChoices& now) {
    bool setsChanged = now.sets != m_stored.sets;
    if (now.packagePath == m_stored.packagePath && now.previous == m_stored.previous &&
        now.netBoot == m_stored.netBoot && !setsChanged) {
        return;
    }
    Registry key;
    key.open(RootKey::CurrentUser, kSettingsKeyPath);
    if (now.packagePath != m_stored.packagePath) {
        key.setText(setting::kPackagePath.name, now.packagePath);
    }
    if (now.previous != m_stored.previous) {
        writePreviousChoices(key, now.previous);
    }
    if (now.netBoot != m_stored.netBoot) {
        writeNetBootSettings(key, now.netBoot);
    }
    if (setsChanged) {
        Registry sets;
        sets.openSubkey(key, kPackageSetsSubkey);
        for (const auto& [name, list] : m_stored.sets) {
            if (now.sets.count(name) == 0) {
                sets.deleteValue(name);
            }
        }
        for (const auto& [name, list] : now.sets) {
            auto stored = m_stored.sets.find(name);
            if (stored == m_stored.sets.end() || stored->second != list) {
                sets.setTextList(name, list);
            }
        }
        sets.close();
    }
    key.close();
    m_stored = now;
}

}  // namespace vantrell
