#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTreeWidget>
#include <QWidget>

#include "app/DialogUnits.h"

namespace vantrell {

// The controls of the main window template, created at their template places. Every control is
// a direct child of the window, as in the template, and is named by its id (ControlIds.h).
struct MainControls {
    QGroupBox* targetsGroup = nullptr;
    QTreeWidget* targetList = nullptr;
    QLabel* statusLabel = nullptr;
    QProgressBar* progress = nullptr;
    QPushButton* netBoot = nullptr;
    QPushButton* install = nullptr;
    QPushButton* cancel = nullptr;
    QPushButton* help = nullptr;
    QPushButton* log = nullptr;
    QCheckBox* keepConfig = nullptr;
    QLineEdit* address = nullptr;
    QLineEdit* prefix = nullptr;
    QLineEdit* gateway = nullptr;
    QComboBox* baud = nullptr;
    QCheckBox* keepBranding = nullptr;
    QCheckBox* applyDefault = nullptr;
    QCheckBox* useScript = nullptr;
    QLineEdit* scriptPath = nullptr;
    QPushButton* scriptPicker = nullptr;
    QGroupBox* packagesGroup = nullptr;
    QComboBox* sets = nullptr;
    QPushButton* saveSet = nullptr;
    QPushButton* deleteSet = nullptr;
    QLineEdit* directory = nullptr;
    QPushButton* browse = nullptr;
    QPushButton* selectAll = nullptr;
    QPushButton* selectNone = nullptr;
    QTreeWidget* packageList = nullptr;
    QStatusBar* statusBar = nullptr;
    QLabel* statusText = nullptr;     // the status bar's text part
    QLabel* installDetail = nullptr;  // beside it: the selected install's file, speed, time left

    // Creates every control on window, placed with units; the window gets the template's client
    // size.
    static MainControls create(QWidget* window, const DialogUnits& units);
};

// The template's client size in dialog units.
inline constexpr int kMainTemplateWidth = 406;
inline constexpr int kMainTemplateHeight = 252;
// The room the layout leaves for the status bar, in pixels.
inline constexpr int kStatusBarRoom = 20;

// The eleven entries of the baud box, in order.
const QStringList& baudEntries();

// The first entry that begins with text, letter case ignored; -1 for an empty text or none.
int findEntryWithPrefix(const QComboBox* box, const QString& text);

// Adds an entry to a sorted box at its place (case-insensitive order) and returns its index.
int addSortedEntry(QComboBox* box, const QString& text);

}  // namespace vantrell
