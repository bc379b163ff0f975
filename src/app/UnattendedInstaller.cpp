#include "app/UnattendedInstaller.h"

#include <algorithm>

#include "app/ChoiceControls.h"
#include "app/MessageBoxes.h"
#include "app/TextFit.h"
#include "install/InstallPlan.h"
#include "runtime/Clock.h"
#include "runtime/Ipv4Text.h"
#include "runtime/Log.h"
#include "runtime/Registry.h"
#include "runtime/Settings.h"

namespace vantrell {
namespace {

bool isRunning(uint32_t status) {
    return status == static_cast<uint32_t>(TargetStatus::Installing) ||
           status == static_cast<uint32_t>(TargetStatus::WaitingReboot);
}

bool isFinished(uint32_t status) {
    return status == static_cast<uint32_t>(TargetStatus::Done) ||
           status == static_cast<uint32_t>(TargetStatus::Failed);
}

QCheckBox* checkBox(QWidget* window, const DialogUnits& units, int id, const char* text, int y) {
    auto* box = new QCheckBox(QString::fromUtf8(text), window);
    box->setObjectName(QString::number(id));
    box->setGeometry(units.rect(217, y, 130, 10));
    // The text as near its box as in "Keep old configuration" below.
    box->setStyle(checkBoxStyle());
    return box;
}

}  // namespace

UnattendedSettings readUnattendedSettings(const Registry& key) {
    UnattendedSettings s;
    s.recordPath = key.getText(setting::kInstallRecord.name, defaultRecordPath());
    s.maxRouters = std::max<uint32_t>(1, key.getNumber(setting::kMaxRouters.name, 256));
    return s;
}

UnattendedBoxes UnattendedBoxes::create(QWidget* window, const DialogUnits& units) {
    // Above the address fields, in the room the template leaves free.
    UnattendedBoxes boxes;
    boxes.installEvery =
        checkBox(window, units, kInstallEveryReadyId, "Install every Ready router", 12);
    boxes.nextAddress = checkBox(window, units, kNextAddressId, "next address for each router", 26);
    return boxes;
}

UnattendedInstaller::UnattendedInstaller(Parts parts)
    : m_p(std::move(parts)),
      m_nextAddress(m_p.boxes.nextAddress),
      m_installEvery(m_p.boxes.installEvery) {
    QObject::connect(m_nextAddress, &QCheckBox::clicked, m_p.window,
                     [this] { nextAddressClicked(); });
    QObject::connect(m_installEvery, &QCheckBox::clicked, m_p.window,
                     [this] { installEveryClicked(); });
    if (!m_p.settings.recordPath.empty()) {
        m_record.emplace(m_p.settings.recordPath);
    }
}

void UnattendedInstaller::nextAddressClicked() {
    // Each tick starts a plan of its own, from the next router installed with an address.
    m_plan.reset();
    logLine(std::string("next address for each router: ") +
            (m_nextAddress->isChecked() ? "on" : "off"));
}

void UnattendedInstaller::installEveryClicked() {
    m_refused.clear();
    logLine(std::string("install every Ready router: ") +
            (m_installEvery->isChecked() ? "on" : "off"));
    if (!m_installEvery->isChecked()) {
        return;
    }
    // A Ready router on show is installed first as the operator chose it, with the questions
    // Install asks; its choices are then those of every other router.
    Target* shown = m_p.polled.selectedTarget();
    if (shown != nullptr && shown->isRouter && hasStatus(*shown, TargetStatus::Ready)) {
        if (!m_p.installSelected()) {
            m_installEvery->setChecked(false);
            return;
        }
    }
    tick();
}

void UnattendedInstaller::tick(bool mayStart) {
    std::set<MacAddress> listed;
    for (const Target* row : m_p.targets.rowTargets()) {
        const MacAddress mac = row->mac;
        listed.insert(mac);
        auto seen = m_seenStatus.find(mac);
        bool wasReady = seen == m_seenStatus.end() ||
                        seen->second == static_cast<uint32_t>(TargetStatus::Ready);
        bool known = m_running.count(mac) != 0;
        if (!known && (isRunning(row->status) || (isFinished(row->status) && wasReady))) {
            noteStarted(*row);
            known = true;
        }
        if (known && isFinished(row->status)) {
            noteFinished(mac, *row);
        }
        if (row->status == static_cast<uint32_t>(TargetStatus::Ready) && m_given.count(mac) == 0) {
            m_given[mac] = row->ipAddress;
        }
        if (row->status != static_cast<uint32_t>(TargetStatus::Ready)) {
            m_given.erase(mac);
        }
        if (row->status != static_cast<uint32_t>(TargetStatus::WaitingReboot)) {
            m_rebootSent.erase(mac);
        }
        m_seenStatus[mac] = row->status;
    }
    // A router row that is gone was recorded when it went (cancelled) or never started.
    auto gone = [&](const auto& entry) { return listed.count(entry.first) == 0; };
    std::erase_if(m_running, gone);
    std::erase_if(m_seenStatus, gone);
    std::erase_if(m_given, gone);
    if (m_installEvery->isChecked() && mayStart) {
        startReadyRouters();
    }
    if (m_nextAddress->isChecked() && m_plan) {
        proposeAddresses();
    }
}

void UnattendedInstaller::noteStarted(const Target& job) {
    m_running[job.mac] = m_record
                             ? startRecordEntry(job, m_digests, wallClockMillis(), tickMillis())
                             : InstallRecordEntry{};
    if (!job.isRouter || !m_nextAddress->isChecked() || job.ipAddress == 0 ||
        job.prefixLength == 0) {
        return;
    }
    if (!m_plan) {
        auto made = AddressPlan::create(job.ipAddress, job.prefixLength, 1, job.gateway);
        if (const std::string* refusal = std::get_if<std::string>(&made)) {
            m_p.showStatus(*refusal);
            return;
        }
        m_plan.emplace(std::move(std::get<AddressPlan>(made)));
    }
    // What the router got, proposed or typed: the next router gets the address after it.
    m_plan->record(job.mac, job.ipAddress, job.prefixLength);
    m_gateway = job.gateway;
}

void UnattendedInstaller::noteFinished(const MacAddress& mac, const Target& row) {
    auto it = m_running.find(mac);
    if (m_record) {
        InstallProgress final{static_cast<TargetStatus>(row.status), row.progressTotal,
                              row.progressDone, row.statusText};
        finishRecordEntry(it->second, final, wallClockMillis(), tickMillis());
        std::string error;
        if (!m_record->append(recordLine(it->second), error)) {
            logLine("install record: " + error);
            m_p.showStatus("Install record: " + error);
        }
    }
    m_running.erase(it);
}

void UnattendedInstaller::recordUnfinished(const Target& target, const std::string& why) {
    if (m_running.count(target.mac) == 0) {
        noteStarted(target);
    }
    // The line keeps the status the install last had, as a stop by signal leaves it.
    Target last = target;
    last.statusText = why + ": " +
                      (target.statusText.empty()
                           ? std::string(statusText(static_cast<TargetStatus>(target.status)))
                           : target.statusText);
    noteFinished(target.mac, last);
    // The row's next status is not the end of another install.
    m_seenStatus[target.mac] = static_cast<uint32_t>(TargetStatus::Failed);
}

bool UnattendedInstaller::checkInstall(Target& router) {
    if (!router.isRouter || !m_nextAddress->isChecked() || !m_plan) {
        return true;
    }
    m_p.readTargetEdits(router);
    // A router that comes back has its own address handed out already: that one may go again.
    if (router.ipAddress == 0 || !m_plan->isHandedOut(router.ipAddress) ||
        m_plan->proposal(router.mac) == router.ipAddress) {
        return true;
    }
    showErrorBox(m_p.window, QString::fromStdString(dottedQuad(router.ipAddress) +
                                                    " was given to another router in this run"));
    return false;
}

bool UnattendedInstaller::typedByOperator(const Target& row) const {
    auto given = m_given.find(row.mac);
    return given != m_given.end() && given->second != row.ipAddress;
}

void UnattendedInstaller::proposeAddresses() {
    // What the fields hold for the row on show may be typing under way: it counts as typed.
    Target* shown = m_p.polled.selectedTarget();
    if (shown != nullptr && shown->isRouter && hasStatus(*shown, TargetStatus::Ready)) {
        m_p.readTargetEdits(*shown);
    }
    AddressPlan preview = *m_plan;
    bool shownChanged = false;
    bool exhausted = false;
    for (const Target* row : m_p.targets.rowTargets()) {
        if (!row->isRouter || row->status != static_cast<uint32_t>(TargetStatus::Ready)) {
            continue;
        }
        Target* t = m_p.targets.find(row->mac);
        if (typedByOperator(*t)) {
            continue;
        }
        // Each row the address it would get were the rows installed in their order.
        std::optional<uint32_t> address = preview.handOut(t->mac);
        if (!address) {
            // Past the subnet: no address rather than one another router has already.
            shownChanged = shownChanged || (t == shown && t->ipAddress != 0);
            t->ipAddress = 0;
            m_given[t->mac] = 0;
            exhausted = true;
            continue;
        }
        if (t->ipAddress != *address || t->prefixLength != preview.prefixLength() ||
            t->gateway != m_gateway) {
            t->ipAddress = *address;
            t->prefixLength = preview.prefixLength();
            t->gateway = m_gateway;
            shownChanged = shownChanged || t == shown;
        }
        m_given[t->mac] = *address;
    }
    if (exhausted && !m_toldExhausted) {
        m_p.showStatus(m_plan->exhaustedText());
    }
    m_toldExhausted = exhausted;
    if (shownChanged) {
        m_p.polled.refreshControls();
    }
}

void UnattendedInstaller::startReadyRouters() {
    size_t busy = 0;
    for (const Target* row : m_p.targets.rowTargets()) {
        if (!row->isRouter) {
            continue;
        }
        if (row->status == static_cast<uint32_t>(TargetStatus::WaitingReboot) &&
            m_rebootSent.insert(row->mac).second) {
            m_p.services.sendReboot(row->mac);
        }
        busy += isRunning(row->status) ? 1 : 0;
    }
    std::vector<MacAddress> ready;
    for (const Target* row : m_p.targets.rowTargets()) {
        if (row->isRouter && row->status == static_cast<uint32_t>(TargetStatus::Ready) &&
            m_refused.count(row->mac) == 0) {
            ready.push_back(row->mac);
        }
    }
    bool started = false;
    for (const MacAddress& mac : ready) {
        if (busy >= m_p.settings.maxRouters || !m_p.services.checkRouterInstall().empty()) {
            break;
        }
        if (startUnattended(mac)) {
            ++busy;
            started = true;
        }
    }
    if (started) {
        m_p.polled.refreshControls();
        m_p.polled.refreshPackageMarks();
    }
}

bool UnattendedInstaller::startUnattended(const MacAddress& mac) {
    Target* t = m_p.targets.find(mac);
    if (t == nullptr) {
        return false;
    }
    Target* shown = m_p.polled.selectedTarget();
    if (t == shown) {
        m_p.readTargetEdits(*t);
    }
    const bool typed = typedByOperator(*t);
    const Target before = *t;
    auto refuse = [&](const std::string& reason) {
        // The row keeps its address as it was, so it is still proposed the plan's next one.
        t->ipAddress = before.ipAddress;
        t->prefixLength = before.prefixLength;
        t->gateway = before.gateway;
        m_refused.insert(mac);
        std::string text = mac.toString() + " " + t->label + ": " + reason;
        logLine("not installed: " + text);
        m_p.showStatus(text);
        return false;
    };
    // The install last chosen: "Previous Install" and the previous options.
    m_p.polled.applyPreviousChoices(*t);
    if (typed) {
        t->ipAddress = before.ipAddress;
        t->prefixLength = before.prefixLength;
        t->gateway = before.gateway;
    } else if (m_nextAddress->isChecked() && m_plan) {
        std::optional<uint32_t> address = m_plan->proposal(mac);
        if (!address) {
            return refuse(m_plan->exhaustedText());
        }
        t->ipAddress = *address;
        t->prefixLength = m_plan->prefixLength();
        t->gateway = m_gateway;
    }
    // The checks read the catalogue of the router's directory and architecture, and the
    // install order follows the ticks: they are set to this router's selection, not left as
    // the row on show has them. Then the list shows that row again, started or refused.
    PackageCatalogue& catalogue = m_p.catalogue;
    const std::string shownDirectory = catalogue.directory();
    const Architecture shownFilter = catalogue.architectureFilter();
    if (t->packageDir != catalogue.directory() || t->arch != catalogue.architectureFilter()) {
        catalogue.rescan(t->packageDir, t->arch);
    }
    catalogue.applySelection(t->packages);
    CatalogueRules rules(catalogue);
    std::optional<InstallMessage> refusal = findRefusal(*t, rules);
    if (!refusal) {
        completeJob(*t, rules);
    }
    if (catalogue.directory() != shownDirectory || catalogue.architectureFilter() != shownFilter) {
        catalogue.rescan(shownDirectory, shownFilter);
    }
    m_p.polled.refreshPackageMarks();
    if (refusal) {
        return refuse(refusal->text);
    }
    Target job = *t;
    logLine("installing unattended: " + job.label);
    m_p.services.startInstall(job);
    InstallProgress first = m_p.services.queryProgress(mac);
    m_p.targets.setStatus(mac, first);
    noteStarted(job);
    m_seenStatus[mac] = static_cast<uint32_t>(first.status);
    m_given.erase(mac);
    return true;
}

}  // namespace vantrell
