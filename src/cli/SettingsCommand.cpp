// vantrell-cli settings: shows and changes the values of the settings store, such as the
// window's "Max Routers" and "Install Record", which the window has no dialog for.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/ArgumentReader.h"
#include "cli/Command.h"
#include "runtime/Registry.h"

namespace vantrell::cli {
namespace {

constexpr const char* kName = "settings";

// Settings the window reads in a way of their own: they are written as it reads them, a number
// from `lowest` or a text, whatever the store held before.
struct KnownSetting {
    const char* name;
    uint32_t type;
    uint32_t lowest;
};
constexpr KnownSetting kKnownSettings[] = {
    // The window installs at most this many routers at once and takes 0 as 1.
    {"Max Routers", kRegDword, 1},
    // A path, digits or not.
    {"Install Record", kRegSz, 0},
};

// Names match without regard to case, as in the store.
bool sameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

const KnownSetting* knownSetting(const std::string& name) {
    for (const KnownSetting& known : kKnownSettings) {
        if (sameName(name, known.name)) {
            return &known;
        }
    }
    return nullptr;
}

// "Max Routers = 8", "Install Record = "/srv/installs.jsonl"", a text list entry by entry.
void printValue(const Registry& key, const std::string& name, uint32_t type) {
    if (type == kRegDword) {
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
        if (sameName(entry, name)) {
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
    std::string storedName = name;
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
        std::optional<uint64_t> number = parseDecimal(value, 0xFFFFFFFF);
        const KnownSetting* known = knownSetting(name);
        // A value keeps its type; a new one is a number when it is written in digits.
        bool asNumber =
            known ? known->type == kRegDword : type == kRegDword || (type == kRegNone && number);
        uint32_t lowest = known ? known->lowest : 0;
        if (type == kRegMultiSz) {
            result = usageError(kName, "\"" + name + "\" is a package set list; not changed");
        } else if (asNumber && (!number || *number < lowest)) {
            result = usageError(kName, "\"" + name + "\" is a number (" + std::to_string(lowest) +
                                           " to 4294967295)");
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
    "NAME = N, a text as NAME = \"TEXT\". With NAME, prints that value (exit 3 when there\n"
    "is none). With NAME VALUE, writes it: a value keeps its type, and a new one is a\n"
    "number when VALUE is decimal digits, a text otherwise. Names match without regard\n"
    "to letter case. --delete removes the value, so the program takes its default.\n"
    "A VALUE that starts with '-' goes after '--'.\n"
    "\n"
    "Settings without a dialog in the window, always written as it reads them:\n"
    "  \"Max Routers\"     how many routers \"Install every Ready router\" installs at\n"
    "                    once, a number from 1 (default 256)\n"
    "  \"Install Record\"  the window's install record file (default\n"
    "                    $XDG_DATA_HOME/vantrell/installs.jsonl), a text even in\n"
    "                    digits; an empty text for none\n"
    "\n"
    "Change them while the window is closed: it reads them when it starts.\n"
    "Addresses (\"PXE Client Address\", \"Previous Address\") are numbers in network byte\n"
    "order, as the window stores them.\n",
    run,
});

}  // namespace
}  // namespace vantrell::cli
