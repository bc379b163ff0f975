#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;

namespace vantrell {

// The first copy's channel for the copies started after it: a local stream socket beside the
// single-instance lock, which only the lock's holder listens on. A later copy asks the first to
// bring its window to the front before it gives way.
class InstanceChannel : public QObject {
public:
    // Listens at path, replacing a socket left by a copy that has ended (the caller holds the
    // single-instance lock). onRaise runs on the user-interface thread for each request.
    InstanceChannel(const std::string& path, std::function<void()> onRaise);
    ~InstanceChannel() override;
    InstanceChannel(const InstanceChannel&) = delete;
    InstanceChannel& operator=(const InstanceChannel&) = delete;

    bool listening() const { return m_fd >= 0; }

    // From a later copy: asks the copy listening at path to raise its window. True when it has
    // done so within limitMs.
    static bool askToRaise(const std::string& path, int limitMs);

private:
    void answer();

    std::string m_path;
    std::function<void()> m_onRaise;
    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

// The channel beside singleInstanceLockPath(): the same name ending in ".sock".
std::string singleInstanceChannelPath();

}  // namespace vantrell
