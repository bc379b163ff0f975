/*
 * Draws the program's small pictures in code instead of loading image files. Each drawing function
 * paints on a 16 by 16 grid with fixed coordinates, and paintPicture() supplies the pixmap and
 * makes the untouched background transparent. Combined pictures call several drawing functions on
 * one painter, where later shapes cover earlier ones and pen, brush and antialiasing carry over.
 * The two list functions return pictures that are told apart by position alone, and the icon
 * function scales the same grid up to larger sizes.
 */
#include "app/Pictures.h"

#include <QBitmap>
#include <QPainter>
#include <QPainterPath>
#include <functional>

namespace vantrell {
namespace {

constexpr int kSize = 16;
// Pure yellow marks the background, so no picture may use exactly this colour for something that
// should be seen.
const QColor kTransparent(255, 255, 0);

// Paints one picture on the transparent colour and masks that colour out.
QPixmap paintPicture(int size, const std::function<void(QPainter&)>& draw) {
    QPixmap pixmap(size, size);
    pixmap.fill(kTransparent);
    {
        // The inner block ends the painter before the mask is set, since a pixmap must not be
        // given a mask while it is being painted on.
        QPainter painter(&pixmap);
        draw(painter);
    }
    pixmap.setMask(pixmap.createMaskFromColor(kTransparent, Qt::MaskInColor));
    return pixmap;
}

void drawRouter(QPainter& p) {
    // A flat box with four ports and two status lights.
    p.setPen(QColor(40, 40, 60));
    p.setBrush(QColor(90, 110, 160));
    // With a one-pixel pen drawRect() covers one pixel more than its width and height: this box
    // fills columns 1 to 14 and rows 6 to 12.
    p.drawRect(1, 6, 13, 6);
    // Without a pen the small rectangles keep their exact size: the ports are 2 by 2 pixels at
    // columns 3, 6, 9 and 12.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(20, 20, 30));
    for (int i = 0; i < 4; ++i) {
        p.drawRect(3 + i * 3, 9, 2, 2);
    }
    p.setBrush(QColor(80, 230, 80));
    p.drawRect(3, 7, 1, 1);
    p.drawRect(5, 7, 1, 1);
    // Two antennas.
    p.setPen(QColor(40, 40, 60));
    p.drawLine(3, 6, 3, 2);
    p.drawLine(12, 6, 12, 2);
}

// Puts a tick in the lower right corner, over whatever was drawn before, and leaves antialiasing
// on.
void drawOkBadge(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0, 150, 0), 2));
    p.drawLine(QPointF(8.5, 12.5), QPointF(10.5, 14.5));
    p.drawLine(QPointF(10.5, 14.5), QPointF(15, 9));
}

// Draws the two diagonals of the box, so the caller sets place and size: a corner badge for the
// router, the centre for the no-entry sign.
void drawCross(QPainter& p, QRectF box, const QColor& colour, qreal width) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour, width));
    p.drawLine(box.topLeft(), box.bottomRight());
    p.drawLine(box.topRight(), box.bottomLeft());
}

void drawHardDisk(QPainter& p) {
    p.setPen(QColor(50, 50, 50));
    p.setBrush(QColor(170, 170, 180));
    p.drawRect(1, 4, 13, 8);
    p.setBrush(QColor(120, 120, 130));
    p.drawRect(3, 6, 7, 4);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 200, 0));
    p.drawRect(12, 10, 1, 1);
}

void drawRemovable(QPainter& p) {
    // A memory stick: body and connector.
    p.setPen(QColor(40, 40, 40));
    p.setBrush(QColor(60, 120, 200));
    p.drawRect(1, 5, 9, 6);
    p.setBrush(QColor(200, 200, 200));
    // Starts in column 10, where the body's right edge lies, so the two parts join without a gap.
    p.drawRect(10, 6, 4, 4);
    p.setPen(QColor(90, 90, 90));
    p.drawPoint(12, 7);
    p.drawPoint(12, 8);
}

void drawPackage(QPainter& p) {
    // A closed carton with its tape.
    p.setPen(QColor(110, 70, 20));
    p.setBrush(QColor(210, 160, 90));
    p.drawRect(2, 4, 11, 10);
    p.drawLine(2, 7, 13, 7);
    p.setPen(QColor(240, 230, 200));
    // Drawn last so that the tape crosses both the top edge and the lid line.
    p.drawLine(7, 4, 7, 7);
}

void drawBox(QPainter& p, bool ticked) {
    p.setPen(QColor(30, 30, 30));
    p.setBrush(Qt::white);
    p.drawRect(2, 2, 11, 11);
    if (ticked) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(0, 0, 0), 2));
        p.drawLine(QPointF(4.5, 7.5), QPointF(6.5, 10.5));
        p.drawLine(QPointF(6.5, 10.5), QPointF(11, 4.5));
        // Switched off again so that what is drawn next on the same painter, such as the padlock,
        // has hard pixel edges.
        p.setRenderHint(QPainter::Antialiasing, false);
    }
}

void drawPadlock(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QColor(80, 60, 0));
    p.setBrush(Qt::NoBrush);
    // Angles are in sixteenths of a degree, counted anticlockwise from three o'clock, so 180 * 16
    // is the upper half of the ellipse: the shackle.
    p.drawArc(10, 7, 4, 5, 0, 180 * 16);
    p.setBrush(QColor(230, 180, 30));
    // Covers columns 9 to 15 and rows 10 to 15, right up to the edge of the grid, and overlaps the
    // lower right corner of the box.
    p.drawRect(9, 10, 6, 5);
}

void drawNoEntry(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor(140, 0, 0));
    p.setBrush(QColor(220, 20, 20));
    p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    // The cross spans 5 to 11 and the disc 1.5 to 14.5, so both are centred on 8.
    drawCross(p, QRectF(5, 5, 6, 6), Qt::white, 2);
}

}  // namespace

std::vector<QPixmap> targetPictures() {
    return {
        paintPicture(kSize, drawRouter),
        paintPicture(kSize,
                     [](QPainter& p) {
                         drawRouter(p);
                         drawOkBadge(p);
                     }),
        paintPicture(kSize,
                     [](QPainter& p) {
                         drawRouter(p);
                         drawCross(p, QRectF(9, 9, 6, 6), QColor(210, 0, 0), 2);
                     }),
        paintPicture(kSize, drawHardDisk),
        paintPicture(kSize, drawRemovable),
    };
}

// PackageListControl::setImage() uses the RowImage value as an index into this list, so the order
// here has to follow that enumeration. The order is carton, ticked, unticked, no entry, ticked
// with padlock, unticked with padlock.
std::vector<QPixmap> packagePictures() {
    return {
        paintPicture(kSize, drawPackage),
        paintPicture(kSize, [](QPainter& p) { drawBox(p, true); }),
        paintPicture(kSize, [](QPainter& p) { drawBox(p, false); }),
        paintPicture(kSize, drawNoEntry),
        paintPicture(kSize,
                     [](QPainter& p) {
                         drawBox(p, true);
                         drawPadlock(p);
                     }),
        paintPicture(kSize,
                     [](QPainter& p) {
                         drawBox(p, false);
                         drawPadlock(p);
                     }),
    };
}

QIcon applicationIcon() {
    QIcon icon;
    for (int size : {16, 32, 48, 64}) {
        icon.addPixmap(paintPicture(size, [size](QPainter& p) {
            // Maps the 16-unit grid onto the real size, a factor of 3 for 48 pixels, so shapes and
            // pen widths are drawn at full resolution rather than enlarged from a small picture.
            p.scale(size / 16.0, size / 16.0);
            p.setRenderHint(QPainter::Antialiasing);
            drawRouter(p);
            // A green arrow pointing down into the router: software going in.
            QPainterPath arrow;
            // The arrow is symmetric about x = 8. Its tip at y = 7 reaches below the router's top
            // edge at y = 6, so it has to be drawn after the router.
            arrow.moveTo(6.5, 0);
            arrow.lineTo(9.5, 0);
            arrow.lineTo(9.5, 3);
            arrow.lineTo(12, 3);
            arrow.lineTo(8, 7);
            arrow.lineTo(4, 3);
            arrow.lineTo(6.5, 3);
            arrow.closeSubpath();
            p.setPen(QColor(0, 90, 0));
            p.setBrush(QColor(40, 190, 60));
            p.drawPath(arrow);
        }));
    }
    return icon;
}

}  // namespace vantrell
