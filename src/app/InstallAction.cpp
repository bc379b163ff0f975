#include "app/InstallAction.h"

#include "app/MessageBoxes.h"
#include "runtime/Format.h"

namespace vantrell {
namespace {

QString text(const std::string& s) {
    return QString::fromStdString(s);
}

std::string sizeText(uint64_t bytes) {
    // Decimal units, as drive makers label their drives, with the exact count beside them.
    const char* units[] = {"bytes", "kB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    while (value >= 1000.0 && unit < 4) {
        value /= 1000.0;
        ++unit;
    }
    if (unit == 0) {
        return strprintf("%llu bytes", static_cast<unsigned long long>(bytes));
    }
    return strprintf("%.1f %s (%llu bytes)", value, units[unit],
                     static_cast<unsigned long long>(bytes));
}

}  // namespace

std::string driveConfirmationText(const DriveDescription& drive) {
    std::string model = drive.model.empty() ? "unknown model" : drive.model;
    return "Everything on " + drive.device + " (" + model + ", " + sizeText(drive.sizeBytes) +
           ") will be erased. Proceed?";
}

bool InstallAction::install(Target& t) {
    CatalogueRules rules(m_p.catalogue);
    if (std::optional<InstallMessage> refusal = findRefusal(t, rules)) {
        show(*refusal);
        return false;
    }
    if (t.isRouter) {
        std::string full = m_p.services.checkRouterInstall();
        if (!full.empty()) {
            showErrorBox(m_p.owner, text(full));
            return false;
        }
    }
    if (t.isRouter && !takeRouterChoices(t)) {
        return false;
    }
    std::optional<DiskIdentity> chosen;
    if (!t.isRouter && !confirmDrive(t, chosen)) {
        return false;
    }
    rememberChoices(t);

    m_p.setCommands.rememberInstall(t);
    completeJob(t, rules);

    Target job = t;
    InstallProgress progress;
    if (t.isRouter) {
        m_p.services.startInstall(job);
        progress = m_p.services.queryProgress(t.mac);
    } else {
        m_p.services.startLocalJob(job, chosen);
        progress = m_p.services.queryLocalJob(t.mac);
    }
    MacAddress mac = t.mac;
    // t may go with the list's change below; only the mac is used from here on.
    m_p.targets.setStatus(mac, progress);
    m_p.refresh();
    return true;
}

void InstallAction::show(const InstallMessage& message) {
    if (message.errorIcon) {
        showCannotInstallBox(m_p.owner, text(message.text));
    } else {
        showErrorBox(m_p.owner, text(message.text));
    }
}

bool InstallAction::takeRouterChoices(Target& t) {
    m_p.readTargetEdits(t);
    for (const InstallMessage& question : addressQuestions(t)) {
        if (!askWarningBox(m_p.owner, text(question.text))) {
            return false;
        }
    }
    const MainControls& c = m_p.controls;
    t.applyDefaultConfig = c.applyDefault->isChecked();
    t.keepBranding = c.keepBranding->isChecked();
    t.useScript = c.useScript->isChecked();
    t.scriptPath = c.scriptPath->text().toStdString();
    m_p.previous.keepConfig = t.keepConfig;
    m_p.previous.address = t.ipAddress;
    m_p.previous.prefixLength = t.prefixLength;
    m_p.previous.gateway = t.gateway;
    return true;
}

bool InstallAction::confirmDrive(const Target& t, std::optional<DiskIdentity>& chosen) {
    // The row, and so t, stays as it is while the operator is asked: the drive list is not
    // refreshed under the question.
    DriveRefresh::Hold hold(m_p.drives);
    // A job that could not finish is refused before the operator is asked to erase the drive.
    std::string refusal = m_p.services.checkLocalJob(t);
    if (!refusal.empty()) {
        showErrorBox(m_p.owner, text(refusal));
        return false;
    }
    // The disk the row was listed with is the one the operator chooses; a disk that took its
    // name since, or takes it while the question waits, fails the job with "Drive was removed".
    chosen = m_p.drives.listedIdentity(t.mac);
    // A drive is written only after the operator has seen what it is and said Yes.
    std::optional<DriveDescription> drive = m_p.services.describeDrive(t.mac);
    if (!drive) {
        showErrorBox(m_p.owner, "Cannot open device");
        return false;
    }
    return askWarningBox(m_p.owner, text(driveConfirmationText(*drive)));
}

void InstallAction::rememberChoices(Target& t) {
    const QComboBox* baud = m_p.controls.baud;
    t.baudRate = baud->currentIndex() < 0 ? 0 : baud->currentText().toUInt();
    m_p.previous.baud = t.baudRate;
    if (t.notProtected) {
        m_p.previous.defaultConfig = t.applyDefaultConfig;
    }
    m_p.previous.script = t.useScript;
    m_p.previous.scriptPath = t.scriptPath;
}

}  // namespace vantrell
