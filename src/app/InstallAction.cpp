#include "app/InstallAction.h"

#include "app/ChoiceControls.h"
#include "app/MessageBoxes.h"
#include "install/AddressPlan.h"
#include "runtime/Format.h"
#include "runtime/Log.h"

namespace vantrell {
namespace {

QString text(const std::string& s) {
    return QString::fromStdString(s);
}

// Counts an open question for as long as it lives.
class AskingGuard {
public:
    explicit AskingGuard(int& count) : m_count(count) { ++m_count; }
    ~AskingGuard() { --m_count; }
    AskingGuard(const AskingGuard&) = delete;
    AskingGuard& operator=(const AskingGuard&) = delete;

private:
    int& m_count;
};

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

bool InstallAction::install(Target& chosen) {
    CatalogueRules rules(m_p.catalogue);
    if (std::optional<InstallMessage> refusal = findRefusal(chosen, rules)) {
        show(*refusal);
        return false;
    }
    if (chosen.isRouter) {
        std::string full = m_p.services.checkRouterInstall();
        if (!full.empty()) {
            showErrorBox(m_p.owner, text(full));
            return false;
        }
    }
    const MacAddress mac = chosen.mac;
    const std::string label = chosen.label;
    const bool router = chosen.isRouter != 0;
    RouterChoices choices;
    std::optional<DiskIdentity> disk;
    // A drive's lock, taken before its checks and question, goes to its job or is let go.
    struct DriveUnlock {
        WindowServices& services;
        MacAddress mac;
        ~DriveUnlock() { services.unlockDrive(mac); }
    } unlock{m_p.services, mac};
    {
        AskingGuard asking(m_asking);
        if (router && !askRouterQuestions(chosen, choices)) {
            return false;
        }
        if (!router && !confirmDrive(chosen, disk)) {
            return false;
        }
    }
    // The window's polling ran under the questions: the row may have gone with chosen, or
    // changed, and is found again.
    Target* t = stillChosen(mac, label);
    if (t == nullptr) {
        return false;
    }
    if (router) {
        takeRouterChoices(*t, choices);
    }
    rememberChoices(*t);

    m_p.setCommands.rememberInstall(*t);
    completeJob(*t, rules);

    Target job = *t;
    InstallProgress progress;
    if (router) {
        m_p.services.startInstall(job);
        progress = m_p.services.queryProgress(mac);
    } else {
        m_p.services.startLocalJob(job, disk);
        progress = m_p.services.queryLocalJob(mac);
    }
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

bool InstallAction::askRouterQuestions(Target& t, RouterChoices& choices) {
    // Everything is read before the first question: a refresh while it is open shows the
    // row's values in the controls again, and typing not yet kept in the row would be lost.
    m_p.readTargetEdits(t);
    const MainControls& c = m_p.controls;
    choices.ipAddress = t.ipAddress;
    choices.prefixLength = t.prefixLength;
    choices.gateway = t.gateway;
    choices.applyDefaultConfig = c.applyDefault->isChecked();
    choices.keepBranding = c.keepBranding->isChecked();
    choices.useScript = c.useScript->isChecked();
    choices.scriptPath = c.scriptPath->text().toStdString();
    // The address and gateway only matter when the router's script sets them.
    Target asInstalled = t;
    asInstalled.applyDefaultConfig = choices.applyDefaultConfig;
    const bool setsIt = setsAddress(asInstalled);
    std::optional<std::string> far = gatewayOutsideText(t.ipAddress, t.prefixLength, t.gateway);
    if (far && setsIt) {
        showErrorBox(m_p.owner, text(*far));
        return false;
    }
    // t is not touched from the first question on: the row may go while it is open.
    const std::vector<InstallMessage> questions = addressQuestions(t);
    const MacAddress mac = t.mac;
    const std::string label = t.label;
    if (setsIt && m_p.confirmAddress && !m_p.confirmAddress(mac, label, t.ipAddress)) {
        return false;
    }
    for (const InstallMessage& question : questions) {
        if (!askWarningBox(m_p.owner, text(question.text))) {
            return false;
        }
    }
    return true;
}

void InstallAction::takeRouterChoices(Target& t, const RouterChoices& choices) {
    t.ipAddress = choices.ipAddress;
    t.prefixLength = choices.prefixLength;
    t.gateway = choices.gateway;
    t.applyDefaultConfig = choices.applyDefaultConfig;
    t.keepBranding = choices.keepBranding;
    t.useScript = choices.useScript;
    t.scriptPath = choices.scriptPath;
    m_p.previous.keepConfig = t.keepConfig;
    m_p.previous.address = t.ipAddress;
    m_p.previous.prefixLength = t.prefixLength;
    m_p.previous.gateway = t.gateway;
}

Target* InstallAction::stillChosen(const MacAddress& mac, const std::string& label) {
    Target* t = m_p.targets.find(mac);
    std::string why;
    if (t == nullptr || m_p.targets.selected() != t) {
        // A row made anew for the same mac is not the one the operator was asked about.
        why = "left the list while the question was open; not installed";
    } else if (!hasStatus(*t, TargetStatus::Ready)) {
        why = std::string("is ") + statusText(static_cast<TargetStatus>(t->status)) +
              " now, no longer Ready; not installed";
    } else {
        return t;
    }
    std::string line = mac.toString() + " " + label + ": " + why;
    logLine(line);
    m_p.showStatus(line);
    return nullptr;
}

bool InstallAction::confirmDrive(const Target& t, std::optional<DiskIdentity>& chosen) {
    // The row, and so t, stays as it is while the operator is asked: the drive list is not
    // refreshed under the question.
    DriveRefresh::Hold hold(m_p.drives);
    // The disk the row was listed with is the one the operator chooses; a disk that took its
    // name since, or takes it while the question waits, fails the job with "Drive was removed".
    chosen = m_p.drives.listedIdentity(t.mac);
    // One install at a time on a drive: its lock comes before every check and the question.
    // A job that could not finish is refused before the operator is asked to erase the drive.
    std::string refusal = m_p.services.lockDrive(t.mac, chosen);
    if (refusal.empty()) {
        refusal = m_p.services.checkLocalJob(t);
    }
    if (!refusal.empty()) {
        showErrorBox(m_p.owner, text(refusal));
        return false;
    }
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
