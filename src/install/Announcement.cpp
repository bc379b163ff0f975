/*
 * Turns the text of a router's broadcast into a target record. parseAnnouncement tests the keyword
 * first, has the payload cut into a fixed number of lines, looks up the architecture, and only
 * then fills the announced fields over the defaults. Nothing is kept between calls, so the
 * sender's address and the time come in as arguments.
 */
#include "install/Announcement.h"

#include "install/LinkHeader.h"
#include "packages/Architecture.h"
#include "packages/Version.h"

namespace vantrell {
namespace {

constexpr size_t kAnnouncementLines = 8;

}  // namespace

std::vector<std::string> splitAnnouncementLines(std::string_view payload) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (lines.size() < kAnnouncementLines && start < payload.size()) {
        size_t end = payload.find('\n', start);
        if (end == std::string_view::npos) {
            lines.emplace_back(payload.substr(start));
            break;
        }
        lines.emplace_back(payload.substr(start, end - start));
        start = end + 1;
    }
    // Padding here is what lets parseAnnouncement index up to lines[7] without a length check,
    // even for a payload of one line.
    lines.resize(kAnnouncementLines);
    return lines;
}

Target freshRouterTarget(const MacAddress& source, uint64_t nowMicros) {
    Target target;
    target.isRouter = 1;
    target.mac = source;
    target.status = static_cast<uint32_t>(TargetStatus::Ready);
    target.lastSeen = nowMicros;
    target.keepBranding = 1;
    target.notProtected = 1;
    return target;
}

std::optional<Target> parseAnnouncement(const uint8_t* payload, size_t length,
                                        const MacAddress& source, uint64_t nowMicros) {
    if (!hasKeyword(payload, length, kKeywordDiscover)) {
        return std::nullopt;
    }
    std::vector<std::string> lines =
        splitAnnouncementLines(std::string_view(reinterpret_cast<const char*>(payload), length));
    std::optional<Architecture> arch = architectureByName(lines[4]);
    if (!arch) {
        return std::nullopt;
    }
    Target target = freshRouterTarget(source, nowMicros);
    target.extraText1 = lines[1];
    target.extraText2 = lines[2];
    target.label = lines[3];
    target.arch = *arch;
    target.minVersion = parseVersion(lines[5]);
    target.installerVersion = parseVersion(lines[6]);
    // One word sets three flags (keepBranding, hasBranding, notProtected): "yes" gives 1, 1, 1;
    // "no" gives 0, 0, 1; "protected" gives 1, 0, 0; an empty or other word gives 1, 0, 1.
    const std::string& branding = lines[7];
    target.keepBranding = branding != "no";
    target.hasBranding = branding == "yes";
    target.notProtected = branding != "protected";
    return target;
}

}  // namespace vantrell
