#include "shell/TiledFrameStyle.h"

#include <QApplication>
#include <QPaintEngine>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>
#include <algorithm>

namespace shell {

namespace {

// How far past the frame's rectangle a style may draw it.
constexpr int kOutside = 4;
// A 1-pixel line along a tile is one span per pixel, a line across it one span per row; a
// tile of this size keeps each line well under the 96 spans at which Qt starts using threads.
constexpr int kTile = 64;

}  // namespace

void TTiledFrameStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                     const QWidget* widget) const {
    if (element != PE_FrameTabWidget || painter == nullptr || option == nullptr) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    const QRect outer = option->rect.adjusted(-kOutside, -kOutside, kOutside, kOutside);
    // The pages lie over the middle; the frame shows around them.
    const QRect middle = subElementRect(SE_TabWidgetTabContents, option, widget) & outer;
    const auto drawIn = [&](const QRect& tile) {
        if (tile.isEmpty()) return;
        painter->save();
        painter->setClipRect(tile, Qt::IntersectClip);
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        painter->restore();
    };
    const auto drawRow = [&](int top, int bottom) {
        for (int x = outer.left(); x <= outer.right(); x += kTile)
            drawIn(QRect(QPoint(x, top), QPoint(std::min(x + kTile - 1, outer.right()), bottom)));
    };
    const auto drawColumn = [&](int left, int right) {
        for (int y = middle.top(); y <= middle.bottom(); y += kTile)
            drawIn(QRect(QPoint(left, y), QPoint(right, std::min(y + kTile - 1, middle.bottom()))));
    };
    if (middle.isEmpty()) {
        drawRow(outer.top(), outer.bottom());
        return;
    }
    drawRow(outer.top(), middle.top() - 1);
    drawColumn(outer.left(), middle.left() - 1);
    drawColumn(middle.right() + 1, outer.right());
    drawRow(middle.bottom() + 1, outer.bottom());
    // Under an opaque page nothing of the middle shows: the region being painted leaves it out.
    const QPaintEngine* engine = painter->paintEngine();
    const QRegion painted = engine ? engine->systemClip() : QRegion();
    if (painted.isEmpty() || painted.intersects(painter->deviceTransform().mapRect(middle))) drawIn(middle);
}

TTiledFrameStyle* NewTiledFrameStyle() {
    QStyle* base = QStyleFactory::create(QApplication::style()->name());
    return base ? new TTiledFrameStyle(base) : nullptr;
}

}  // namespace shell
