/*
 * Runs the error box on the application object's thread, either directly or through a queued call
 * that the failing worker waits for. The two threads meet in a Handover, whose flags are guarded
 * by its mutex. Without an application object, the text goes to standard error.
 */
#include "app/FatalReporter.h"

#include <QCoreApplication>
#include <QThread>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>

#include "app/MessageBoxes.h"
#include "runtime/Fatal.h"

namespace vantrell {
namespace {

constexpr auto kPickUpLimit = std::chrono::seconds(5);

struct Handover {
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    bool done = false;
};

}  // namespace

void showFatalOnGuiThread(const std::string& text) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        fprintf(stderr, "Error: %s\n", text.c_str());
        return;
    }
    QString message = QString::fromStdString(text);
    // Waiting for a queued call here would block the very thread that has to run it.
    if (QThread::currentThread() == app->thread()) {
        showFatalBox(nullptr, message);
        return;
    }
    // Shared ownership, because a worker that gives up after the limit returns while the queued
    // call may still run later and set the flags.
    auto handover = std::make_shared<Handover>();
    QMetaObject::invokeMethod(
        app,
        [handover, message] {
            {
                std::lock_guard<std::mutex> guard(handover->mutex);
                handover->started = true;
            }
            handover->changed.notify_all();
            showFatalBox(nullptr, message);
            {
                std::lock_guard<std::mutex> guard(handover->mutex);
                handover->done = true;
            }
            handover->changed.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock<std::mutex> lock(handover->mutex);
    if (!handover->changed.wait_for(lock, kPickUpLimit, [&] { return handover->started; })) {
        return;
    }
    // Once the box is being shown there is no limit. The predicate also covers a box closed before
    // this wait begins.
    handover->changed.wait(lock, [&] { return handover->done; });
}

void installGuiFatalReporter() {
    setFatalReporter(showFatalOnGuiThread);
}

}  // namespace vantrell
