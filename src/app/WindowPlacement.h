#pragma once

#include <QObject>
#include <QRect>
#include <QSize>
#include <QTimer>

class QWidget;

namespace vantrell {

class Registry;

// The main window's place on the screen and its entries in the settings store. The stored
// position ("Rect X", "Rect Y") and height ("Rect H") are those of the window with the frame the
// window manager draws around it. The window's own height is the stored one less the frame's
// share, which is known only once the window manager has framed the window; until then the place
// restored stands for the window's. Without a window manager there is no frame, and the two
// heights are one. A move or resize is written 500 ms after it ends.
class WindowPlacement : public QObject {
public:
    static constexpr int kWriteDelayMillis = 500;

    WindowPlacement(QWidget& window, int minimumHeight);

    // Puts the window, frame included, at outer and shows it.
    void show(const QRect& outer);
    // The window's place with its frame.
    QRect outerRect() const;
    // The size of the screen the window is on.
    QSize screenSize() const;
    // The part of that screen windows may take (without panels), in screen coordinates;
    // empty without a screen.
    QRect availableArea() const;
    // Writes "Rect X", "Rect Y", "Rect H" and "Rect W" (the window's own width) unless the
    // window is minimised, then "Screen X"
    // and "Screen Y", into the open settings key.
    void write(Registry& key) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Gives the window its own height once the frame's share is known.
    void checkFrame();
    void writeToStore() const;

    QWidget& m_window;
    int m_minimumHeight;
    QRect m_restored;
    int m_shownHeight = 0;
    bool m_frameSeen = false;
    QTimer m_frameWait;
    QTimer m_writeDelay;
};

}  // namespace vantrell
