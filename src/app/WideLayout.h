#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>
#include <vector>

#include "app/DialogUnits.h"
#include "app/MainControls.h"

namespace vantrell {

// How the main window's upper controls follow a window made wider than its template: the
// target list, its status line and progress bar, its group box and the "From:" field grow by
// the extra width; the controls right of the list, the Install and Cancel buttons and the
// buttons right of the "From:" field move right by it; the rest stay. At the template's width
// every control is at its template place.
class WideLayout {
public:
    // Takes every direct child of window at its present (template) place.
    WideLayout(QWidget* window, const MainControls& c, const DialogUnits& units);

    // Places the controls for a window extra pixels wider than the template.
    void apply(int extra) const;

private:
    enum class Follow { Grow, Move };
    struct Placed {
        QPointer<QWidget> widget;
        QRect place;
        Follow follow;
    };
    std::vector<Placed> m_placed;
};

}  // namespace vantrell
