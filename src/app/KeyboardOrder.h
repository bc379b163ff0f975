#pragma once

#include <QWidget>

#include "app/MainControls.h"
#include "app/UnattendedInstaller.h"

namespace vantrell {

// The main window under the keyboard alone: Tab goes through the controls as they are laid out
// (the target list, the address fields, the options, the packages, then Install, Cancel, "Net
// booting", "Help" and "Log"), and Return presses the button that has the focus, as Space does.
void setUpKeyboard(QWidget* window, const MainControls& c, const UnattendedBoxes& boxes);

}  // namespace vantrell
