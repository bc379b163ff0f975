#pragma once

#include <functional>
#include <set>

#include "app/WindowServices.h"
#include "install/TargetList.h"

namespace vantrell {

// Keeps the target list's drives in step with the drives attached now. Called every second: a
// drive that came is added as Ready (prepared as the window prepares every drive), an idle
// (Ready) one that went is removed, and one that went during its job ends the job as Failed,
// "Drive was removed". A drive whose job ended keeps its row and its outcome while it is away,
// and comes back as a fresh Ready row.
class DriveRefresh {
public:
    DriveRefresh(WindowServices& services, TargetList& targets,
                 std::function<void(Target&)> prepareNewDrive);

    // True when a row came or went.
    bool refresh();

private:
    WindowServices& m_services;
    TargetList& m_targets;
    std::function<void(Target&)> m_prepare;
    std::set<MacAddress> m_away;  // drives with a row that the last listing did not show
};

}  // namespace vantrell
