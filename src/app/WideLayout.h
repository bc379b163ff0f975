#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>
#include <vector>

#include "app/DialogUnits.h"
#include "app/MainControls.h"

namespace vantrell {

// How the main window's controls follow a window made wider or taller than its template.
// Wider: the target list, its status line and progress bar, its group box and the "From:"
// field grow by the extra width; the controls right of the list, the Install and Cancel
// buttons and the buttons right of the "From:" field move right by it; the rest stay.
// Taller: the two lists share the extra height, the target list first (routersShare); the
// controls under the target list and the whole lower half move down by the target list's
// share, while the choices right of the list stay. At the template's size every control is at
// its template place. The "Packages" box, the package list and the status bar are placed by
// the window itself.
class WideLayout {
public:
    // Takes every direct child of window at its present (template) place.
    WideLayout(QWidget* window, const MainControls& c, const DialogUnits& units);

    // Places the controls for a window extraWidth pixels wider than the template, whose target
    // list takes routersHeight pixels more than its template height.
    void apply(int extraWidth, int routersHeight) const;

    // The target list's part of extraHeight more pixels than the template's height: half,
    // rounded up, until the list shows twenty rows; the package list takes the rest.
    int routersShare(int extraHeight) const;

private:
    enum class Follow { Grow, Move, Stay };
    struct Placed {
        QPointer<QWidget> widget;
        QRect place;
        Follow across;
        Follow down;
    };
    std::vector<Placed> m_placed;
    QPointer<QWidget> m_targetList;
    int m_targetListHeight = 0;
};

}  // namespace vantrell
