#include "runtime/Sync.h"

#include <chrono>

#include "runtime/Fatal.h"

namespace vantrell {

bool waitObject(Waitable& object, uint32_t ms) { return object.waitSignalled(ms); }

bool Mutex::waitSignalled(uint32_t ms) {
    if (ms == kInfinite) {
        m_mutex.lock();
        return true;
    }
    return m_mutex.try_lock_for(std::chrono::milliseconds(ms));
}

void Mutex::lock(uint32_t ms) {
    if (!waitObject(*this, ms)) {
        fatalError("Mutex wait timeouted", ETIMEDOUT);
    }
}

void Mutex::unlock() { m_mutex.unlock(); }

void Event::set() {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_signalled = true;
    }
    m_changed.notify_all();
}

void Event::reset() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_signalled = false;
}

bool Event::isSet() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_signalled;
}

bool Event::waitSignalled(uint32_t ms) {
    std::unique_lock<std::mutex> guard(m_mutex);
    if (ms == kInfinite) {
        m_changed.wait(guard, [this] { return m_signalled; });
        return true;
    }
    return m_changed.wait_for(guard, std::chrono::milliseconds(ms), [this] { return m_signalled; });
}

}  // namespace vantrell
