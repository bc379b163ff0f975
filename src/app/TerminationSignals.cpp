/*
 * Carries signals out of the handler's restricted context through a non-blocking pipe whose ends
 * are global, since a handler receives no object pointer. The notifier then calls the owner's
 * function from the event loop, where ordinary code may run.
 */
#include "app/TerminationSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>

namespace vantrell {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT};

int g_pipe[2] = {-1, -1};

void onSignal(int signal) {
    // The interrupted code may be about to read errno, which write() can change.
    int saved = errno;
    auto number = static_cast<unsigned char>(signal);
    // A full pipe already holds a signal that will be handled.
    [[maybe_unused]] ssize_t written = write(g_pipe[1], &number, 1);
    errno = saved;
}

}  // namespace

TerminationSignals::TerminationSignals(std::function<void(int)> handler)
    : m_onSignal(std::move(handler)) {
    if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        // Without a pipe no handler is installed, so the signals keep the action they had.
        return;
    }
    m_notifier = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &TerminationSignals::readSignals);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kSignals) {
        sigaction(signal, &action, nullptr);
    }
}

TerminationSignals::~TerminationSignals() {
    // The handlers go before the pipe closes, so no late signal writes to a closed descriptor.
    for (int signal : kSignals) {
        ::signal(signal, SIG_DFL);
    }
    m_notifier.reset();
    for (int& fd : g_pipe) {
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    }
}

void TerminationSignals::readSignals() {
    unsigned char numbers[16];
    // Up to 16 signals per call; the notifier fires again for the rest. A failed read gives -1 and
    // skips the loop.
    ssize_t n = read(g_pipe[0], numbers, sizeof numbers);
    for (ssize_t i = 0; i < n; ++i) {
        m_onSignal(numbers[i]);
    }
}

}  // namespace vantrell
