#pragma once

#include <QIcon>
#include <QPixmap>
#include <vector>

namespace vantrell {

// The 16x16 pictures of the two lists and the application icon, drawn by the program itself.
// Each strip is painted on yellow, the strips' transparent colour, which is then masked out.

// Target list: 0 router, 1 router installed, 2 router failed, 3 hard disk, 4 removable media.
std::vector<QPixmap> targetPictures();

// Package list: 0 package, 1 ticked box, 2 empty box, 3 red circle with a cross, 4 ticked box
// with a padlock, 5 empty box with a padlock.
std::vector<QPixmap> packagePictures();

// The window's icon: a router with a down arrow, at several sizes.
QIcon applicationIcon();

}  // namespace vantrell
