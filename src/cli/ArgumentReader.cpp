#include "cli/ArgumentReader.h"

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
    if (m_option.rfind("--", 0) == 0 && equals != std::string::npos) {
        m_attached = m_option.substr(equals + 1);
        m_option.resize(equals);
    }
    return true;
}

std::optional<std::string> ArgumentReader::value() {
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

}  // namespace vantrell::cli
