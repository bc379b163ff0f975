#pragma once

#include <QImage>
#include <QPoint>
#include <QString>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "WindowWait.h"

class QTreeWidget;
class QLineEdit;

namespace vantrell::test {

// The operator's hands on the test display (Xvfb with a window manager): pointer and keys sent
// through xdotool, while this program's window goes on handling its events.

// Runs xdotool with args; its exit status. The window's events run meanwhile.
int xdo(const std::vector<std::string>& args);
// Moves the pointer to a point of the screen and clicks the left button there.
void clickAt(QPoint global);
// Moves the pointer to a point of the screen.
void moveTo(QPoint global);
// Presses the left button at from, moves to to and lets go there.
void drag(QPoint from, QPoint to);
// Rests the pointer at a point until a tooltip shows; its text, or nothing when none shows
// within 2.5 s.
QString tooltipAt(QPoint global);
// Waits, at most 10 s, until window can take a click: shown on the screen, where the window
// manager put it for 200 ms, and, for a modal dialog, given the keyboard. False when not.
bool waitForInput(const QWidget* window);
// Clicks the middle of a widget, or of a row of a list, once its window can take the click;
// false when it never could (the click goes all the same).
bool click(const QWidget* widget);
bool clickRow(const QTreeWidget* list, int row);
// Clicks a field until it has the focus and its window the keyboard (again only when it has
// not: a click more in a field is harmless); false when it never got them.
bool focusField(QWidget* field);
// Focuses a text field (or a spin box's), selects what it shows and types text over it; true
// once the field shows text.
bool typeInto(QWidget* field, const std::string& text);
// Types text into whatever has the focus.
void typeText(const std::string& text);
// Presses keys by their xdotool names ("space", "Tab", "ctrl+a").
void pressKeys(const std::string& keys);
// Whether window is active and the display sends it the keys.
bool hasKeyboard(const QWidget* window);
// Waits, at most 5 s, until the window manager has given window the keyboard, then presses keys
// there; false when the window never became active.
bool pressKeysIn(QWidget* window, const std::string& keys);

// Runs the window's events for ms: for input that has no visible end to wait for.
void runEvents(int ms);

// Saves the whole screen, window manager frames included, as a PNG file.
bool saveScreen(const std::string& path);
// What the screen shows of a window with its frame: the picture of it as the desktop shows it.
QImage windowPicture(const QWidget* window);
// Saves a picture as name in the build directory, and in the directory VANTRELL_PICTURES
// names when it is set (how docs/ gets it); false when a save fails.
bool savePicture(const QImage& picture, const std::string& name);

}  // namespace vantrell::test
