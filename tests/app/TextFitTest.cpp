// Every text of the window and its dialogs fits its control with the window font: a font whose
// letters are wider for their average width than the templates expect clips texts.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOption>
#include <QTreeWidget>
#include <iostream>

#include "WindowFixture.h"
#include "app/HelpDialog.h"
#include "app/NetBootDialog.h"
#include "app/SaveSetDialog.h"

namespace vantrell::test {
namespace {

// The room a control gives its text and the width the text needs there, in pixels.
struct Fit {
    QString control;
    QString text;
    int needed;
    int room;
};

void addButton(QAbstractButton* button, std::vector<Fit>& fits) {
    QStyle* style = button->style();
    QFontMetrics metrics(button->font());
    int advance = metrics.horizontalAdvance(button->text());
    if (qobject_cast<QCheckBox*>(button) != nullptr ||
        qobject_cast<QRadioButton*>(button) != nullptr) {
        // The text goes right of the indicator and its spacing.
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        bool check = qobject_cast<QCheckBox*>(button) != nullptr;
        QRect contents = style->subElementRect(
            check ? QStyle::SE_CheckBoxContents : QStyle::SE_RadioButtonContents, &option, button);
        // The label leaves the contents' edge to the focus frame.
        fits.push_back({button->objectName(), button->text(), advance,
                        contents.right() + 1 - contents.left()});
        return;
    }
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    QRect contents = style->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    fits.push_back({button->objectName(), button->text(), advance, contents.width()});
}

void addLabel(QLabel* label, std::vector<Fit>& fits) {
    if (label->text().isEmpty()) {
        return;
    }
    QFontMetrics metrics(label->font());
    QRect room = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(),
                                                -label->margin());
    if (label->wordWrap()) {
        // A wrapped text fits when its lines fit the height.
        QRect needed =
            metrics.boundingRect(room, Qt::TextWordWrap | label->alignment(), label->text());
        // Every line counts its leading, the last one too, where nothing is drawn.
        fits.push_back(
            {"wrapped label", label->text(), needed.height() - metrics.leading(), room.height()});
        return;
    }
    fits.push_back(
        {"label", label->text(), metrics.horizontalAdvance(label->text()), room.width()});
}

void addHeaders(QTreeWidget* list, std::vector<Fit>& fits) {
    QHeaderView* header = list->header();
    QFontMetrics metrics(header->font());
    int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    for (int column = 0; column < list->columnCount(); ++column) {
        QString text = list->headerItem()->text(column);
        fits.push_back({list->objectName() + " header", text,
                        metrics.horizontalAdvance(text) + 2 * margin, header->sectionSize(column)});
    }
}

void addDropDown(QComboBox* box, std::vector<Fit>& fits) {
    QStyleOptionComboBox option;
    option.initFrom(box);
    QRect field = box->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                               QStyle::SC_ComboBoxEditField, box);
    QFontMetrics metrics(box->font());
    for (int i = 0; i < box->count(); ++i) {
        fits.push_back({box->objectName(), box->itemText(i),
                        metrics.horizontalAdvance(box->itemText(i)), field.width()});
    }
}

std::vector<Fit> textsOf(QWidget* window) {
    std::vector<Fit> fits;
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        if (!button->text().isEmpty() && button->parentWidget() == window) {
            addButton(button, fits);
        }
    }
    for (QLabel* label : window->findChildren<QLabel*>()) {
        addLabel(label, fits);
    }
    for (QGroupBox* group : window->findChildren<QGroupBox*>()) {
        QFontMetrics metrics(group->font());
        fits.push_back(
            {"group", group->title(), metrics.horizontalAdvance(group->title()), group->width()});
    }
    for (QTreeWidget* list : window->findChildren<QTreeWidget*>()) {
        addHeaders(list, fits);
    }
    for (QComboBox* box : window->findChildren<QComboBox*>()) {
        addDropDown(box, fits);
    }
    return fits;
}

void expectAllFit(QWidget* window) {
    std::vector<Fit> fits = textsOf(window);
    EXPECT_FALSE(fits.empty());
    for (const Fit& fit : fits) {
        EXPECT_LE(fit.needed, fit.room)
            << window->windowTitle().toStdString() << ": " << fit.control.toStdString() << " \""
            << fit.text.toStdString() << "\"";
    }
}

class TextFitTest : public WindowFixture {};

TEST_F(TextFitTest, EveryTextFitsItsControlInTheWindowAndTheDialogs) {
    openWindow();
    // The status label shows the longest of its texts while a job runs.
    c().statusLabel->setText("Installing...");
    expectAllFit(&window());
    // The dialogs take the window font whether or not they have an owner.
    NetBootDialog netBoot(&window(), true, 0);
    EXPECT_EQ(netBoot.font(), window().font());
    expectAllFit(&netBoot);
    SaveSetDialog saveSet(nullptr, "router");
    EXPECT_EQ(saveSet.font(), window().font());
    expectAllFit(&saveSet);
    HelpDialog help(&window(), "text");
    expectAllFit(&help);
}

}  // namespace
}  // namespace vantrell::test
