/*
 * Puts a recursive mutex and a manual-reset event behind one timed wait, so waitObject reaches
 * either through the virtual waitSignalled. Waiting on a mutex acquires it, so a true result must
 * be paired with unlock, while waiting on an event leaves its state alone. A timed-out lock is
 * fatal; a timed-out wait just returns false.
 */
#include "runtime/Sync.h"

#include <cerrno>
#include <chrono>

#include "runtime/Fatal.h"

namespace vantrell {

bool waitObject(Waitable& object, uint32_t ms) {
    return object.waitSignalled(ms);
}

bool Mutex::waitSignalled(uint32_t ms) {
    if (ms == kInfinite) {
        m_mutex.lock();
    } else if (!m_mutex.try_lock_for(std::chrono::milliseconds(ms))) {
        return false;
    }
    m_owner = std::this_thread::get_id();
    ++m_depth;
    return true;
}

void Mutex::lock(uint32_t ms) {
    if (!waitObject(*this, ms)) {
        fatalError("Mutex wait timeouted", ETIMEDOUT);
    }
}

void Mutex::unlock() {
    if (m_owner.load() != std::this_thread::get_id()) {
        fatalError("Mutex ReleaseMutex", EPERM);
    }
    // The owner is cleared only at the outermost unlock and before the release, because the next
    // holder writes its own id once m_mutex is free.
    if (--m_depth == 0) {
        m_owner = std::thread::id();
    }
    m_mutex.unlock();
}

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
    if (ms == 0 || m_signalled) {
        // A test without waiting must not go through a timed wait: the service loops poll often.
        return m_signalled;
    }
    if (ms == kInfinite) {
        m_changed.wait(guard, [this] { return m_signalled; });
        return true;
    }
    return m_changed.wait_for(guard, std::chrono::milliseconds(ms), [this] { return m_signalled; });
}

}  // namespace vantrell
