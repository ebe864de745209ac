// Window pictures and a small PNG writer (truecolour, rows deflated through zlib).
// Used by the tests and by the command-line host's screenshots.
#pragma once

#include "platform/platform.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vhost {

// 24-bit picture, rows top to bottom, three bytes per pixel in R, G, B order.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;

    bool Empty() const { return width <= 0 || height <= 0; }
    // Red, green and blue of one pixel packed as 0xRRGGBB.
    uint32_t Pixel(int x, int y) const;
};

// A 32-bit top-down DIB section for the device context, its pixels (B, G, R,
// unused) at *bits; null on failure.
HBITMAP CreateBgrxSection(HDC dc, int width, int height, void** bits);
// The picture of such pixels, rows top to bottom.
Picture FromBgrx(const void* bits, int width, int height);

// What the window's client area shows on screen, its child windows included.
// The window must be visible and painted; empty on failure.
Picture CaptureClientArea(HWND window);
// What the screen shows where the window's client area is, windows of other
// processes over it included (an isolated plug-in's page); empty on failure.
Picture CaptureScreenOver(HWND window);

uint32_t Crc32(const void* data, size_t size);

// The whole PNG file for the picture; empty if zlib fails.
std::vector<unsigned char> EncodePng(const Picture& picture);
// Writes the PNG file; false when the picture is empty or the file cannot be written.
bool WritePng(const std::string& path, const Picture& picture);

}  // namespace vhost
