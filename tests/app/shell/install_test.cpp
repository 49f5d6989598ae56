// Installing: `cmake --install` of this build into a temporary prefix puts the
// program, a valid desktop entry and the icon at the theme's sizes where a
// Linux desktop looks for them, and the installed program runs.
#include <cairo.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "app/appearance.h"
#include "testkit.h"

namespace brenvik {
namespace {

using testkit::shq;

// One pixel of a decoded image as straight 0xAARRGGBB.
unsigned pixel_at(cairo_surface_t* s, int x, int y) {
    const unsigned char* data = cairo_image_surface_get_data(s);
    const unsigned p = reinterpret_cast<const unsigned*>(data + y * cairo_image_surface_get_stride(s))[x];
    const unsigned a = p >> 24;
    if (a == 0) return 0;
    unsigned out = a << 24;
    for (int shift : {16, 8, 0}) out |= std::min(((p >> shift) & 0xFFu) * 255 / a, 255u) << shift;
    return out;
}

TEST(Install, PutsTheProgramItsDesktopEntryAndItsIconsUnderThePrefix) {
    testkit::Temp_Dir prefix{"brenvik-install"};
    const testkit::Sh_Result r =
        testkit::sh("cmake --install " + shq(testkit::binary_dir()) + " --prefix " + shq(prefix.path()));
    ASSERT_EQ(r.code, 0) << r.out << r.err;

    const std::string exe = prefix.join("bin/brenvik");
    ASSERT_EQ(::access(exe.c_str(), X_OK), 0) << r.out;
    // The installed program is the program: without a display it says so.
    testkit::Temp_Dir config{"brenvik-install-config"};
    const testkit::Sh_Result run = testkit::sh("env -u DISPLAY -u WAYLAND_DISPLAY BRENVIK_CONFIG_DIR=" +
                                               shq(config.path()) + " " + shq(exe));
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err.rfind("brenvik: cannot open a window: ", 0), 0u) << run.err;

    const std::string desktop = prefix.join("share/applications/brenvik.desktop");
    ASSERT_TRUE(testkit::file_exists(desktop)) << r.out;
    const std::string entry = testkit::read_file(desktop);
    EXPECT_NE(entry.find("\nExec=brenvik "), std::string::npos) << "the binary installed in bin/";
    EXPECT_NE(entry.find("\nIcon=brenvik\n"), std::string::npos) << "the icons' name";
    const testkit::Sh_Result valid = testkit::sh("desktop-file-validate " + shq(desktop));
    EXPECT_EQ(valid.code, 0) << valid.out << valid.err;
    EXPECT_EQ(valid.out + valid.err, "");

    for (int size : {48, 128, 256}) {
        SCOPED_TRACE(size);
        const std::string n = std::to_string(size);
        const std::string png = prefix.join("share/icons/hicolor/" + n + "x" + n + "/apps/brenvik.png");
        cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
        ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS) << png;
        EXPECT_EQ(cairo_image_surface_get_width(s), size);
        EXPECT_EQ(cairo_image_surface_get_height(s), size);
        EXPECT_EQ(pixel_at(s, 0, 0), 0u) << "the rounded corner is transparent";
        // The square left of the glyph is the accent of the default palette.
        const unsigned square = pixel_at(s, size / 10, size / 2);
        const Color accent = theme_palette(true).accent;
        EXPECT_EQ(square >> 24, 255u);
        EXPECT_NEAR(int((square >> 16) & 0xFF), int(accent.r * 255 + 0.5f), 2);
        EXPECT_NEAR(int((square >> 8) & 0xFF), int(accent.g * 255 + 0.5f), 2);
        EXPECT_NEAR(int(square & 0xFF), int(accent.b * 255 + 0.5f), 2);
        int smoothed = 0;
        for (int x = 0; x < size; ++x) {
            const unsigned a = pixel_at(s, x, 1) >> 24;
            smoothed += a > 0 && a < 255;
        }
        EXPECT_GT(smoothed, 0) << "the corners' edges keep their smoothing";
        cairo_surface_destroy(s);
    }
}

}  // namespace
}  // namespace brenvik
