#pragma once

#include <QFont>
#include <QRect>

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

}  // namespace vantrell
