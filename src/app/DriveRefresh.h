#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>

#include "app/WindowServices.h"
#include "install/TargetList.h"
#include "localdisk/DiskIdentity.h"

namespace vantrell {

// Keeps the target list's drives in step with the drives attached now. Called every second: a
// drive that came is added as Ready (prepared as the window prepares every drive), an idle
// (Ready) one that went is removed, and one that went during its job ends the job as Failed,
// "Drive was removed". A drive whose job ended keeps its row and its outcome while it is away,
// and comes back as a fresh Ready row. Another disk under a row's name (a stick swapped at the
// same /dev/sdX between two refreshes) is a removed drive and a new one: its job ends as Failed,
// "Drive was removed", and the row is made anew as Ready once no job runs on it, so no choice
// made for the old disk carries to the new one.
class DriveRefresh {
public:
    DriveRefresh(WindowServices& services, TargetList& targets,
                 std::function<void(Target&)> prepareNewDrive);

    // True when a row came, went or was made anew. Does nothing while a Hold lives.
    bool refresh();

    // The disk of a drive row as the listing found it when the row was made; asked of the
    // services now when the listing could not tell it then. Nothing for a drive that cannot be
    // examined.
    std::optional<DiskIdentity> listedIdentity(const MacAddress& mac);

    // While one lives, refresh leaves the rows as they are: the operator is being asked about
    // one of them, which must neither go nor change under the question.
    class Hold {
    public:
        explicit Hold(DriveRefresh& refresh) : m_refresh(refresh) { ++m_refresh.m_holds; }
        ~Hold() { --m_refresh.m_holds; }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        DriveRefresh& m_refresh;
    };

private:
    // True when now is another disk than the one the row was made for.
    bool anotherDisk(const Target& drive, const std::optional<DiskIdentity>& now) const;

    WindowServices& m_services;
    TargetList& m_targets;
    std::function<void(Target&)> m_prepare;
    std::set<MacAddress> m_away;  // drives with a row that the last listing did not show
    std::map<MacAddress, DiskIdentity> m_identities;  // the disk each drive row was made for
    int m_holds = 0;
};

}  // namespace vantrell
