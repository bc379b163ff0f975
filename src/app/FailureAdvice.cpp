#include "app/FailureAdvice.h"

namespace vantrell {

std::string failureAdvice(const Target& router) {
    std::string line = router.label + " (" + router.mac.toString() + "): " + router.statusText;
    if (!line.empty() && line.back() != '.') {
        line += '.';
    }
    if (router.statusText.find("timeout") != std::string::npos ||
        router.statusText.find("No response") != std::string::npos) {
        return line +
               " Check the router's cable and power, and whether it restarted; once it announces "
               "itself again it can be installed again.";
    }
    if (router.statusText.find("bad router response") != std::string::npos) {
        return line +
               " The router's installer may have restarted or be of another kind: netboot it "
               "again and install it once it announces itself.";
    }
    return line + " Once the router announces itself again it can be installed again.";
}

}  // namespace vantrell
