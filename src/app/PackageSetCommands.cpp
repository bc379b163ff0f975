#include "app/PackageSetCommands.h"

#include <QSignalBlocker>

#include "app/MessageBoxes.h"
#include "app/SaveSetDialog.h"
#include "runtime/Registry.h"

namespace vantrell {

void PackageSetCommands::listLoaded(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        addSortedEntry(m_c.sets, QString::fromStdString(name));
    }
}

void PackageSetCommands::save(const Target& shown) {
    // The selection as it is now is the one saved: the row may go while the name is asked for.
    const Target target = shown;
    if (target.packages.empty()) {
        showErrorBox(m_owner, "Cannot create empty package set");
        return;
    }
    // The store reads a set back only up to its limit; a longer one would be lost at close.
    size_t bytes = PackageSets::storedBytes(target);
    if (bytes > kTextListLimit) {
        showErrorBox(m_owner, QString("Package set too large to keep: it needs %1 bytes, the "
                                      "store keeps at most %2")
                                  .arg(static_cast<qulonglong>(bytes))
                                  .arg(static_cast<qulonglong>(kTextListLimit)));
        return;
    }
    QString proposed = "Router x";
    std::string name;
    for (;;) {
        SaveSetDialog::Result result = SaveSetDialog::ask(m_owner, proposed);
        if (!result.ok) {
            return;
        }
        name = result.name.toStdString();
        // A name that differs from a set's only in letter case is refused as well, the
        // automatic set's included: the store would keep just one of the two.
        if (!m_sets.nameTaken(name)) {
            break;
        }
        showErrorBox(m_owner, "Package set with this name already exists");
        proposed = result.name;
    }
    m_sets.put(name, target);
    int index = addSortedEntry(m_c.sets, QString::fromStdString(name));
    QSignalBlocker blocker(m_c.sets);
    m_c.sets->setCurrentIndex(index);
    m_c.saveSet->setEnabled(false);
    m_c.deleteSet->setEnabled(true);
}

void PackageSetCommands::removeShown() {
    int index = m_c.sets->currentIndex();
    if (index < 0) {
        return;
    }
    std::string name = m_c.sets->itemText(index).toStdString();
    {
        QSignalBlocker blocker(m_c.sets);
        m_c.sets->setCurrentIndex(-1);
        m_c.sets->removeItem(index);
    }
    m_c.saveSet->setEnabled(true);
    if (m_c.deleteSet->hasFocus()) {
        // Disabled, the button would hand the focus to "From:" with its text selected, where
        // the next key would replace the package directory.
        m_c.saveSet->setFocus(Qt::OtherFocusReason);
    }
    m_c.deleteSet->setEnabled(false);
    m_sets.remove(name);
}

void PackageSetCommands::rememberInstall(const Target& target) {
    std::vector<std::string> replaced;
    bool added = m_sets.rememberInstall(target, replaced);
    for (const std::string& name : replaced) {
        int index = m_c.sets->findText(QString::fromStdString(name),
                                       Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (index >= 0) {
            QSignalBlocker blocker(m_c.sets);
            m_c.sets->removeItem(index);
        }
    }
    if (added) {
        addSortedEntry(m_c.sets, kPreviousInstallSet);
    }
}

}  // namespace vantrell
