#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace vantrell {

// Passed as milliseconds, waits without limit.
inline constexpr uint32_t kInfinite = 0xFFFFFFFF;

// Every lock in the system is taken with this limit; missing it is fatal.
inline constexpr uint32_t kLockTimeoutMs = 10000;

// Something waitObject can wait on.
class Waitable {
public:
    virtual ~Waitable() = default;
    // True when the object became signalled within ms (kInfinite: no limit; 0: just test).
    virtual bool waitSignalled(uint32_t ms) = 0;
};

// True when the object became signalled, false when the time ran out. For a mutex, becoming
// signalled means the caller now owns it.
bool waitObject(Waitable& object, uint32_t ms);

// A recursive mutex with a timed lock: the owner may lock it again, as the services rely on.
class Mutex : public Waitable {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // Waits up to ms; when the time runs out the program ends with "Mutex wait timeouted".
    void lock(uint32_t ms = kLockTimeoutMs);
    // Releasing a mutex the calling thread does not hold ends the program ("Mutex
    // ReleaseMutex"): an unbalanced unlock would otherwise go unnoticed.
    void unlock();
    bool waitSignalled(uint32_t ms) override;

private:
    std::recursive_timed_mutex m_mutex;
    std::atomic<std::thread::id> m_owner{};
    uint32_t m_depth = 0;  // touched only by the owner
};

// Holds a Mutex from construction to destruction, taken with the 10-second limit.
class ScopedLock {
public:
    explicit ScopedLock(Mutex& mutex) : m_mutex(mutex) { m_mutex.lock(kLockTimeoutMs); }
    ~ScopedLock() { m_mutex.unlock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    Mutex& m_mutex;
};

// A manual-reset event: stays signalled until reset and releases every waiter. Created not
// signalled.
class Event : public Waitable {
public:
    Event() = default;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void set();
    void reset();
    bool isSet();
    bool waitSignalled(uint32_t ms) override;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_signalled = false;
};

}  // namespace vantrell
