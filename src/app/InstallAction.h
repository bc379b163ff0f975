#pragma once

#include <QWidget>
#include <functional>

#include "app/DriveRefresh.h"
#include "app/MainControls.h"
#include "app/PackageSetCommands.h"
#include "app/WindowServices.h"
#include "app/WindowSettings.h"
#include "install/InstallPlan.h"
#include "install/TargetList.h"
#include "packages/PackageCatalogue.h"

namespace vantrell {

// The Install button's action on the selected Ready target: checks the installer's and the
// packages' versions and the selection, asks about half-set addresses (routers) or confirms the
// erasure (drives), refuses a gateway outside the router's subnet and asks before an address
// another router got goes again, completes the job from the controls, remembers the choices and
// "Previous Install", and hands a copy to the installer service or a local job. A local job is
// handed the drive's disk as its row listed it, which is the disk the operator confirmed: the job
// writes no other. The questions run the window's polling: afterwards the target is found again by
// its mac, and one that left the list, or is no longer the Ready row on show, is not installed.
class InstallAction {
public:
    struct Parts {
        QWidget* owner;
        MainControls& controls;
        PackageCatalogue& catalogue;
        PackageSetCommands& setCommands;
        PreviousChoices& previous;
        WindowServices& services;
        TargetList& targets;
        std::function<void(Target&)> readTargetEdits;
        // refreshControls and refreshPackageMarks.
        std::function<void()> refresh;
        // The drive rows' disks, and their refresh, held while the erasure is asked about.
        DriveRefresh& drives;
        // The status bar, which tells of a target that went while the operator was asked.
        std::function<void(const std::string&)> showStatus;
        // Asks before a router is given an address another router got; false on No. Gets the
        // router's mac and label and the address, not the target, which may go meanwhile.
        std::function<bool(const MacAddress&, const std::string&, uint32_t)> confirmAddress;
    };

    explicit InstallAction(Parts parts) : m_p(std::move(parts)) {}

    // Runs the command on the target list's copy of the selected target; true when a job
    // started. target is not used once a question has been shown.
    bool install(Target& target);
    // True while a question of the command is open.
    bool asking() const { return m_asking > 0; }

private:
    // What the command reads from the controls for a router, before any question.
    struct RouterChoices {
        uint32_t ipAddress = 0;
        uint32_t prefixLength = 0;
        uint32_t gateway = 0;
        bool applyDefaultConfig = false;
        bool keepBranding = false;
        bool useScript = false;
        std::string scriptPath;
    };

    // A refusal of the checks: "Cannot install" with the error icon, or "Error".
    void show(const InstallMessage& message);
    // Reads the router's choices, then asks about half-set addresses; false on any answer but
    // Yes.
    bool askRouterQuestions(Target& target, RouterChoices& choices);
    void takeRouterChoices(Target& target, const RouterChoices& choices);
    // After the questions: the list's copy of mac's target when it is still the Ready row on
    // show; otherwise nothing, and the status bar and the log say why it is not installed.
    Target* stillChosen(const MacAddress& mac, const std::string& label);
    // True on the operator's Yes; chosen is then the drive's disk as the operator saw it.
    bool confirmDrive(const Target& target, std::optional<DiskIdentity>& chosen);
    void rememberChoices(Target& target);

    Parts m_p;
    int m_asking = 0;
};

// The question before a local job: the device, its model and size, and that all will go.
std::string driveConfirmationText(const DriveDescription& drive);

}  // namespace vantrell
