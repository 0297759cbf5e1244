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
// The spans one line of a tile may come to, a little under the 96 at which Qt starts using
// threads. A 1-pixel line along a tile is one span per pixel, one across it a span per row,
// and both may be in the same line drawing.
constexpr int kMaxSpans = 90;
constexpr int kMinTile = 8;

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
        const int width = std::max(kMinTile, kMaxSpans - (bottom - top + 1));
        for (int x = outer.left(); x <= outer.right(); x += width)
            drawIn(QRect(QPoint(x, top), QPoint(std::min(x + width - 1, outer.right()), bottom)));
    };
    const auto drawColumn = [&](int left, int right) {
        const int height = std::max(kMinTile, kMaxSpans - (right - left + 1));
        for (int y = middle.top(); y <= middle.bottom(); y += height)
            drawIn(QRect(QPoint(left, y), QPoint(right, std::min(y + height - 1, middle.bottom()))));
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
