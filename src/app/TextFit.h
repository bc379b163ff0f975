#pragma once

#include <QStyle>
#include <QWidget>

namespace vantrell {

// The templates were drawn for a font whose texts run a little narrower for their average letter
// width than today's sans fonts, and for a smaller gap after a check box's indicator. These two
// corrections keep every control where the template puts it and let its text show whole.

// The style for check boxes: the application's, with the original's tighter gap between the
// indicator and the text. One instance, owned by the application.
QStyle* checkBoxStyle();

// Widens each single-line label among the window's own children whose text is wider than the
// label (and lengthens each word-wrapped one whose lines run below it) as far as the text needs,
// but never onto a control to its right (below it) nor past the window's edge. Labels keep their
// places; nothing else changes.
void fitClippedLabels(QWidget* window);

}  // namespace vantrell
