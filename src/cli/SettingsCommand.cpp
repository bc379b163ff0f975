// vantrell-cli settings: shows and changes the values of the settings store, such as the
// window's "Max Routers" and "Install Record", which the window has no dialog for.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/ArgumentReader.h"
#include "cli/Command.h"
#include "runtime/Ipv4Text.h"
#include "runtime/Registry.h"
#include "runtime/Settings.h"

namespace vantrell::cli {
namespace {

constexpr const char* kName = "settings";

// Any other number value.
constexpr Setting kAnyNumber = {"", SettingReading::Number, 0, setting::kUnsignedMax};

// Decimal digits, with a '-' before them for a negative number.
std::optional<int64_t> parseNumber(const std::string& value) {
    bool negative = !value.empty() && value[0] == '-';
    std::optional<uint64_t> magnitude = parseDecimal(negative ? value.substr(1) : value,
                                                     static_cast<uint64_t>(setting::kUnsignedMax));
    if (!magnitude) {
        return std::nullopt;
    }
    auto number = static_cast<int64_t>(*magnitude);
    return negative ? -number : number;
}

// "(1 to 4294967295)", "(0 or 1)", "(0, 110, 300, ... or 115200)".
std::string takenText(const Setting& known) {
    std::vector<std::string> parts = {std::to_string(known.lowest)};
    if (known.highest == known.lowest + 1) {
        parts.push_back(std::to_string(known.highest));
    } else if (known.highest > known.lowest) {
        parts.back() += " to " + std::to_string(known.highest);
    }
    for (uint32_t number : known.alsoTaken) {
        parts.push_back(std::to_string(number));
    }
    std::string text = "(" + parts.front();
    for (size_t i = 1; i < parts.size(); ++i) {
        text += (i + 1 == parts.size() ? " or " : ", ") + parts[i];
    }
    return text + ")";
}

// "a number (0 or 1)", "an IPv4 address (a.b.c.d or 0 to 4294967295)".
std::string whatIsTaken(const Setting& known) {
    if (known.reading == SettingReading::Address) {
        return "an IPv4 address (a.b.c.d or " + takenText(known).substr(1);
    }
    return "a number " + takenText(known);
}

// "Max Routers = 8", "Rect X = -5", "Install Record = "/srv/installs.jsonl"", a text list entry
// by entry. A number is shown as the program reads it.
void printValue(const Registry& key, const std::string& name, uint32_t type) {
    const Setting* known = findSetting(name);
    if (type == kRegDword && known && known->reading == SettingReading::Signed) {
        std::printf("%s = %d\n", name.c_str(), static_cast<int32_t>(key.getNumber(name, 0)));
    } else if (type == kRegDword) {
        std::printf("%s = %u\n", name.c_str(), key.getNumber(name, 0));
    } else if (type == kRegSz) {
        std::printf("%s = \"%s\"\n", name.c_str(), key.getText(name, "").c_str());
    } else if (type == kRegMultiSz) {
        std::printf("%s =", name.c_str());
        for (const std::string& entry : key.getTextList(name, {})) {
            std::printf(" \"%s\"", entry.c_str());
        }
        std::printf("\n");
    } else {
        std::printf("%s (type %u)\n", name.c_str(), type);
    }
}

// The type of the value of that name (names match without regard to case), or kRegNone.
uint32_t typeOf(const Registry& key, const std::string& name, std::string& storedName) {
    std::string entry;
    uint32_t type = 0;
    for (uint32_t i = 0; key.enumValue(i, entry, type); ++i) {
        if (sameSettingName(entry, name)) {
            storedName = entry;
            return type;
        }
    }
    return kRegNone;
}

int run(const std::vector<std::string>& args) {
    bool remove = false;
    std::vector<std::string> words;
    ArgumentReader reader(args);
    while (reader.next()) {
        if (reader.option() == "--delete" && !reader.hasAttachedValue()) {
            remove = true;
        } else if (reader.option() == "--") {
            std::vector<std::string> rest = reader.rest();
            words.insert(words.end(), rest.begin(), rest.end());
        } else if (reader.word().size() > 1 && reader.word()[0] == '-') {
            return usageError(kName, "unknown option '" + reader.word() + "'");
        } else {
            words.push_back(reader.word());
        }
    }
    if (words.size() > 2 || (remove && words.size() != 1)) {
        return usageError(kName, remove ? "--delete needs one NAME" : "at most NAME and VALUE");
    }
    if (!words.empty() && words[0].empty()) {
        // The store would keep a value under no name that nothing reads.
        return usageError(kName, "NAME is empty");
    }
    Registry key;
    key.open(RootKey::CurrentUser, kSettingsKeyPath);
    if (words.empty()) {
        std::string name;
        uint32_t type = 0;
        for (uint32_t i = 0; key.enumValue(i, name, type); ++i) {
            printValue(key, name, type);
        }
        key.close();
        return kExitOk;
    }
    const std::string& name = words[0];
    const Setting* known = findSetting(name);
    // A new value of a known setting takes its usual name.
    std::string storedName = known ? known->name : name;
    uint32_t type = typeOf(key, name, storedName);
    int result = kExitOk;
    if (remove) {
        key.deleteValue(name);
    } else if (words.size() == 1) {
        if (type == kRegNone) {
            std::fprintf(stderr, "vantrell-cli settings: no value \"%s\"\n", name.c_str());
            result = kExitFailed;
        } else {
            printValue(key, storedName, type);
        }
    } else {
        const std::string& value = words[1];
        // Any other value keeps its type; a new one is a number when it is written in digits.
        bool asNumber = known ? known->reading != SettingReading::Text
                              : type == kRegDword || (type == kRegNone &&
                                                      parseDecimal(value, setting::kUnsignedMax));
        const Setting& reading = known ? *known : kAnyNumber;
        std::optional<int64_t> number = parseNumber(value);
        if (!number && reading.reading == SettingReading::Address) {
            number = parseDottedQuad(value);
        }
        if (type == kRegMultiSz) {
            result = usageError(kName, "\"" + name + "\" is a package set list; not changed");
        } else if (asNumber && (!number || !reading.takes(*number))) {
            result = usageError(kName, "\"" + name + "\" is " + whatIsTaken(reading));
        } else if (asNumber ? !key.setNumber(storedName, static_cast<uint32_t>(*number))
                            : !key.setText(storedName, value)) {
            result = usageError(kName, "the store cannot keep this value of \"" + name + "\"");
        }
    }
    key.close();
    return result;
}

const CommandRegistration registration({
    kName,
    "show or change the values of the settings store",
    "Usage: vantrell-cli settings [NAME [VALUE]]\n"
    "       vantrell-cli settings --delete NAME\n"
    "\n"
    "Without NAME, prints every value of the settings store that the window and\n"
    "'vantrell-cli install --netboot' use, in the order they were made: a number as\n"
    "NAME = N, a text as NAME = \"TEXT\". With NAME, prints that value (exit 3 when\n"
    "there is none). With NAME VALUE, writes it. The settings listed below are\n"
    "written as the program reads them, whatever the store held, and a VALUE it\n"
    "would not take as given is refused (exit 2). Any other value keeps its type,\n"
    "and a new one is a number when VALUE is decimal digits, a text otherwise. Names\n"
    "match without regard to letter case. --delete removes the value, so the\n"
    "program takes its default. A VALUE that starts with '-' goes after '--'.\n"
    "\n"
    "Settings without a dialog in the window:\n"
    "  \"Max Routers\"     how many routers \"Install every Ready router\" installs at\n"
    "                    once, a number from 1 (default 256)\n"
    "  \"Install Record\"  the window's install record file (default\n"
    "                    $XDG_DATA_HOME/vantrell/installs.jsonl), a text even in\n"
    "                    digits; an empty text for none\n"
    "\n"
    "Settings the window keeps itself (net booting reads the \"PXE\" ones too):\n"
    "  \"Rect X\", \"Rect Y\"\n"
    "        the window's outer left and top edges, -32768 to 32767\n"
    "  \"Rect H\", \"Rect W\", \"Screen X\", \"Screen Y\"\n"
    "        its outer height, its width (0: as designed) and the screen's size,\n"
    "        0 to 32767; the window holds them to the screen at each start\n"
    "  \"Previous KeepConfig\", \"Previous Default Config\", \"Previous Script\",\n"
    "  \"Force Inst\", \"PXE Enabled\"\n"
    "        0 or 1\n"
    "  \"Previous Address\", \"Previous Gateway\", \"PXE Client Address\"\n"
    "        IPv4 addresses, given as 192.168.1.20 or as the number in network byte\n"
    "        order that the window stores and this command prints (335653056);\n"
    "        0 for none\n"
    "  \"Previous NetMask\"\n"
    "        a prefix length, 0 to 32\n"
    "  \"Previous Baud\"\n"
    "        0 (leave the console speed) or 110, 300, 1200, 2400, 4800, 9600,\n"
    "        19200, 38400, 57600 or 115200\n"
    "  \"PXE Client Count\"\n"
    "        how many client addresses net booting hands out, 1 to 256\n"
    "  \"Package Path\", \"Previous ScriptFile\", \"Manual Address\", \"Download Address\"\n"
    "        texts, even in digits\n"
    "\n"
    "Change them while the window is closed: it reads them when it starts.\n",
    run,
});

}  // namespace
}  // namespace vantrell::cli
