#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantrell::cli {

// Walks a command's arguments word by word. A word "--name=value" is the option "--name" with
// the value attached; any other word is its own option name (or a positional word).
class ArgumentReader {
public:
    explicit ArgumentReader(const std::vector<std::string>& args) : m_args(args) {}

    // Moves to the next word; false past the last one.
    bool next();

    // The current word as given, and its option name (the word up to "=" of "--name=value").
    const std::string& word() const { return m_args[m_wordIndex]; }
    const std::string& option() const { return m_option; }
    // True when the word carried "=value": such a word is no flag.
    bool hasAttachedValue() const { return m_attached.has_value(); }

    // The option's value: the attached one, else the next word (which is then used up), else
    // nothing at the end of the arguments.
    std::optional<std::string> value();

    // The words after the current one, all used up (what follows "--").
    std::vector<std::string> rest();

private:
    const std::vector<std::string>& m_args;
    size_t m_index = 0;      // the last word used
    size_t m_wordIndex = 0;  // the current option's own word
    bool m_started = false;
    std::string m_option;
    std::optional<std::string> m_attached;
};

// A number written in decimal digits only (no sign, no blanks) that is at most limit.
std::optional<uint64_t> parseDecimal(const std::string& text, uint64_t limit);

}  // namespace vantrell::cli
