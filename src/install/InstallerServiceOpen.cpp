#include "install/InstallerLink.h"
#include "install/InstallerService.h"

namespace vantrell {
namespace {

// Kept apart from the service's logic, so programs that inject a link need no sockets or
// settings store.
std::shared_ptr<Link> openLink(const InstallerServiceOptions& options) {
    MacAddress own = discoverOwnAddress(options.interfaceName);
    // Tied to a named interface the link needs no address to pick one (nor the settings).
    uint32_t clientAddress = options.clientAddress           ? *options.clientAddress
                             : options.interfaceName.empty() ? storedClientAddress()
                                                             : 0;
    return std::make_shared<InstallerLink>(own, clientAddress, options.port, options.backupPort,
                                           LinkIoOptions{}, options.interfaceName);
}

}  // namespace

InstallerService::InstallerService() : InstallerService(InstallerServiceOptions{}) {}

InstallerService::InstallerService(InstallerServiceOptions options)
    : InstallerService(openLink(options), &systemClock()) {
    setMaxInstalls(options.maxInstalls);
}

}  // namespace vantrell
