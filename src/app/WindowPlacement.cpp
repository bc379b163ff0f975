#include "app/WindowPlacement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

#include "runtime/Registry.h"
#include "runtime/Settings.h"

namespace vantrell {
namespace {

// A window manager frames a window within a few event rounds; one that has not framed it by
// then may still do so, and the frame is taken into account when it comes.
constexpr int kFrameWaitMillis = 3000;

}  // namespace

WindowPlacement::WindowPlacement(QWidget& window, int minimumHeight)
    : m_window(window), m_minimumHeight(minimumHeight) {
    m_frameWait.setSingleShot(true);
    m_frameWait.setInterval(kFrameWaitMillis);
    m_writeDelay.setSingleShot(true);
    m_writeDelay.setInterval(kWriteDelayMillis);
    connect(&m_writeDelay, &QTimer::timeout, this, &WindowPlacement::writeToStore);
    m_window.installEventFilter(this);
}

void WindowPlacement::show(const QRect& outer) {
    m_restored = outer;
    m_frameSeen = false;
    m_window.move(outer.topLeft());
    m_window.resize(m_window.width(), std::max(outer.height(), m_minimumHeight));
    m_shownHeight = m_window.height();
    m_frameWait.start();
    m_window.show();
    checkFrame();
}

void WindowPlacement::checkFrame() {
    int frameShare = m_window.frameGeometry().height() - m_window.height();
    if (m_frameSeen || frameShare <= 0) {
        return;
    }
    m_frameSeen = true;
    m_frameWait.stop();
    // A height the operator gave the window meanwhile is the operator's.
    if (m_window.height() == m_shownHeight) {
        m_window.resize(m_window.width(),
                        std::max(m_restored.height() - frameShare, m_minimumHeight));
    }
}

bool WindowPlacement::eventFilter(QObject* watched, QEvent* event) {
    if (watched != &m_window) {
        return false;
    }
    QEvent::Type type = event->type();
    bool moved = type == QEvent::Move || type == QEvent::Resize;
    if (!m_frameSeen && (moved || type == QEvent::Show || type == QEvent::WindowActivate)) {
        checkFrame();
    }
    // A move goes on as long as the events come: the place is written once they stop. While
    // the frame is awaited the place restored is the window's, and there is nothing to write.
    if (moved && (m_frameSeen || !m_frameWait.isActive())) {
        m_writeDelay.start();
    }
    return false;
}

void WindowPlacement::writeToStore() const {
    Registry key;
    key.open(RootKey::CurrentUser, kSettingsKeyPath);
    write(key);
    key.close();
}

QRect WindowPlacement::outerRect() const {
    return m_frameSeen || !m_frameWait.isActive() ? m_window.frameGeometry() : m_restored;
}

QSize WindowPlacement::screenSize() const {
    QScreen* shownOn = m_window.screen() ? m_window.screen() : QGuiApplication::primaryScreen();
    return shownOn ? shownOn->geometry().size() : QSize(0, 0);
}

QRect WindowPlacement::availableArea() const {
    QScreen* shownOn = m_window.screen() ? m_window.screen() : QGuiApplication::primaryScreen();
    return shownOn ? shownOn->availableGeometry() : QRect();
}

void WindowPlacement::write(Registry& key) const {
    if (!m_window.isMinimized()) {
        QRect outer = outerRect();
        key.setNumber(setting::kRectX.name, static_cast<uint32_t>(outer.left()));
        key.setNumber(setting::kRectY.name, static_cast<uint32_t>(outer.top()));
        key.setNumber(setting::kRectH.name, static_cast<uint32_t>(outer.height()));
        // The window's own width: it does not depend on the frame.
        key.setNumber(setting::kRectW.name, static_cast<uint32_t>(m_window.width()));
    }
    QSize screen = screenSize();
    key.setNumber(setting::kScreenX.name, static_cast<uint32_t>(screen.width()));
    key.setNumber(setting::kScreenY.name, static_cast<uint32_t>(screen.height()));
}

}  // namespace vantrell
