#pragma once

#include <QWidget>
#include <functional>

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
// Install", and hands a copy to the installer service or a local job.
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
    };

    explicit InstallAction(Parts parts) : m_p(std::move(parts)) {}

    // Runs the command on the target list's copy of the target; true when a job started.
    bool install(Target& target);

private:
    // A refusal of the checks: "Cannot install" with the error icon, or "Error".
    void show(const InstallMessage& message);
    bool takeRouterChoices(Target& target);
    bool confirmDrive(const Target& target);
    void rememberChoices(Target& target);

    Parts m_p;
};

// The question before a local job: the device, its model and size, and that all will go.
std::string driveConfirmationText(const DriveDescription& drive);

}  // namespace vantrell
