#include "app/UnattendedInstaller.h"

#include <arpa/inet.h>

#include <algorithm>
#include <filesystem>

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
    // "Max Routers" right of its box, as far as "Help".
    QRect box = boxes.installEvery->geometry();
    box.setWidth(std::min(box.width(), boxes.installEvery->sizeHint().width()));
    boxes.installEvery->setGeometry(box);
    boxes.maxRouters = new QSpinBox(window);
    boxes.maxRouters->setObjectName(QString::number(kMaxRoutersId));
    boxes.maxRouters->setRange(1, 9999);
    boxes.maxRouters->setAccessibleName("Max Routers");
    boxes.maxRouters->setToolTip("Max Routers: how many routers install at once");
    QRect spin = units.rect(0, 11, 0, 12);
    spin.setLeft(box.right() + units.x(2));
    spin.setRight(units.x(348) - 1);
    boxes.maxRouters->setGeometry(spin);
    // On the frame above the target list, right-aligned with it.
    boxes.counts = new QLabel(window);
    boxes.counts->setObjectName(QString::number(kRowCountsId));
    boxes.counts->setAutoFillBackground(true);
    boxes.counts->setGeometry(units.rect(150, 0, 62, 8));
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
    QSpinBox* maxRouters = m_p.boxes.maxRouters;
    maxRouters->setValue(static_cast<int>(std::min<size_t>(m_p.settings.maxRouters, 9999)));
    QObject::connect(maxRouters, &QSpinBox::valueChanged, m_p.window,
                     [this](int value) { maxRoutersChanged(value); });
    if (!m_p.settings.recordPath.empty()) {
        m_record.emplace(m_p.settings.recordPath);
        // The addresses the record gives other routers are asked about before they go again.
        InstallRecordFile::Reading reading;
        std::string error;
        std::error_code missing;
        if (!std::filesystem::exists(m_record->path(), missing)) {
            // No record yet: no router has an address from it.
        } else if (m_record->read(reading, error)) {
            m_ledger.readRecord(reading.entries);
        } else {
            logLine("install record: " + error);
        }
    }
    showRows();
}

void UnattendedInstaller::maxRoutersChanged(int value) {
    m_p.settings.maxRouters = static_cast<size_t>(value);
    Registry key;
    key.open(RootKey::CurrentUser, kSettingsKeyPath);
    key.setNumber("Max Routers", static_cast<uint32_t>(value));
    key.close();
    logLine("Max Routers: " + std::to_string(value));
}

void UnattendedInstaller::nextAddressClicked() {
    // Each tick starts a plan of its own: after the highest address given so far, or from the
    // next router installed with an address.
    m_plan.reset();
    m_refused.clear();
    logLine(std::string("next address for each router: ") +
            (m_nextAddress->isChecked() ? "on" : "off"));
    if (m_nextAddress->isChecked()) {
        startPlanAfterHighest();
        tick();
    }
}

void UnattendedInstaller::startPlanAfterHighest() {
    std::optional<AddressLedger::Given> highest = m_ledger.highestGiven();
    if (!highest || highest->prefixLength == 0) {
        return;
    }
    auto made = AddressPlan::create(highest->address, highest->prefixLength, 1, highest->gateway);
    if (const std::string* refusal = std::get_if<std::string>(&made)) {
        m_p.showStatus(*refusal);
        return;
    }
    AddressPlan plan = std::move(std::get<AddressPlan>(made));
    // Every address of the subnet given in this run is taken; the plan goes on after the
    // highest, which is recorded last.
    std::vector<AddressLedger::Given> inSubnet;
    for (const AddressLedger::Given& g : m_ledger.givenInThisRun()) {
        if (plan.inSubnet(g.address, g.prefixLength)) {
            inSubnet.push_back(g);
        }
    }
    std::stable_sort(inSubnet.begin(), inSubnet.end(), [](const auto& a, const auto& b) {
        return ntohl(a.address) < ntohl(b.address);
    });
    for (const AddressLedger::Given& g : inSubnet) {
        plan.record(g.mac, g.address, g.prefixLength);
    }
    m_plan.emplace(std::move(plan));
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
    m_toldThisTick = false;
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
            m_refused.erase(mac);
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
    std::erase_if(m_refused, gone);
    std::erase_if(m_jobAddress, gone);
    if (m_installEvery->isChecked() && mayStart) {
        startReadyRouters();
    }
    if (m_nextAddress->isChecked() && m_plan) {
        proposeAddresses();
    }
    summariseRunIfEnded();
    showRows();
}

void UnattendedInstaller::noteStarted(const Target& job) {
    const int64_t now = wallClockMillis();
    m_running[job.mac] =
        m_record ? startRecordEntry(job, m_digests, now, tickMillis()) : InstallRecordEntry{};
    if (!m_run.open) {
        m_run = Run{};
        m_run.open = true;
    }
    if (!job.isRouter) {
        return;
    }
    if (!setsAddress(job)) {
        m_jobAddress[job.mac] = {0, 0};
        return;
    }
    m_jobAddress[job.mac] = {job.ipAddress, job.prefixLength};
    m_run.addresses.push_back(job.ipAddress);
    m_ledger.given(job, now);
    if (!m_nextAddress->isChecked() || job.prefixLength == 0) {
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
    // What the router got, proposed or typed: the next router gets the address after it. The
    // gateway stays the one the plan started with.
    m_plan->record(job.mac, job.ipAddress, job.prefixLength, job.gateway);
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
    bool ok = row.status == static_cast<uint32_t>(TargetStatus::Done);
    ++(ok ? m_run.ok : m_run.failed);
    m_run.lastEndedOk = ok;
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

void UnattendedInstaller::summariseRunIfEnded() {
    if (!m_run.open || !m_running.empty()) {
        return;
    }
    m_run.open = false;
    std::string text = "Run finished: " + std::to_string(m_run.ok) + " OK, " +
                       std::to_string(m_run.failed) +
                       " failed; addresses handed out: " + addressListText(m_run.addresses) +
                       "; install record: " + (m_record ? m_record->path() : std::string("none"));
    logLine(text);
    m_p.boxes.counts->setToolTip(QString::fromStdString(text));
    // A router refused in the same tick keeps its reason in the status bar, and a failure
    // that ended the run its text with the next step.
    if (!m_toldThisTick && m_run.lastEndedOk) {
        m_p.showStatus(text);
    }
}

bool UnattendedInstaller::confirmAddress(const MacAddress& mac, const std::string& label,
                                         uint32_t address) {
    std::optional<AddressHolder> other = m_ledger.otherHolder(address, mac);
    if (!other || m_ledger.allowedAgain(address)) {
        return true;
    }
    std::string question = reuseQuestionText(address, *other);
    ReuseAnswer answer = askReuseBox(m_p.window, QString::fromStdString(question));
    logLine(mac.toString() + " " + label + ": " + question + " " +
            (answer == ReuseAnswer::No    ? "No"
             : answer == ReuseAnswer::Yes ? "Yes"
                                          : "Yes to all"));
    if (answer == ReuseAnswer::YesToAll) {
        m_ledger.allowAgain(address);
    }
    return answer != ReuseAnswer::No;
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
            t->gateway != m_plan->gateway()) {
            t->ipAddress = *address;
            t->prefixLength = preview.prefixLength();
            t->gateway = m_plan->gateway();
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
        m_refused[mac] = reason;
        std::string text = mac.toString() + " " + t->label + ": " + reason;
        logLine("not installed: " + text);
        m_p.showStatus(text);
        m_toldThisTick = true;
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
        t->gateway = m_plan->gateway();
    }
    std::optional<std::string> far = gatewayOutsideText(t->ipAddress, t->prefixLength, t->gateway);
    if (far && setsAddress(*t)) {
        return refuse(*far);
    }
    // Nobody is there to be asked: with the plan on, an address another router got is not
    // given again unless the operator said "Yes to all" to it. Without the plan every router
    // gets the address of the last install, as chosen.
    if (m_nextAddress->isChecked() && m_plan && setsAddress(*t) &&
        !m_ledger.allowedAgain(t->ipAddress)) {
        if (std::optional<AddressHolder> other = m_ledger.otherHolder(t->ipAddress, mac)) {
            return refuse(givenText(t->ipAddress, *other));
        }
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

std::string UnattendedInstaller::addressColumnText(const Target& row) const {
    if (!row.isRouter) {
        return "";
    }
    auto withPrefix = [](uint32_t address, uint32_t prefixLength) {
        if (address == 0) {
            return std::string();
        }
        return dottedQuad(address) + (prefixLength == 0 ? "" : "/" + std::to_string(prefixLength));
    };
    if (row.status == static_cast<uint32_t>(TargetStatus::Ready)) {
        auto refused = m_refused.find(row.mac);
        if (refused != m_refused.end()) {
            return "not installed: " + refused->second;
        }
        // What an install would give it now: the plan's proposal or the address in the row.
        return withPrefix(row.ipAddress, row.prefixLength);
    }
    auto job = m_jobAddress.find(row.mac);
    return job == m_jobAddress.end() ? "" : withPrefix(job->second.first, job->second.second);
}

void UnattendedInstaller::showRows() {
    size_t ready = 0;
    size_t installing = 0;
    size_t ok = 0;
    size_t failed = 0;
    size_t index = 0;
    for (const Target* row : m_p.targets.rowTargets()) {
        ready += row->status == static_cast<uint32_t>(TargetStatus::Ready);
        installing += isRunning(row->status);
        ok += row->status == static_cast<uint32_t>(TargetStatus::Done);
        failed += row->status == static_cast<uint32_t>(TargetStatus::Failed);
        if (m_p.showAddress) {
            m_p.showAddress(index, addressColumnText(*row));
        }
        ++index;
    }
    QLabel* counts = m_p.boxes.counts;
    QString text = QString("Ready %1, Installing %2, OK %3, Failed %4")
                       .arg(ready)
                       .arg(installing)
                       .arg(ok)
                       .arg(failed);
    if (counts->text() != text) {
        counts->setText(text);
    }
    // Over the frame above the list, its right end at the list's: the list widens with the
    // window.
    QRect list = m_p.targetList->geometry();
    int width =
        counts->fontMetrics().horizontalAdvance(text) + counts->fontMetrics().averageCharWidth();
    QRect place(list.right() + 1 - width, counts->y(), width, counts->height());
    if (counts->geometry() != place) {
        counts->setGeometry(place);
    }
}

}  // namespace vantrell
