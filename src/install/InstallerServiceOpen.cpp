#include "install/InstallerLink.h"
#include "install/InstallerService.h"

namespace vantrell {
namespace {

// Kept apart from the service's logic, so programs that inject a link need no sockets or
// settings store.
std::shared_ptr<Link> openLink(const InstallerServiceOptions& options) {
    MacAddress own = discoverOwnAddress();
    uint32_t clientAddress = options.clientAddress ? *options.clientAddress : storedClientAddress();
    return std::make_shared<InstallerLink>(own, clientAddress, options.port, options.backupPort);
}

}  // namespace

InstallerService::InstallerService() : InstallerService(InstallerServiceOptions{}) {}

InstallerService::InstallerService(InstallerServiceOptions options)
    : InstallerService(openLink(options), &systemClock()) {
    setMaxInstalls(options.maxInstalls);
}

}  // namespace vantrell
