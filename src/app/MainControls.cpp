/*
 * Builds the main window's widgets once, from positions in dialog units that are turned into
 * pixels, and hands back a struct of plain pointers to them. Small helpers do the repeated work:
 * one creates, names and places a widget, and the others add its text or its list and drop-down
 * behaviour on top. Qt's parent links own the widgets, so the struct may be copied freely but must
 * not be used after the window is gone. The remaining functions supply the speed entries and
 * search or extend a drop-down's entries.
 */
#include "app/MainControls.h"

#include <QHeaderView>
#include <QRegularExpressionValidator>

#include "app/ControlIds.h"
#include "app/ElidedText.h"
#include "app/FitWidthValidator.h"
#include "app/TextFit.h"
#include "targets/Target.h"

namespace vantrell {
namespace {

// Drop-down lists show a field of one line; their template height is that of the open list.
constexpr int kComboFieldHeight = 12;

// made lets a caller pass a widget of a derived class, such as the eliding label, which must
// already have window as its parent; without it a plain Widget is created. The object name comes
// from the id, so a control can be found by name.
template <class Widget>
Widget* place(QWidget* window, const DialogUnits& units, int id, int x, int y, int width,
              int height, Widget* made = nullptr) {
    Widget* widget = made != nullptr ? made : new Widget(window);
    widget->setObjectName(controlName(id));
    widget->setGeometry(units.rect(x, y, width, height));
    return widget;
}

// For fixed captions: they get no object name and create keeps no pointer to them, so the window
// alone holds them.
QLabel* label(QWidget* window, const DialogUnits& units, const char* text, int x, int y, int width,
              int height) {
    auto* widget = new QLabel(QString::fromUtf8(text), window);
    widget->setGeometry(units.rect(x, y, width, height));
    return widget;
}

template <class Widget>
Widget* withText(Widget* widget, const char* text) {
    // The choice must be made at compile time: a group box has setTitle but no setText, and the
    // other widgets used here the reverse, so an ordinary if would not compile.
    if constexpr (std::is_same_v<Widget, QGroupBox>) {
        widget->setTitle(QString::fromUtf8(text));
    } else {
        widget->setText(QString::fromUtf8(text));
    }
    return widget;
}

// The caller still has to set up the columns. With sorting off, rows stay in the order in which
// they are added.
QTreeWidget* reportList(QWidget* window, const DialogUnits& units, int id, int x, int y, int width,
                        int height) {
    auto* list = place<QTreeWidget>(window, units, id, x, y, width, height);
    list->setRootIsDecorated(false);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSortingEnabled(false);
    list->setUniformRowHeights(true);
    list->setItemsExpandable(false);
    // Header clicks do nothing, and the last column keeps its own width instead of filling the
    // list.
    list->header()->setSectionsClickable(false);
    list->header()->setStretchLastSection(false);
    return list;
}

// listHeight affects only the number of rows in the open list. The baud box's 56 gives (56 - 12) /
// 8 + 1 = 6 rows, and the sets box's 63 gives 7, the division dropping the rest. The max keeps at
// least one row for a small height.
QComboBox* dropDown(QWidget* window, const DialogUnits& units, int id, int x, int y, int width,
                    int listHeight) {
    auto* box = place<QComboBox>(window, units, id, x, y, width, kComboFieldHeight);
    box->setEditable(false);
    // Rows of the open list as the template's list height allows, eight units each.
    box->setMaxVisibleItems(std::max(1, (listHeight - kComboFieldHeight) / 8 + 1));
    return box;
}

}  // namespace

// Built on the first call and shared from then on. "don't set" takes index 0, so the speed at
// index i of kConsoleSpeeds is entry i + 1.
const QStringList& baudEntries() {
    static const QStringList entries = [] {
        QStringList list = {"don't set"};
        for (uint32_t speed : kConsoleSpeeds) {
            list.append(QString::number(speed));
        }
        return list;
    }();
    return entries;
}

int findEntryWithPrefix(const QComboBox* box, const QString& text) {
    // Every string starts with the empty one, so without this test an empty text would find entry
    // 0.
    if (text.isEmpty()) {
        return -1;
    }
    for (int i = 0; i < box->count(); ++i) {
        if (box->itemText(i).startsWith(text, Qt::CaseInsensitive)) {
            return i;
        }
    }
    return -1;
}

// The <= puts a new entry behind those equal to it, and duplicates are kept. With "alpha" and
// "Gamma" in the box, "beta" goes to index 1, and so does "ALPHA". The scan relies on the box
// being in order already.
int addSortedEntry(QComboBox* box, const QString& text) {
    int index = 0;
    while (index < box->count() &&
           QString::compare(box->itemText(index), text, Qt::CaseInsensitive) <= 0) {
        ++index;
    }
    // Inserting must not move the current entry to the new one.
    QSignalBlocker blocker(box);
    // An entry put in before the current one shifts the current index; while signals are blocked,
    // no handler takes that for a change of choice.
    box->insertItem(index, text);
    return index;
}

MainControls MainControls::create(QWidget* window, const DialogUnits& u) {
    MainControls c;
    window->resize(u.x(kMainTemplateWidth), u.y(kMainTemplateHeight));

    c.targetsGroup =
        withText(place<QGroupBox>(window, u, kTargetsGroupId, 2, 0, 401, 116), "Routers/Drives");
    c.targetList = reportList(window, u, kTargetListId, 7, 10, 205, 67);
    // The status line keeps both ends of a long text, such as a package path.
    c.statusLabel = withText(place<QLabel>(window, u, kStatusLabelId, 8, 77, 178, 8,
                                           new ElidingLabel(window, Qt::ElideMiddle)),
                             "Installing...");
    c.progress = place<QProgressBar>(window, u, kProgressId, 7, 86, 205, 10);
    c.progress->setTextVisible(false);
    c.netBoot = withText(place<QPushButton>(window, u, kNetBootId, 7, 99, 49, 13), "Net booting");
    c.install = withText(place<QPushButton>(window, u, kInstallId, 111, 99, 49, 13), "Install");
    c.cancel = withText(place<QPushButton>(window, u, kCancelId, 163, 99, 49, 13), "Cancel");
    c.help = withText(place<QPushButton>(window, u, kHelpId, 351, 10, 46, 13), "Help");
    // Under "Help", in the room the template leaves above the choices.
    c.log = withText(place<QPushButton>(window, u, kLogId, 351, 25, 46, 13), "Log");
    c.keepConfig = withText(place<QCheckBox>(window, u, kKeepConfigId, 217, 40, 87, 10),
                            "Keep old configuration");
    label(window, u, "IP address:", 217, 55, 36, 8);
    c.address = place<QLineEdit>(window, u, kAddressId, 257, 53, 60, 12);
    FitWidthValidator::install(c.address);
    label(window, u, "/", 320, 55, 8, 8);
    c.prefix = place<QLineEdit>(window, u, kPrefixId, 328, 53, 14, 12);
    // The whole text must match, so only digits can be typed, and an empty field stays allowed.
    // The range of the number is not checked here. The field is the validator's parent and deletes
    // it.
    c.prefix->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), c.prefix));
    label(window, u, "Gateway:", 217, 70, 31, 8);
    c.gateway = place<QLineEdit>(window, u, kGatewayId, 257, 68, 60, 12);
    FitWidthValidator::install(c.gateway);
    label(window, u, "Baud rate:", 217, 85, 34, 8);
    // Left empty here; the window adds the entries when it reads its settings.
    c.baud = dropDown(window, u, kBaudId, 257, 83, 60, 56);
    c.keepBranding =
        withText(place<QCheckBox>(window, u, kKeepBrandingId, 323, 71, 61, 10), "Keep branding");
    c.applyDefault = withText(place<QCheckBox>(window, u, kApplyDefaultId, 323, 86, 75, 10),
                              "Apply default config");
    c.useScript =
        withText(place<QCheckBox>(window, u, kUseScriptId, 218, 100, 68, 10), "Configure script:");
    c.scriptPath = place<QLineEdit>(window, u, kScriptPathId, 287, 99, 93, 12);
    c.scriptPicker =
        withText(place<QPushButton>(window, u, kScriptPickerId, 384, 99, 13, 13), "...");

    // This place holds for the template size; the window's layout sets the geometry of this group
    // and of the package list again at each resize.
    c.packagesGroup =
        withText(place<QGroupBox>(window, u, kPackagesGroupId, 2, 117, 402, 133), "Packages");
    label(window, u, "Sets:", 9, 130, 17, 8);
    c.sets = dropDown(window, u, kSetsId, 31, 127, 99, 63);
    c.saveSet = withText(place<QPushButton>(window, u, kSaveSetId, 135, 127, 45, 13), "Save set");
    c.deleteSet =
        withText(place<QPushButton>(window, u, kDeleteSetId, 184, 127, 45, 13), "Delete set");
    label(window, u, "From:", 9, 146, 18, 8);
    c.directory = place<QLineEdit>(window, u, kDirectoryId, 31, 144, 152, 12);
    c.browse = withText(place<QPushButton>(window, u, kBrowseId, 189, 144, 40, 13), "Browse...");
    c.selectAll =
        withText(place<QPushButton>(window, u, kSelectAllId, 303, 144, 45, 13), "Select all");
    c.selectAll->setEnabled(false);
    c.selectNone =
        withText(place<QPushButton>(window, u, kSelectNoneId, 352, 144, 45, 13), "Select none");
    c.selectNone->setEnabled(false);
    c.packageList = reportList(window, u, kPackageListId, 7, 161, 391, 84);

    // setStyle does not take ownership, so the style must live as long as the boxes do.
    for (QCheckBox* box : {c.keepConfig, c.keepBranding, c.applyDefault, c.useScript}) {
        box->setStyle(checkBoxStyle());
    }
    fitClippedLabels(window);

    // Controls inside a group box sit above it: the box is created first and stays below them,
    // so it never paints over them.
    c.packagesGroup->lower();
    c.targetsGroup->lower();

    // The bar gets a fixed height but no position: the window is a plain QWidget and moves the bar
    // to its bottom edge itself.
    c.statusBar = new QStatusBar(window);
    c.statusBar->setObjectName(controlName(kStatusBarId));
    c.statusBar->setSizeGripEnabled(false);
    c.statusText = new ElidingLabel(c.statusBar);
    // The stretch of 1 gives the text all the room that the install detail beside it leaves.
    c.statusBar->addWidget(c.statusText, 1);
    // The selected install's file, speed and time left, shown while it runs.
    c.installDetail = new QLabel(c.statusBar);
    c.installDetail->setObjectName("installDetail");
    c.installDetail->setContentsMargins(0, 0, 6, 0);
    c.statusBar->addWidget(c.installDetail);
    c.installDetail->hide();
    // The same constant is subtracted when the package list is laid out, so the bar fits below it.
    c.statusBar->setFixedHeight(kStatusBarRoom);
    c.statusBar->show();
    return c;
}

}  // namespace vantrell
