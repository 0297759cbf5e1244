// The page control's style: its base style's, with the tab frame drawn in tiles.
#pragma once

#include <QProxyStyle>

namespace shell {

// Qt's raster engine hands a fill of more than 96 spans to its thread pool and waits for
// it. The frame's 1-pixel lines are one span per pixel along them, so drawn whole, the
// first paint started two threads and handed them work some twenty times. Each tile keeps
// every fill under that; the tiles do not overlap, so the pixels are the base style's own.
class TTiledFrameStyle final : public QProxyStyle {
public:
    // base: owned from here on.
    explicit TTiledFrameStyle(QStyle* base) : QProxyStyle(base) {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override;
};

// A style like the application's for the page control, or nullptr where the application's
// style cannot be made a second time.
TTiledFrameStyle* NewTiledFrameStyle();

}  // namespace shell
