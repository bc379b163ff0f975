/*
 * Steps through a command's words and parses decimal numbers. The caller loops on next(), and
 * value() or rest() may use up further words by moving the same index, so the following next()
 * carries on after them.
 */
#include "cli/ArgumentReader.h"

#include <cerrno>
#include <cstdlib>

namespace vantrell::cli {

bool ArgumentReader::next() {
    if (m_started) {
        ++m_index;
    }
    m_started = true;
    m_attached.reset();
    if (m_index >= m_args.size()) {
        m_index = m_args.size();
        m_option.clear();
        return false;
    }
    m_wordIndex = m_index;
    m_option = m_args[m_index];
    size_t equals = m_option.find('=');
    // The split is at the first "=", so "--script=a=b" gives "a=b", and "--script=" gives an empty
    // value rather than none.
    if (m_option.rfind("--", 0) == 0 && equals != std::string::npos) {
        m_attached = m_option.substr(equals + 1);
        m_option.resize(equals);
    }
    return true;
}

std::optional<std::string> ArgumentReader::value() {
    // The word taken is kept, so a second call returns it again.
    if (!m_attached && m_index + 1 < m_args.size()) {
        m_attached = m_args[++m_index];
    }
    return m_attached;
}

std::vector<std::string> ArgumentReader::rest() {
    std::vector<std::string> words;
    if (m_index + 1 < m_args.size()) {
        words.assign(m_args.begin() + static_cast<long>(m_index) + 1, m_args.end());
    }
    m_index = m_args.size();
    return words;
}

std::optional<uint64_t> parseDecimal(const std::string& text, uint64_t limit) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    // Overflow shows only in errno, which strtoull never clears itself.
    errno = 0;
    unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    if (errno != 0 || value > limit) {
        return std::nullopt;
    }
    return value;
}

}  // namespace vantrell::cli
