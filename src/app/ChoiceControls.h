#pragma once

#include <optional>
#include <string>

#include "app/MainControls.h"
#include "targets/Target.h"

namespace vantrell {

inline bool hasStatus(const Target& target, TargetStatus status) {
    return static_cast<TargetStatus>(target.status) == status;
}

// The percentage of a target's install: progressDone x 100 / progressTotal in 64 bits, 0 when
// there is no total.
int progressPercent(const Target& target);

// Brings the window's choice controls, status label and progress bar into line with a target:
// which are enabled or read-only, what they show and what is ticked.
class ChoiceControls {
public:
    explicit ChoiceControls(MainControls& controls) : m_c(controls) {}

    // The controls for a selected target, from the address fields to the "Sets:" selection.
    // A text field shown again for the same target keeps what the operator typed there while
    // it stays editable and the target's own value has not changed since it was last shown:
    // the fields are read into the target only when the selection moves or an install starts.
    void showTarget(const Target& target);
    // Everything empty, unticked (but "Keep branding"), disabled or read-only.
    void showNoTarget();
    // "Cancel", "Install" with its text, the set buttons and the select buttons.
    void showButtons(const Target* target);

    // The status label and, for a target that is not Ready, the progress bar.
    void updateStatusLine(const Target* target);
    // "Install" enabled and reading "Reboot".
    void offerReboot();

    int shownProgress() const { return m_shownProgress; }
    void resetProgress();

private:
    // The status bar's install detail for a target under way; hidden for any other.
    void showInstallDetail(const Target* target);

    // Enables or disables "Install"; the focus that a disabled button must give up comes back
    // to it when it is enabled again, unless the operator has moved it meanwhile.
    void setInstallEnabled(bool enabled);

    // What the text fields were last given for a target.
    struct ShownFields {
        MacAddress mac;
        uint32_t ipAddress = 0;
        uint32_t prefixLength = 0;
        uint32_t gateway = 0;
        std::string scriptPath;
    };

    MainControls& m_c;
    std::optional<ShownFields> m_shownFields;
    int m_shownProgress = 0;
    bool m_installKeepsFocus = false;
};

}  // namespace vantrell
