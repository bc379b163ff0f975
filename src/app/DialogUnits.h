#pragma once

#include <QFont>
#include <QRect>
#include <QWidget>

namespace vantrell {

// Converts the dialog units of the window templates into pixels with a font's metrics: one
// horizontal unit is a quarter of the average character width, one vertical unit an eighth of
// the font height, rounded as the platform's dialog conversion rounds.
class DialogUnits {
public:
    explicit DialogUnits(const QFont& font);
    DialogUnits(int baseWidth, int baseHeight) : m_baseWidth(baseWidth), m_baseHeight(baseHeight) {}

    int x(int units) const;
    int y(int units) const;
    QRect rect(int x, int y, int width, int height) const;

    int baseWidth() const { return m_baseWidth; }
    int baseHeight() const { return m_baseHeight; }

private:
    int m_baseWidth;
    int m_baseHeight;
};

// The font the window and its dialogs are laid out with: the templates were designed for a
// narrow 8-point sans, so a metric-compatible one ("Liberation Sans") when it is installed,
// otherwise the desktop's own font at 8 points.
QFont windowFont();

// Gives the widget the window font and returns the units measured with it.
DialogUnits useWindowFont(QWidget* widget);

}  // namespace vantrell
