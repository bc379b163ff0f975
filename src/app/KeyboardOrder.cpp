#include "app/KeyboardOrder.h"

#include <QKeyEvent>
#include <QObject>
#include <QPushButton>

namespace vantrell {
namespace {

// Return or Enter on a focused push button clicks it. A window that is no dialog has no
// default button, so the platform leaves these keys to nobody.
class ReturnPresses : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) {
            return false;
        }
        auto* key = static_cast<QKeyEvent*>(event);
        bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        auto* button = qobject_cast<QPushButton*>(watched);
        if (!enter || button == nullptr || key->modifiers() != Qt::NoModifier ||
            key->isAutoRepeat()) {
            return false;
        }
        if (button->isEnabled()) {
            button->animateClick();
        }
        return true;
    }
};

}  // namespace

void setUpKeyboard(QWidget* window, const MainControls& c, const UnattendedBoxes& boxes) {
    QWidget* const order[] = {
        c.targetList,   c.address,          c.prefix,          c.gateway,   c.baud,
        c.keepConfig,   c.keepBranding,     c.applyDefault,    c.useScript, c.scriptPath,
        c.scriptPicker, boxes.installEvery, boxes.nextAddress, c.sets,      c.saveSet,
        c.deleteSet,    c.directory,        c.browse,          c.selectAll, c.selectNone,
        c.packageList,  c.install,          c.cancel,          c.netBoot,   c.help,
        c.log,
    };
    for (size_t i = 1; i < std::size(order); ++i) {
        QWidget::setTabOrder(order[i - 1], order[i]);
    }
    auto* filter = new ReturnPresses(window);
    for (QPushButton* button : window->findChildren<QPushButton*>(Qt::FindDirectChildrenOnly)) {
        button->installEventFilter(filter);
    }
}

}  // namespace vantrell
