#pragma once

#include <QWidget>

#include "app/MainControls.h"
#include "app/PackageSets.h"

namespace vantrell {

// "Save set", "Delete set" and the automatic "Previous Install" on the "Sets:" box.
class PackageSetCommands {
public:
    PackageSetCommands(QWidget* owner, MainControls& controls, PackageSets& sets)
        : m_owner(owner), m_c(controls), m_sets(sets) {}

    // Adds the names loaded from the store to the box.
    void listLoaded(const std::vector<std::string>& names);
    // Saves the target's selection, as it is when called, under a name the operator gives.
    void save(const Target& shown);
    // Deletes the set the box shows, from the map and at once from the store.
    void removeShown();
    // Makes "Previous Install" the target's selection, adding it to the box when new.
    void rememberInstall(const Target& target);

private:
    QWidget* m_owner;
    MainControls& m_c;
    PackageSets& m_sets;
};

}  // namespace vantrell
