// The main window's reactions to the operator: buttons, check boxes, drop-down lists, the two
// lists and the script picker.
#include <QCoreApplication>
#include <QMetaObject>
#include <filesystem>

#include "app/HelpDialog.h"
#include "app/HelpText.h"
#include "app/InstallAction.h"
#include "app/LogWindow.h"
#include "app/MainWindow.h"
#include "app/MessageBoxes.h"
#include "app/NetBootDialog.h"
#include "app/PackageSetCommands.h"
#include "app/UnattendedInstaller.h"
#include "runtime/Log.h"
#include "runtime/Registry.h"

namespace vantrell {
namespace {

// The README the help names as its manual and download addresses unless the settings name
// others: the installed one beside the program, or, for a program run from its build tree, the
// one in the source tree; the installed place when neither is there.
std::string readmeAddress() {
    namespace fs = std::filesystem;
    fs::path installed = fs::weakly_canonical(
        (QCoreApplication::applicationDirPath() + "/../" VANTRELL_DOC_DIR "/README.md")
            .toStdString());
    std::error_code error;
    for (const fs::path& candidate : {installed, fs::path(VANTRELL_SOURCE_README)}) {
        if (fs::is_regular_file(candidate, error)) {
            return "file://" + candidate.string();
        }
    }
    return "file://" + installed.string();
}

}  // namespace

void MainWindow::browseDirectory() {
    const Target* shown = selectedTarget();
    std::optional<MacAddress> mac = shown ? std::optional(shown->mac) : std::nullopt;
    std::string label = shown ? shown->label : std::string();
    if (!m_catalogue->browseDirectory()) {
        return;
    }
    m_c.directory->setText(QString::fromStdString(m_catalogue->directory()));
    // The polling ran under the picker: the directory goes to the target it was picked for
    // only, not to another row that is selected now.
    const Target* now = selectedTarget();
    bool left = mac && (now == nullptr || now->mac != *mac);
    if (mac && !left) {
        m_targets->setPackageDir(m_catalogue->directory());
    }
    refreshPackageMarks();
    refreshControls();
    keepSettings();
    if (left) {
        tellNotDone(*mac, label, "left the list while the folder was picked");
    }
}

void MainWindow::tellNotDone(const MacAddress& mac, const std::string& label,
                             const std::string& why) {
    std::string line = mac.toString() + " " + label + ": " + why;
    logLine(line);
    m_statusLine->showText(line);
}

void MainWindow::directoryEdited() {
    std::string typed = m_c.directory->text().toStdString();
    if (typed == m_catalogue->directory()) {
        return;
    }
    Target* t = selectedTarget();
    m_catalogue->rescan(typed, t ? t->arch : 0);
    m_targets->setPackageDir(typed);
    refreshControls();
    refreshPackageMarks();
    keepSettings();
}

void MainWindow::changeAllPackages(RowImage from) {
    Target* t = selectedTarget();
    if (t == nullptr) {
        return;
    }
    // The image is read as the walk reaches each row: the rules may have changed it already.
    for (int row = 0; row < m_catalogue->packageCount(); ++row) {
        if (m_catalogue->rowImage(row) == from) {
            m_catalogue->changeState(row, t->packages);
        }
    }
    updateStatusLine(t);
}

void MainWindow::installPressed() {
    Target* t = selectedTarget();
    if (t == nullptr) {
        return;
    }
    if (hasStatus(*t, TargetStatus::Ready)) {
        // The row of routers follows at once: the next router's proposal, the record.
        if (m_install->install(*t)) {
            m_unattended->tick();
        }
        // The install's choices and "Previous Install" are the ones the next start offers.
        keepSettings();
    } else if (hasStatus(*t, TargetStatus::WaitingReboot)) {
        m_services->sendReboot(t->mac);
    }
}

void MainWindow::cancelPressed() {
    Target* t = selectedTarget();
    if (t == nullptr) {
        return;
    }
    if (hasStatus(*t, TargetStatus::Installing) || hasStatus(*t, TargetStatus::WaitingReboot)) {
        // A running install is not given up on a stray key or click.
        MacAddress mac = t->mac;
        QString question =
            QString("Cancel the installation on %1?").arg(QString::fromStdString(t->label));
        std::string label = t->label;
        if (!askWarningBox(this, question, WarningDefault::No)) {
            return;
        }
        // The polling ran under the question: the row may have gone, or its install ended.
        t = m_targets->find(mac);
        if (t == nullptr || t != selectedTarget()) {
            tellNotDone(mac, label, "left the list while the question was open; not cancelled");
            return;
        }
        if (!hasStatus(*t, TargetStatus::Installing) &&
            !hasStatus(*t, TargetStatus::WaitingReboot)) {
            // An install that ended meanwhile keeps its outcome on show.
            tellNotDone(mac, label,
                        std::string("the installation ended (") +
                            statusText(static_cast<TargetStatus>(t->status)) +
                            ") while the question was open; not cancelled");
            return;
        }
    }
    const bool running =
        hasStatus(*t, TargetStatus::Installing) || hasStatus(*t, TargetStatus::WaitingReboot);
    if (running) {
        recordUnfinished(*t, "Installation cancelled");
    }
    if (t->isRouter && running) {
        // The row stays, Failed, until the router announces itself again: the technician sees
        // which router has to be installed again.
        MacAddress mac = t->mac;
        m_services->removeInstall(mac);
        InstallProgress cancelled;
        cancelled.status = TargetStatus::Failed;
        cancelled.progressTotal = t->progressTotal;
        cancelled.progressDone = t->progressDone;
        cancelled.statusText = "Installation cancelled";
        m_targets->setStatus(mac, cancelled);
    } else if (t->isRouter) {
        MacAddress mac = t->mac;
        m_services->removeInstall(mac);
        m_targets->remove(mac);
    } else {
        m_services->removeLocalJob(t->mac);
        applyPackageSet(*t, kPreviousInstallSet);
        t->baudRate = m_previous.baud;
        t->applyDefaultConfig = m_previous.defaultConfig;
        t->useScript = m_previous.script;
        t->scriptPath = m_previous.scriptPath;
        InstallProgress ready;
        ready.status = TargetStatus::Ready;
        m_targets->setStatus(t->mac, ready);
    }
    refreshControls();
    refreshPackageMarks();
}

void MainWindow::netBootPressed() {
    // Switched off for this run after a refusal, booting shows as off; the stored choice stays
    // until the operator makes another.
    bool on = m_pxeEnabled && !m_netBootStatus->switchedOff();
    NetBootDialog::Result result =
        NetBootDialog::edit(this, on, m_pxeClientAddress, m_pxeClientCount);
    if (!result.ok) {
        return;
    }
    m_netBootStatus->settingsPosted();
    m_pxeEnabled = result.enabled;
    m_pxeClientAddress = result.clientAddress;
    m_pxeClientCount = result.clientCount;
    m_services->postBootSettings(m_pxeEnabled, m_pxeClientAddress, m_pxeClientCount);
    keepSettings();
}

void MainWindow::helpPressed() {
    Registry key;
    key.open(RootKey::CurrentUser, kSettingsKeyPath);
    HelpAddresses addresses = readHelpAddresses(key, readmeAddress());
    key.close();
    HelpDialog::show(this, QString::fromStdString(helpText(addresses.manual, addresses.download)),
                     QString::fromStdString(addresses.manual));
}

void MainWindow::logPressed() {
    if (m_logWindow == nullptr) {
        m_logWindow = new LogWindow(this);
        m_logWindow->show();
        m_logWindow->placeBeside(*this);
    }
    m_logWindow->show();
    m_logWindow->raise();
    m_logWindow->activateWindow();
}

void MainWindow::keepConfigClicked() {
    if (Target* t = selectedTarget()) {
        readShownFields(*t);
        t->keepConfig = m_c.keepConfig->isChecked();
        refreshControls();
    }
}

void MainWindow::useScriptClicked() {
    if (Target* t = selectedTarget()) {
        readTargetEdits(*t);
        t->useScript = m_c.useScript->isChecked();
        t->scriptPath = m_c.scriptPath->text().toStdString();
        refreshControls();
    }
}

void MainWindow::scriptPickerPressed() {
    const Target* shown = selectedTarget();
    std::optional<MacAddress> mac = shown ? std::optional(shown->mac) : std::nullopt;
    std::string label = shown ? shown->label : std::string();
    std::optional<std::string> path = pickScriptFile(this);
    if (!path) {
        return;
    }
    logLine("selected: " + *path);
    if (!mac) {
        return;
    }
    // The polling ran under the picker: the path goes to the target it was picked for only.
    Target* t = m_targets->find(*mac);
    if (t == nullptr || t != selectedTarget()) {
        tellNotDone(*mac, label, "left the list while the script was picked; script not set");
        return;
    }
    if (!hasStatus(*t, TargetStatus::Ready)) {
        tellNotDone(*mac, label,
                    std::string("is ") + statusText(static_cast<TargetStatus>(t->status)) +
                        " now, no longer Ready; script not set");
        return;
    }
    t->scriptPath = *path;
    refreshControls();
}

void MainWindow::applyDefaultClicked() {
    if (Target* t = selectedTarget()) {
        readShownFields(*t);
        t->applyDefaultConfig = m_c.applyDefault->isChecked();
        refreshControls();
    }
}

void MainWindow::keepBrandingClicked() {
    if (Target* t = selectedTarget()) {
        t->keepBranding = m_c.keepBranding->isChecked();
        refreshControls();
    }
}

void MainWindow::setChosen(int index) {
    if (Target* t = selectedTarget(); t != nullptr && index >= 0) {
        applyPackageSet(*t, m_c.sets->itemText(index).toStdString());
    }
    refreshControls();
    refreshPackageMarks();
}

void MainWindow::baudChosen(int index) {
    Target* t = selectedTarget();
    if (t == nullptr || index < 0) {
        return;
    }
    t->baudRate = m_c.baud->itemText(index).toUInt();
    logFormat("baud: %u", t->baudRate);
}

bool MainWindow::clickPackage(int row) {
    // A row without a provider cannot be toggled, nor any row of a target that is not Ready.
    if (m_catalogue->rowImage(row) == RowImage::Missing) {
        return true;
    }
    Target* t = selectedTarget();
    if (t != nullptr && hasStatus(*t, TargetStatus::Ready)) {
        bool completed = m_catalogue->changeState(row, t->packages);
        updateStatusLine(t);
        return completed;
    }
    return true;
}

void MainWindow::packageRowClicked(int row) {
    if (clickPackage(row)) {
        m_statusLine->showText(m_catalogue->dependsText(row));
    }
}

void MainWindow::packageKeyPressed(bool space) {
    int row = m_packageView->markedRow();
    if (space && row >= 0 && !clickPackage(row)) {
        return;
    }
    // The key moves the mark first; the line follows it once the key is handled.
    QMetaObject::invokeMethod(
        this, [this] { showMarkedDependencies(); }, Qt::QueuedConnection);
}

void MainWindow::showMarkedDependencies() {
    int row = m_packageView->markedRow();
    if (row >= 0 && row < m_catalogue->packageCount()) {
        m_statusLine->showText(m_catalogue->dependsText(row));
    }
}

void MainWindow::targetItemChanged() {
    QMetaObject::invokeMethod(
        this,
        [this] {
            refreshControls();
            refreshPackageMarks();
        },
        Qt::QueuedConnection);
    // The fields show the target of the last refresh until the posted one runs: what was typed
    // belongs to it, also when the selection has just moved to another row.
    Target* shown = m_shownTarget ? m_targets->find(*m_shownTarget) : nullptr;
    if (shown != nullptr) {
        logLine("changing " + shown->label);
        readTargetEdits(*shown);
        shown->scriptPath = m_c.scriptPath->text().toStdString();
    }
}

void MainWindow::readShownFields(Target& target) {
    // The box makes the fields read-only, which then show the target's values: what was typed
    // becomes the target's first, as the selection's move away would make it.
    if (m_shownTarget == target.mac) {
        readTargetEdits(target);
        target.scriptPath = m_c.scriptPath->text().toStdString();
    }
}

}  // namespace vantrell
