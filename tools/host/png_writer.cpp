#include "tools/host/png_writer.h"

#include <cstdio>

#include <zlib.h>

namespace vhost {

uint32_t Picture::Pixel(int x, int y) const {
    const unsigned char* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
    return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
}

HBITMAP CreateBgrxSection(HDC dc, int width, int height, void** bits) {
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    *bits = nullptr;
    return CreateDIBSection(dc, &info, DIB_RGB_COLORS, bits, nullptr, 0);
}

Picture FromBgrx(const void* bits, int width, int height) {
    Picture picture;
    picture.width = width;
    picture.height = height;
    picture.rgb.resize(static_cast<size_t>(width) * height * 3);
    const unsigned char* in = static_cast<const unsigned char*>(bits);
    unsigned char* out = picture.rgb.data();
    for (size_t i = 0, n = static_cast<size_t>(width) * height; i < n; ++i) {
        out[i * 3 + 0] = in[i * 4 + 2];
        out[i * 3 + 1] = in[i * 4 + 1];
        out[i * 3 + 2] = in[i * 4 + 0];
    }
    return picture;
}

namespace {

// The pixels of source from x, y, width by height.
Picture CaptureFrom(HDC source, int x, int y, int width, int height) {
    Picture picture;
    HDC memory = CreateCompatibleDC(source);
    void* bits = nullptr;
    HBITMAP bitmap = CreateBgrxSection(source, width, height, &bits);
    if (memory && bitmap && bits) {
        HGDIOBJ previous = SelectObject(memory, bitmap);
        if (BitBlt(memory, 0, 0, width, height, source, x, y, SRCCOPY)) {
            GdiFlush();
            picture = FromBgrx(bits, width, height);
        }
        SelectObject(memory, previous);
    }
    if (bitmap) DeleteObject(bitmap);
    if (memory) DeleteDC(memory);
    return picture;
}

}  // namespace

// The frame is left out: without a window manager it shows black.
Picture CaptureClientArea(HWND window) {
    RECT area = {};
    if (!window || !GetClientRect(window, &area)) return {};
    const int width = area.right - area.left;
    const int height = area.bottom - area.top;
    if (width <= 0 || height <= 0) return {};
    HDC source = GetDC(window);
    if (!source) return {};
    Picture picture = CaptureFrom(source, 0, 0, width, height);
    ReleaseDC(window, source);
    return picture;
}

Picture CaptureScreenOver(HWND window) {
    RECT area = {};
    if (!window || !GetClientRect(window, &area)) return {};
    POINT corner = {0, 0};
    ClientToScreen(window, &corner);
    const int width = area.right - area.left;
    const int height = area.bottom - area.top;
    if (width <= 0 || height <= 0) return {};
    HDC screen = GetDC(nullptr);
    if (!screen) return {};
    Picture picture = CaptureFrom(screen, corner.x, corner.y, width, height);
    ReleaseDC(nullptr, screen);
    return picture;
}

uint32_t Crc32(const void* data, size_t size) {
    static uint32_t table[256];
    static bool ready = false;
    if (!ready) {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[n] = c;
        }
        ready = true;
    }
    uint32_t crc = 0xFFFFFFFFu;
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

namespace {

void PutBig32(std::vector<unsigned char>& out, uint32_t v) {
    out.push_back(static_cast<unsigned char>(v >> 24));
    out.push_back(static_cast<unsigned char>(v >> 16));
    out.push_back(static_cast<unsigned char>(v >> 8));
    out.push_back(static_cast<unsigned char>(v));
}

void PutChunk(std::vector<unsigned char>& out, const char type[4], const std::vector<unsigned char>& body) {
    PutBig32(out, static_cast<uint32_t>(body.size()));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), body.begin(), body.end());
    PutBig32(out, Crc32(out.data() + start, out.size() - start));
}

// The rows as a zlib stream; empty when zlib fails.
std::vector<unsigned char> Deflate(const std::vector<unsigned char>& raw) {
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<unsigned char> z(size);
    if (compress2(z.data(), &size, raw.data(), static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION) != Z_OK) return {};
    z.resize(size);
    return z;
}

}  // namespace

std::vector<unsigned char> EncodePng(const Picture& picture) {
    std::vector<unsigned char> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<unsigned char> header;
    PutBig32(header, static_cast<uint32_t>(picture.width));
    PutBig32(header, static_cast<uint32_t>(picture.height));
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, truecolour, deflate, no filter, no interlace
    PutChunk(out, "IHDR", header);

    std::vector<unsigned char> raw;
    const size_t row = static_cast<size_t>(picture.width) * 3;
    raw.reserve((row + 1) * picture.height);
    for (int y = 0; y < picture.height; ++y) {
        raw.push_back(0);  // filter: none
        const unsigned char* p = picture.rgb.data() + row * y;
        raw.insert(raw.end(), p, p + row);
    }
    const std::vector<unsigned char> z = Deflate(raw);
    if (z.empty()) return {};
    PutChunk(out, "IDAT", z);
    PutChunk(out, "IEND", {});
    return out;
}

bool WritePng(const std::string& path, const Picture& picture) {
    if (picture.Empty() || picture.rgb.size() != static_cast<size_t>(picture.width) * picture.height * 3)
        return false;
    const std::vector<unsigned char> file = EncodePng(picture);
    if (file.empty()) return false;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool written = std::fwrite(file.data(), 1, file.size(), f) == file.size();
    return std::fclose(f) == 0 && written;
}

}  // namespace vhost
