/*
 * Shows one target's state in the window's controls and decides which of them the operator can
 * use. showTarget fills the fields and showNoTarget empties them, while showButtons and
 * updateStatusLine accept null for no target. The values last shown are remembered, so that a
 * refresh of the same target leaves typed text alone and the progress bar can move by differences.
 * showButtons reads the selection in the package set box, so that has to be up to date before it
 * runs.
 */
#include "app/ChoiceControls.h"

#include <QSignalBlocker>

#include "app/AddressText.h"

namespace vantrell {
namespace {

bool isReady(const Target& t) {
    return static_cast<TargetStatus>(t.status) == TargetStatus::Ready;
}

// Sets a box's state without running the handler that reacts to the operator's clicks.
void setTicked(QCheckBox* box, bool ticked) {
    QSignalBlocker blocker(box);
    box->setChecked(ticked);
}

// Gives a field its text unless it keeps what was typed there.
void showText(QLineEdit* field, const QString& text, bool keepTyped) {
    // A read-only field cannot be holding the operator's typing, so it always takes the target's
    // value.
    if (!keepTyped || field->isReadOnly()) {
        field->setText(text);
    }
}

void selectEntry(QComboBox* box, int index) {
    QSignalBlocker blocker(box);
    box->setCurrentIndex(index);
}

}  // namespace

int progressPercent(const Target& target) {
    return progressPercent(target.progressDone, target.progressTotal);
}

void ChoiceControls::showTarget(const Target& t) {
    bool ready = isReady(t);
    bool open = ready && !t.keepConfig && !t.applyDefaultConfig;

    bool addressEditable = ready && t.isRouter && !t.keepConfig && !t.applyDefaultConfig;
    // Set before the showText calls, which look at the read-only state to decide whether typed
    // text may stay.
    m_c.address->setReadOnly(!addressEditable);
    m_c.prefix->setReadOnly(!addressEditable);
    m_c.gateway->setReadOnly(!addressEditable);

    const ShownFields* was =
        m_shownFields && m_shownFields->mac == t.mac ? &*m_shownFields : nullptr;
    showText(m_c.address, addressToText(t.ipAddress, true),
             was != nullptr && was->ipAddress == t.ipAddress);
    showText(m_c.gateway, addressToText(t.gateway, true),
             was != nullptr && was->gateway == t.gateway);
    showText(m_c.prefix, t.prefixLength == 0 ? QString() : QString::number(t.prefixLength),
             was != nullptr && was->prefixLength == t.prefixLength);

    selectEntry(m_c.baud,
                t.baudRate == 0 ? -1 : findEntryWithPrefix(m_c.baud, QString::number(t.baudRate)));

    setTicked(m_c.keepConfig, t.keepConfig);
    m_c.keepConfig->setEnabled(ready && t.isRouter);
    m_c.baud->setEnabled(open);
    m_c.keepBranding->setEnabled(ready && t.hasBranding);
    setTicked(m_c.keepBranding, t.keepBranding);
    m_c.applyDefault->setEnabled(ready && !t.keepConfig && t.notProtected);
    setTicked(m_c.applyDefault, t.applyDefaultConfig);
    m_c.useScript->setEnabled(open);
    setTicked(m_c.useScript, t.useScript);
    m_c.scriptPath->setReadOnly(!(open && t.useScript));
    showText(m_c.scriptPath, QString::fromStdString(t.scriptPath),
             was != nullptr && was->scriptPath == t.scriptPath);
    // Must follow the last showText, because "was" points into the value replaced here.
    m_shownFields = ShownFields{t.mac, t.ipAddress, t.prefixLength, t.gateway, t.scriptPath};
    m_c.scriptPicker->setEnabled(open && t.useScript);

    m_shownProgress = progressPercent(t);
    m_c.progress->setValue(m_shownProgress);

    selectEntry(m_c.sets, findEntryWithPrefix(m_c.sets, QString::fromStdString(t.packageSetName)));
}

void ChoiceControls::showNoTarget() {
    // Forgetting the shown values makes the next showTarget fill every field, even for the same
    // target.
    m_shownFields.reset();
    m_c.sets->setEnabled(false);
    m_c.statusLabel->clear();
    showInstallDetail(nullptr);
    for (QLineEdit* field : {m_c.address, m_c.prefix, m_c.gateway, m_c.scriptPath}) {
        field->clear();
        field->setReadOnly(true);
    }
    for (QCheckBox* box : {m_c.keepConfig, m_c.applyDefault, m_c.useScript}) {
        setTicked(box, false);
        box->setEnabled(false);
    }
    // Unlike the boxes in the loop, this one rests ticked when there is no target.
    setTicked(m_c.keepBranding, true);
    m_c.keepBranding->setEnabled(false);
    m_c.baud->setEnabled(false);
    selectEntry(m_c.baud, -1);
    m_c.scriptPicker->setEnabled(false);
    m_c.progress->setValue(0);
    m_shownProgress = 0;
    selectEntry(m_c.sets, -1);
}

void ChoiceControls::showButtons(const Target* t) {
    auto status = t ? static_cast<TargetStatus>(t->status) : TargetStatus::Absent;
    bool ready = status == TargetStatus::Ready;
    m_c.cancel->setEnabled(t != nullptr);
    setInstallEnabled(ready || status == TargetStatus::WaitingReboot);
    m_c.install->setText(status == TargetStatus::WaitingReboot ? "Reboot" : "Install");
    // Saving is offered only while no set is selected and deleting only while one is, so the two
    // are never enabled together.
    bool setShown = m_c.sets->currentIndex() >= 0;
    m_c.saveSet->setEnabled(ready && !setShown);
    m_c.deleteSet->setEnabled(ready && setShown);
    m_c.selectAll->setEnabled(ready);
    m_c.selectNone->setEnabled(ready);
}

void ChoiceControls::updateStatusLine(const Target* t) {
    showInstallDetail(t);
    if (t == nullptr) {
        m_c.statusLabel->clear();
        return;
    }
    if (isReady(*t)) {
        m_c.statusLabel->setText(
            QString("Selected %1 package(s)").arg(static_cast<qulonglong>(t->packages.size())));
        return;
    }
    int percent = progressPercent(*t);
    // Moves the bar by the change since the last percentage and keeps any offset it has gained:
    // with the bar at 40, 38 last shown and 41 now, it goes to 43.
    m_c.progress->setValue(m_c.progress->value() + (percent - m_shownProgress));
    m_shownProgress = percent;
    m_c.statusLabel->setText(QString::fromStdString(t->statusText));
}

void ChoiceControls::showInstallDetail(const Target* t) {
    std::string detail;
    // In any other status the text stays empty, which also hides the label.
    if (t != nullptr && static_cast<TargetStatus>(t->status) == TargetStatus::Installing) {
        detail = progressDetail(progressOf(*t));
    }
    m_c.installDetail->setText(QString::fromStdString(detail));
    m_c.installDetail->setVisible(!detail.empty());
}

void ChoiceControls::setInstallEnabled(bool enabled) {
    QWidget* window = m_c.install->window();
    if (!enabled && m_c.install->hasFocus()) {
        // A disabled button hands the focus on to the next control, "Cancel", where a key meant
        // for "Reboot" would cancel the install. The window itself holds it meanwhile.
        window->setFocus(Qt::OtherFocusReason);
        m_installKeepsFocus = true;
    }
    m_c.install->setEnabled(enabled);
    if (enabled && m_installKeepsFocus) {
        m_installKeepsFocus = false;
        // The focus goes back only if the window still holds it or nothing does, so a control the
        // operator has moved to meanwhile keeps it.
        if (window->focusWidget() == nullptr || window->focusWidget() == window) {
            m_c.install->setFocus(Qt::OtherFocusReason);
        }
    }
}

void ChoiceControls::offerReboot() {
    // Goes through setInstallEnabled so that a focus taken from the button when it was disabled
    // returns to it.
    setInstallEnabled(true);
    m_c.install->setText("Reboot");
}

void ChoiceControls::resetProgress() {
    m_c.progress->setRange(0, 100);
    m_c.progress->setValue(0);
    m_shownProgress = 0;
}

}  // namespace vantrell
