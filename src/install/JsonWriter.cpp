#include "install/JsonWriter.h"

#include <cstdio>

namespace vantrell {
namespace {

// The length of the valid UTF-8 sequence at text[i], or 0 when there is none (a stray
// continuation byte, a cut sequence, an overlong form, a surrogate or a code point past U+10FFFF).
size_t utf8Length(std::string_view text, size_t i) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
    unsigned char lead = byte(0);
    size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                    : lead >= 0xE0 && lead <= 0xEF ? 3
                    : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                   : 0;
    if (length == 0 || i + length > text.size()) {
        return 0;
    }
    for (size_t k = 1; k < length; ++k) {
        if ((byte(k) & 0xC0) != 0x80) {
            return 0;
        }
    }
    unsigned char second = byte(1);
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second >= 0xA0) ||
        (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second >= 0x90)) {
        return 0;
    }
    return length;
}

}  // namespace

void JsonWriter::separate() {
    if (m_afterKey) {
        m_afterKey = false;
    } else if (m_needComma) {
        m_out += ',';
    }
}

void JsonWriter::beginObject() {
    separate();
    m_out += '{';
    m_needComma = false;
}

void JsonWriter::endObject() {
    m_out += '}';
    m_needComma = true;
}

void JsonWriter::beginArray() {
    separate();
    m_out += '[';
    m_needComma = false;
}

void JsonWriter::endArray() {
    m_out += ']';
    m_needComma = true;
}

void JsonWriter::key(std::string_view name) {
    separate();
    string(name);
    m_out += ':';
    m_afterKey = true;
}

void JsonWriter::value(std::string_view text) {
    separate();
    string(text);
    m_needComma = true;
}

void JsonWriter::value(uint64_t number) {
    separate();
    m_out += std::to_string(number);
    m_needComma = true;
}

void JsonWriter::value(int64_t number) {
    separate();
    m_out += std::to_string(number);
    m_needComma = true;
}

void JsonWriter::seconds(uint64_t millis) {
    separate();
    char text[32];
    std::snprintf(text, sizeof text, "%llu.%03u", static_cast<unsigned long long>(millis / 1000),
                  static_cast<unsigned>(millis % 1000));
    m_out += text;
    m_needComma = true;
}

void JsonWriter::null() {
    separate();
    m_out += "null";
    m_needComma = true;
}

void JsonWriter::string(std::string_view text) {
    m_out += '"';
    for (size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            size_t length = utf8Length(text, i);
            if (length == 0) {
                m_out += "\xEF\xBF\xBD";
                ++i;
            } else {
                m_out.append(text.substr(i, length));
                i += length;
            }
            continue;
        }
        switch (c) {
            case '"':
                m_out += "\\\"";
                break;
            case '\\':
                m_out += "\\\\";
                break;
            case '\n':
                m_out += "\\n";
                break;
            case '\r':
                m_out += "\\r";
                break;
            case '\t':
                m_out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    m_out += escaped;
                } else {
                    m_out += static_cast<char>(c);
                }
        }
        ++i;
    }
    m_out += '"';
}

}  // namespace vantrell
