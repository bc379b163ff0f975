#include "runtime/Thread.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "runtime/Fatal.h"
#include "runtime/Log.h"
#include "runtime/Sha256.h"

namespace vantrell {
namespace {

// The name the system shows for a thread (ps -L, top -H, a debugger): as much of name as its 15
// bytes hold, cut before a character rather than inside one.
std::string systemName(const std::string& name) {
    size_t length = std::min<size_t>(name.size(), 15);
    while (length > 0 && length < name.size() &&
           (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) {
        --length;
    }
    return name.substr(0, length);
}

}  // namespace

struct Thread::Shared {
    std::atomic<uint32_t> id{0};
    std::atomic<bool> finished{false};
    Event ended;     // signalled when the thread procedure has returned
    Event released;  // signalled once the thread no longer touches the Thread object
    Event idKnown;
};

Thread::Thread(std::string name, bool inheritable)
    : m_name(std::move(name)), m_inheritable(inheritable), m_shared(std::make_shared<Shared>()) {}

Thread::~Thread() {
    destroy();
}

uint32_t Thread::id() const {
    return m_shared->id.load();
}

void Thread::procedure(std::shared_ptr<Shared> shared, Thread* self) {
    shared->id = static_cast<uint32_t>(::syscall(SYS_gettid));
    // Read before idKnown: start() waits for it, so the object is still there.
    ::pthread_setname_np(::pthread_self(), systemName(self->m_name).c_str());
    shared->idKnown.set();
    self->run();
    releaseThreadHashState();
    shared->released.set();
    logLine("exit thread: " + std::to_string(shared->id.load()));
    shared->finished = true;
    shared->ended.set();
}

void Thread::start() {
    if (m_started) {
        fatalError("thread already started");
    }
    if (m_created) {
        // A thread object that ran before gets fresh shared state for its second life.
        m_shared = std::make_shared<Shared>();
        beforeRestart();
    }
    try {
        std::thread worker(&Thread::procedure, m_shared, this);
        worker.detach();
    } catch (const std::system_error& error) {
        fatalError("CreateThread", error.code().value());
    }
    m_created = true;
    m_shared->idKnown.waitSignalled(kInfinite);
    logLine("start thread: " + std::to_string(id()) + " name=" + m_name);
    m_started = true;
}

void Thread::stop() {
    if (!m_started) {
        fatalError("stopping stopped thread");
    }
    signalStop();
    if (m_created) {
        uint32_t wait = m_stopTimeout < 0 ? kInfinite : static_cast<uint32_t>(m_stopTimeout);
        if (!m_shared->ended.waitSignalled(wait)) {
            logLine("ignoring 'terminate': " + m_name);
        }
    }
    m_started = false;
}

bool Thread::isFinished() const {
    return !m_created || m_shared->finished.load();
}

bool Thread::waitSignalled(uint32_t ms) {
    return !m_created || m_shared->ended.waitSignalled(ms);
}

void Thread::releaseObject() {
    m_shared->released.set();
}

void Thread::destroy() {
    if (m_destroyed) {
        return;
    }
    m_destroyed = true;
    if (!m_created) {
        return;
    }
    if (m_started) {
        stop();
    }
    if (!isFinished()) {
        logLine("thread still active, terminating");
        // No thread can be ended from outside: it is left running on state it owns. Wait only
        // until it no longer touches this object.
        m_shared->released.waitSignalled(kInfinite);
    }
}

namespace detail {

void reportNoBody() {
    fatalError("no code!!!");
}

void runHostedBody(const std::shared_ptr<BodyState>& state, std::unique_ptr<ThreadBody> body) {
    ThreadBody* current = body.release();
    state->body = current;
    if (state->stopRequested) {
        current->stopEvent().set();
    }
    state->bodyReady.set();
    current->run();
    state->bodyLock.lock(kLockTimeoutMs);
    state->bodyReady.reset();
    state->body = nullptr;
    delete current;
    state->bodyLock.unlock();
}

}  // namespace detail
}  // namespace vantrell
