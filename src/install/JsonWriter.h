#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vantrell {

// Appends JSON text to a string as it goes, without building a tree first: the installers
// publish their status every fraction of a second, and this costs them no allocation beyond
// the text. Strings are escaped; bytes that are no UTF-8 (labels come from the network) become
// U+FFFD.
//
//   JsonWriter w(text);
//   w.beginObject(); w.key("mac"); w.value(mac); w.endObject();
class JsonWriter {
public:
    explicit JsonWriter(std::string& out) : m_out(out) {}

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    void key(std::string_view name);
    void value(std::string_view text);
    void value(const char* text) { value(std::string_view(text)); }
    void value(uint64_t number);
    void value(int64_t number);
    void value(uint32_t number) { value(static_cast<uint64_t>(number)); }
    void value(int number) { value(static_cast<int64_t>(number)); }
    // Milliseconds written as seconds with three decimals.
    void seconds(uint64_t millis);
    void null();

private:
    void separate();
    void string(std::string_view text);

    std::string& m_out;
    bool m_needComma = false;
    bool m_afterKey = false;
};

}  // namespace vantrell
