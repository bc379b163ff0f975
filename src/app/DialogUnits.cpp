/*
 * Measures a font once and keeps two base sizes, from which template coordinates become pixels.
 * Both axes round through mulDiv, so a rectangle's position and size follow the same rule.
 */
#include "app/DialogUnits.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QString>

namespace vantrell {
namespace {

// Multiplies and divides with rounding to the nearest integer, halves away from zero.
int mulDiv(int value, int numerator, int denominator) {
    // The 64-bit product cannot overflow before the division. Half the divisor is added away from
    // zero: 7 units at base width 6 give (42 + 2) / 4 = 11 for 10.5, and -7 units give -11.
    long long product = static_cast<long long>(value) * numerator;
    long long half = denominator / 2;
    return static_cast<int>(product >= 0 ? (product + half) / denominator
                                         : (product - half) / denominator);
}

}  // namespace

DialogUnits::DialogUnits(const QFont& font) {
    QFontMetrics metrics(font);
    // The average width over the 52 letters, rounded up, as dialog templates measure it.
    static const QString alphabet =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    int total = metrics.horizontalAdvance(alphabet);
    // Dividing by 26 gives twice the average of the 52 letters, and the second step halves it: a
    // total of 286 gives 11, then 6 for an average of 5.5.
    m_baseWidth = (total / 26 + 1) / 2;
    m_baseHeight = metrics.height();
    if (m_baseWidth < 1) {
        m_baseWidth = 1;
    }
    if (m_baseHeight < 1) {
        m_baseHeight = 1;
    }
}

int DialogUnits::x(int units) const {
    return mulDiv(units, m_baseWidth, 4);
}

int DialogUnits::y(int units) const {
    return mulDiv(units, m_baseHeight, 8);
}

QRect DialogUnits::rect(int left, int top, int width, int height) const {
    // Position and size are rounded separately, so neighbouring edges may differ by a pixel: at
    // base width 6, x(1) + x(1) is 4 but x(2) is 3.
    return QRect(x(left), y(top), x(width), y(height));
}

QFont windowFont() {
    static const QString narrow = QStringLiteral("Liberation Sans");
    constexpr int kPoints = 8;
    if (QFontDatabase::hasFamily(narrow)) {
        return QFont(narrow, kPoints);
    }
    QFont fallback = QGuiApplication::font();
    fallback.setPointSize(kPoints);
    return fallback;
}

DialogUnits useWindowFont(QWidget* widget) {
    // The font is set before it is measured, so the units belong to the font the widget really
    // has.
    widget->setFont(windowFont());
    return DialogUnits(widget->font());
}

}  // namespace vantrell
