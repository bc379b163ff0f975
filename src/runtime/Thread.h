#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "runtime/Sync.h"

namespace vantrell {

// A named thread with a start and a bounded stop. A thread that outlives its stop time-out is
// left running detached (no platform can end a thread safely); its log lines stay.
class Thread : public Waitable {
public:
    explicit Thread(std::string name, bool inheritable = false);
    ~Thread() override;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Fatal "thread already started" when started.
    void start();
    // Fatal "stopping stopped thread" when not started. Signals the body's stop event and waits
    // up to the stop time-out; logs "ignoring 'terminate': <name>" when the thread goes on.
    void stop();
    bool isFinished() const;
    bool isStarted() const { return m_started; }

    void setStopTimeout(int32_t ms) { m_stopTimeout = ms; }
    int32_t stopTimeout() const { return m_stopTimeout; }
    const std::string& name() const { return m_name; }
    uint32_t id() const;

    // Signalled once the thread has ended.
    bool waitSignalled(uint32_t ms) override;

protected:
    virtual void run() = 0;

    // Called on the new thread once run() no longer touches this object, only state that it
    // owns itself; from then on the object may be destroyed while the thread goes on. run()
    // returning counts as well.
    void releaseObject();

    // Asks the running body, if any, to stop. BodyThread signals its body's stop event.
    virtual void signalStop() {}

    // Called by start on a thread object that ran before, so its second life starts from fresh
    // state rather than the first life's stop request and body.
    virtual void beforeRestart() {}

    // Derived destructors call this first, while their part of the object still exists.
    void destroy();

private:
    struct Shared;
    static void procedure(std::shared_ptr<Shared> shared, Thread* self);

    std::string m_name;
    bool m_inheritable;
    bool m_started = false;
    bool m_created = false;
    bool m_destroyed = false;
    int32_t m_stopTimeout = 5000;
    std::shared_ptr<Shared> m_shared;
};

// The abstract base of every hosted body. run() returns once stopEvent() is signalled.
class ThreadBody {
public:
    virtual ~ThreadBody() = default;
    virtual void run() = 0;
    Event& stopEvent() { return m_stopEvent; }

private:
    Event m_stopEvent;
};

namespace detail {
// The state a body thread shares with its hosted thread; it outlives the BodyThread object when
// the thread does.
struct BodyState {
    std::atomic<ThreadBody*> body{nullptr};
    // A stop asked for before the body existed reaches it as soon as it is made.
    std::atomic<bool> stopRequested{false};
    Event bodyReady;
    Mutex bodyLock;
};
[[noreturn]] void reportNoBody();
void runHostedBody(const std::shared_ptr<BodyState>& state, std::unique_ptr<ThreadBody> body);
}  // namespace detail

// A Thread that makes one Body from its constructor arguments on its own thread, runs it and
// deletes it there.
template <class Body, class... Args>
class BodyThread : public Thread {
public:
    explicit BodyThread(std::string name, Args... args)
        : Thread(std::move(name)),
          m_state(std::make_shared<detail::BodyState>()),
          m_args(std::make_shared<std::tuple<Args...>>(std::move(args)...)) {}
    ~BodyThread() override { destroy(); }

    // Waits up to ms for the body; fatal "no code!!!" when there is none by then.
    Body* body(uint32_t ms) {
        m_state->bodyReady.waitSignalled(ms);
        ThreadBody* current = m_state->body.load();
        if (current == nullptr) {
            detail::reportNoBody();
        }
        return static_cast<Body*>(current);
    }

protected:
    void run() override {
        std::shared_ptr<detail::BodyState> state = m_state;
        std::shared_ptr<std::tuple<Args...>> args = m_args;
        releaseObject();
        std::unique_ptr<ThreadBody> body = std::apply(
            [](auto&... a) { return std::unique_ptr<ThreadBody>(new Body(a...)); }, *args);
        detail::runHostedBody(state, std::move(body));
    }

    void beforeRestart() override { m_state = std::make_shared<detail::BodyState>(); }

    void signalStop() override {
        ScopedLock lock(m_state->bodyLock);
        m_state->stopRequested = true;
        if (ThreadBody* current = m_state->body.load()) {
            current->stopEvent().set();
        }
    }

private:
    std::shared_ptr<detail::BodyState> m_state;
    std::shared_ptr<std::tuple<Args...>> m_args;
};

}  // namespace vantrell
