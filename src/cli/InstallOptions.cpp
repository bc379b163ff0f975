#include "cli/InstallOptions.h"

#include "cli/ArgumentReader.h"
#include "cli/Command.h"
#include "install/AddressPlan.h"
#include "runtime/Ipv4Text.h"

namespace vantrell::cli {

std::optional<InstallOptions> parseInstallOptions(const std::vector<std::string>& args,
                                                  int& exitCode) {
    InstallOptions o;
    std::vector<std::string> positional;
    auto fail = [&](const std::string& message) {
        exitCode = usageError(kInstallCommandName, message);
        return std::nullopt;
    };
    ArgumentReader reader(args);
    while (reader.next()) {
        const std::string& option = reader.option();
        bool flag = !reader.hasAttachedValue();
        if (option == "--keep-config" && flag) {
            o.keepConfig = true;
        } else if (option == "--default-config" && flag) {
            o.defaultConfig = true;
        } else if (option == "--remove-branding" && flag) {
            o.removeBranding = true;
        } else if (option == "--no-reboot" && flag) {
            o.reboot = false;
        } else if (option == "--json" && flag) {
            o.json = true;
        } else if (option == "--netboot" && flag) {
            o.netboot = true;
        } else if (option == "--address") {
            std::optional<std::string> text = reader.value();
            if (!text) {
                return fail("--address needs A.B.C.D/N");
            }
            size_t slash = text->find('/');
            std::optional<uint32_t> address = parseHostAddress(text->substr(0, slash));
            std::optional<uint64_t> prefix =
                slash == std::string::npos ? 0 : parseDecimal(text->substr(slash + 1), 32);
            if (!address || !prefix) {
                return fail("'" + *text + "' is not an address with prefix length (A.B.C.D/N)");
            }
            o.ipAddress = *address;
            o.prefixLength = static_cast<uint32_t>(*prefix);
        } else if (option == "--gateway" || option == "--client-address") {
            std::optional<std::string> text = reader.value();
            std::optional<uint32_t> address = text ? parseHostAddress(*text) : std::nullopt;
            if (!address) {
                return fail(option + " needs an address A.B.C.D");
            }
            if (option == "--gateway") {
                o.gateway = *address;
            } else {
                o.clientAddress = *address;
            }
        } else if (option == "--baud" || option == "--count" || option == "--max-routers" ||
                   option == "--address-step") {
            std::optional<std::string> text = reader.value();
            std::optional<uint64_t> number = text ? parseDecimal(*text, 0xFFFFFFFF) : std::nullopt;
            bool fromOne = option == "--max-routers" || option == "--address-step";
            if (!number || (fromOne && *number == 0)) {
                return fail(option + (fromOne ? " needs a number from 1" : " needs a number"));
            }
            if (option == "--baud") {
                o.baudRate = static_cast<uint32_t>(*number);
            } else if (option == "--count") {
                o.count = static_cast<unsigned long>(*number);
            } else if (option == "--address-step") {
                o.addressStep = static_cast<uint32_t>(*number);
            } else {
                o.maxRouters = static_cast<size_t>(*number);
            }
        } else if (option == "--record") {
            std::optional<std::string> text = reader.value();
            if (!text || text->empty()) {
                return fail("--record needs a file");
            }
            o.recordPath = *text;
        } else if (option == "--interface") {
            std::optional<std::string> text = reader.value();
            if (!text || text->empty()) {
                return fail("--interface needs an interface name");
            }
            o.interfaceName = *text;
        } else if (option == "--script") {
            std::optional<std::string> text = reader.value();
            if (!text || text->empty()) {
                return fail("--script needs a file");
            }
            o.scriptPath = *text;
        } else if (option == "--mac") {
            std::optional<std::string> text = reader.value();
            std::optional<MacAddress> mac = text ? MacAddress::parse(*text) : std::nullopt;
            if (!mac) {
                return fail("--mac needs a hardware address XX:XX:XX:XX:XX:XX");
            }
            o.macs.insert(*mac);
        } else if (option.size() > 1 && option[0] == '-') {
            return fail("unknown option '" + reader.word() + "'");
        } else {
            positional.push_back(reader.word());
        }
    }
    if (positional.size() < 2) {
        return fail("a package directory and at least one package file are needed");
    }
    if (o.addressStep != 0 && (o.ipAddress == 0 || o.prefixLength == 0)) {
        return fail("--address-step needs --address A.B.C.D/N with a prefix length");
    }
    if (std::optional<std::string> far =
            gatewayOutsideText(o.ipAddress, o.prefixLength, o.gateway)) {
        return fail(*far);
    }
    o.directory = positional[0];
    o.files.assign(positional.begin() + 1, positional.end());
    return o;
}

}  // namespace vantrell::cli
