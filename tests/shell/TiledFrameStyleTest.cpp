// The page control's style draws the tab frame in tiles; what shows must be exactly what
// the base style draws in one piece.
#include <QApplication>
#include <QImage>
#include <QStyleFactory>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

#include "shell/TiledFrameStyle.h"

namespace {

// One case of the comparison: the text that names it in failure output, the widget's fixed size,
// where the tabs sit, and whether each page paints its own background.
struct FrameCase {
    const char* what;
    QSize size;
    QTabWidget::TabPosition position;
    bool opaquePages;  // as the window's pages: the frame shows only around them
};

// Together the cases cover both page fill modes, tabs on three sides, a size the case calls
// smaller than one tile, and a large widget.
const FrameCase kCases[] = {
    {"the window's page control", QSize(472, 338), QTabWidget::North, true},
    {"pages that let the frame show through", QSize(472, 338), QTabWidget::North, false},
    {"tabs below", QSize(472, 338), QTabWidget::South, true},
    {"smaller than one tile", QSize(60, 50), QTabWidget::North, false},
    {"large, tabs at the side", QSize(900, 700), QTabWidget::West, true},
};

// Google Test finds this overload by argument lookup and uses it to name the parameter in test
// output instead of dumping its bytes.
void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.what; }

// Builds a three-page tab widget drawn by the given style, shows it, waits until it is exposed and
// returns its pixels; the widget and its pages are destroyed on return.
QImage Shot(QStyle* style, const FrameCase& c) {
    QTabWidget tabs;
    tabs.setStyle(style);
    tabs.setTabPosition(c.position);
    for (const char* title : {"簡易設定", "詳細設定", "動作モード設定"}) {
        auto* page = new QWidget;
        // With auto-fill the page covers the frame's inside in its palette color, so only the
        // frame's edges stay visible; without it the whole frame shows through.
        page->setAutoFillBackground(c.opaquePages);
        QPalette pal = page->palette();
        pal.setColor(QPalette::Window, QColor(0x40, 0x80, 0xC0));
        page->setPalette(pal);
        tabs.addTab(page, QString::fromUtf8(title));
    }
    tabs.setFixedSize(c.size);
    tabs.show();
    // EXPECT rather than ASSERT because ASSERT cannot return from a function that yields a value;
    // if the wait fails, the grab is still taken and compared.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&tabs));
    return tabs.grab().toImage();
}

class TiledFrameTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(TiledFrameTest, DrawsTheBaseStylesPixels) {
    const FrameCase& c = GetParam();
    // A fresh instance of the application's style, so the base and the tiled style can each be set
    // on a widget without sharing an object.
    const std::unique_ptr<QStyle> base(QStyleFactory::create(QApplication::style()->name()));
    const std::unique_ptr<shell::TTiledFrameStyle> tiled(shell::NewTiledFrameStyle());
    ASSERT_NE(base, nullptr);
    ASSERT_NE(tiled, nullptr);
    // The comparison only means something if the tiled style wraps the same style the expected
    // image was drawn with.
    EXPECT_EQ(tiled->baseStyle()->name(), QApplication::style()->name());

    const QImage expected = Shot(base.get(), c);
    const QImage drawn = Shot(tiled.get(), c);
    ASSERT_EQ(drawn.size(), expected.size());
    // ASSERT stops at the first differing pixel, so one failure reports a single coordinate
    // instead of thousands.
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x)
            ASSERT_EQ(drawn.pixel(x, y), expected.pixel(x, y)) << c.what << ": first difference at " << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(Cases, TiledFrameTest, ::testing::ValuesIn(kCases));

}  // namespace
