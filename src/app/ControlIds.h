#pragma once

#include <QString>

namespace vantrell {

// The controls of the main window. Each widget's object name is its id in decimal, so tests and
// tools find a control the way the window's own code names it.
enum ControlId : int {
    kMainWindowId = 101,
    kStatusBarId = 102,
    kPackageListId = 1001,
    kTargetListId = 1002,
    kDirectoryId = 1003,
    kBrowseId = 1004,
    kPrefixId = 1005,
    kAddressId = 1006,
    kGatewayId = 1008,
    kSetsId = 1010,
    kSaveSetId = 1011,
    kDeleteSetId = 1012,
    kSelectAllId = 1014,
    kSelectNoneId = 1015,
    kPackagesGroupId = 1017,
    kProgressId = 1022,
    kInstallId = 1023,
    kCancelId = 1024,
    kStatusLabelId = 1025,
    kNetBootId = 1026,
    kHelpId = 1027,
    kKeepConfigId = 1028,
    kTargetsGroupId = 1029,
    kBaudId = 1030,
    kUseScriptId = 1032,
    kScriptPathId = 1033,
    kScriptPickerId = 1034,
    kApplyDefaultId = 1038,
    kKeepBrandingId = 1039,
    kLogId = 1045,  // "Log": the diagnostic log's window
};

// The controls of the dialogs, numbered as each dialog's template numbers them. The numbers are
// the dialog's own (1001, 1024 and 1030 are main-window ids as well), so a dialog control's
// object name is the dialog's name and its id: "saveSetDialog.1001" (dialogControlName).
enum DialogControlId : int {
    kSetNameFieldId = 1000,       // "Save set": the name
    kDialogOkId = 1001,           // "Save set" and "Network Booting Settings": OK
    kDialogCancelId = 1024,       // "Save set" and "Network Booting Settings": Cancel
    kHelpTextId = 1030,           // "Help": the text
    kHelpCloseId = 1031,          // "Help": Close
    kBootEnabledId = 1032,        // "Network Booting Settings": the box
    kBootClientAddressId = 1033,  // "Network Booting Settings": the client address
    kBootClientCountId = 1035,    // "Network Booting Settings": how many client addresses
};

// The dialogs' object names.
inline constexpr char kSaveSetDialogName[] = "saveSetDialog";
inline constexpr char kNetBootDialogName[] = "netBootDialog";
inline constexpr char kHelpDialogName[] = "helpDialog";

inline QString controlName(int id) {
    return QString::number(id);
}

inline QString dialogControlName(const QString& dialog, DialogControlId id) {
    return dialog + '.' + QString::number(id);
}

}  // namespace vantrell
