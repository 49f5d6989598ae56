// Build-time tool: writes the program's icon as PNG files for the desktop's
// icon theme, rendered by the program's own icon code, so the installed icon
// is exactly the window's. Usage: app_icon_png <folder>; writes
// <folder>/<n>x<n>/apps/brenvik.png for every size the theme wants.
#include <cairo.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/app_icon.h"
#include "app/appearance.h"

namespace {

bool make_dirs(const std::string& path) {
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at < path.size() && path[at] != '/') continue;
        const std::string part = path.substr(0, at);
        if (::mkdir(part.c_str(), 0755) != 0) {
            struct stat st{};
            if (::stat(part.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
        }
    }
    return true;
}

// cairo keeps premultiplied pixels; its PNG writer turns them back.
bool write_png(const std::string& path, const std::vector<brenvik::u32>& pixels, int size) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) return false;
    cairo_surface_flush(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < size; ++y) {
        auto* row = reinterpret_cast<brenvik::u32*>(data + y * stride);
        for (int x = 0; x < size; ++x) {
            const brenvik::u32 p = pixels[size_t(y) * size_t(size) + size_t(x)];
            const brenvik::u32 a = p >> 24;
            brenvik::u32 out = a << 24;
            for (int shift : {16, 8, 0}) out |= (((p >> shift) & 0xFFu) * a / 255) << shift;
            row[x] = out;
        }
    }
    cairo_surface_mark_dirty(s);
    const bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(s);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const brenvik::Color accent = brenvik::theme_palette(true).accent;
    for (int size : {48, 128, 256}) {
        const std::string dir = std::string(argv[1]) + "/" + std::to_string(size) + "x" + std::to_string(size) + "/apps";
        const std::vector<brenvik::u32> pixels = brenvik::app_icon_pixels(size, accent);
        if (pixels.empty() || !make_dirs(dir) || !write_png(dir + "/brenvik.png", pixels, size)) {
            std::fprintf(stderr, "%s: cannot write the %d-pixel icon into %s\n", argv[0], size, dir.c_str());
            return 1;
        }
    }
    return 0;
}
