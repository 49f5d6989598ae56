// Contrast of text colours: the ratio as seen, and status colours moved
// toward the text colour only as far as reading needs.
#include <gtest/gtest.h>

#include "ui/theme.h"
#include "ui/ui.h"

namespace brenvik {
namespace {

TEST(Colour, ContrastRatioOfKnownPairs) {
    const Color black = theme_hex(0x000000), white = theme_hex(0xFFFFFF);
    EXPECT_NEAR(contrast_ratio(black, white), 21.0f, 0.01f);
    EXPECT_NEAR(contrast_ratio(white, black), 21.0f, 0.01f);
    EXPECT_NEAR(contrast_ratio(white, white), 1.0f, 0.001f);
    EXPECT_NEAR(contrast_ratio(theme_hex(0x767676), white), 4.54f, 0.02f);
    // A see-through colour is what it shows over its background.
    EXPECT_NEAR(contrast_ratio(theme_hex(0x000000, 0.0f), white), 1.0f, 0.001f);
}

TEST(Colour, StatusColoursReadOnEverySurface) {
    struct Case {
        const char* what;
        u32 colour, background, text;
    } cases[] = {
        {"amber on a light band", 0xF2B84B, 0xF7F8FA, 0x1D2129},
        {"green on white", 0x4FC28A, 0xFFFFFF, 0x1D2129},
        {"red on a light side pane", 0xF0616D, 0xF2F3F6, 0x1D2129},
        {"amber on a dark band", 0xF2B84B, 0x22252B, 0xE3E6EB},
        {"red on a dark band", 0xF0616D, 0x22252B, 0xE3E6EB},
        {"amber where the text colour itself barely reads", 0xF2B84B, 0xFFFFFF, 0x8A8A8A},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Color fg = theme_hex(c.colour), bg = theme_hex(c.background), text = theme_hex(c.text);
        const Color got = legible_on(fg, bg, text);
        const f32 text_ratio = contrast_ratio(text, bg);
        EXPECT_GE(contrast_ratio(got, bg), std::min(kLegibleContrast, text_ratio) - 0.001f);
        if (contrast_ratio(fg, bg) >= kLegibleContrast) {
            EXPECT_EQ(got.r, fg.r);  // already legible: left alone
            EXPECT_EQ(got.g, fg.g);
            EXPECT_EQ(got.b, fg.b);
        } else if (text_ratio >= kLegibleContrast) {
            // Moved no further than needed: it keeps as much of its hue as
            // reading allows, just past the threshold.
            EXPECT_LT(contrast_ratio(got, bg), kLegibleContrast + 1.0f);
        }
    }
}

}  // namespace
}  // namespace brenvik
