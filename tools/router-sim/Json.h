/*
 * Builds JSON text in one string through chained calls. m_first holds one flag per open bracket,
 * true until that bracket has its first entry, and element() reads it to place commas. In an
 * object, call field() and then a value; in an array, call element() before each value.
 */
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace routersim {

// A small JSON writer for the summary. Bytes outside printable ASCII are escaped as \u00XX, so
// any payload prints as valid JSON (bytes above 0x7F read as Latin-1).
class Json {
public:
    Json& begin(char bracket) {
        m_text += bracket;
        m_first.push_back(true);
        return *this;
    }
    // Needs an open begin(), since pop_back on an empty vector is undefined; that the brackets
    // pair up is left to the caller.
    Json& end(char bracket) {
        m_first.pop_back();
        m_text += bracket;
        return *this;
    }
    Json& field(std::string_view name) {
        element();
        string(name);
        m_text += ':';
        return *this;
    }
    Json& element() {
        if (!m_first.empty()) {
            // In {"a":1,"b":2} the first field finds true and adds nothing; the second finds false
            // and adds the comma.
            if (!m_first.back()) {
                m_text += ',';
            }
            m_first.back() = false;
        }
        return *this;
    }
    Json& string(std::string_view value) {
        m_text += '"';
        for (char c : value) {
            unsigned char u = static_cast<unsigned char>(c);
            if (c == '"' || c == '\\') {
                m_text += '\\';
                m_text += c;
            } else if (c == '\n') {
                m_text += "\\n";
            } else if (u < 0x20 || u >= 0x7f) {
                char escaped[8];
                // Six characters and the terminator fit in the 8 bytes. u is unsigned, so 0xE9
                // gives 00e9 without sign extension.
                std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
                m_text += escaped;
            } else {
                m_text += c;
            }
        }
        m_text += '"';
        return *this;
    }
    Json& number(int64_t value) {
        m_text += std::to_string(value);
        return *this;
    }
    Json& boolean(bool value) {
        m_text += value ? "true" : "false";
        return *this;
    }
    // Goes in unescaped, so it must already be valid JSON.
    Json& raw(std::string_view json) {
        m_text += json;
        return *this;
    }
    const std::string& text() const { return m_text; }

private:
    std::string m_text;
    std::vector<bool> m_first;
};

}  // namespace routersim
