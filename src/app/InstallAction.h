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
// erasure (drives), completes the job from the controls, remembers the choices and "Previous
// Install", and hands a copy to the installer service or a local job. A local job is handed the
// drive's disk as its row listed it, which is the disk the operator confirmed: the job writes
// no other.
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
    };

    explicit InstallAction(Parts parts) : m_p(std::move(parts)) {}

    // Runs the command on the target list's copy of the target; true when a job started.
    bool install(Target& target);

private:
    // A refusal of the checks: "Cannot install" with the error icon, or "Error".
    void show(const InstallMessage& message);
    bool takeRouterChoices(Target& target);
    // True on the operator's Yes; chosen is then the drive's disk as the operator saw it.
    bool confirmDrive(const Target& target, std::optional<DiskIdentity>& chosen);
    void rememberChoices(Target& target);

    Parts m_p;
};

// The question before a local job: the device, its model and size, and that all will go.
std::string driveConfirmationText(const DriveDescription& drive);

}  // namespace vantrell
