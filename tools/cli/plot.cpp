#include "tools/cli/plot.h"

#include "platform/platform.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <limits>

namespace plot {

namespace {

constexpr double kPi = 3.141592653589793;

constexpr int kWidth = 1000;
constexpr int kLeft = 72, kRight = 24;
constexpr int kTitleHeight = 46;
constexpr int kWavePanel = 140, kWaveGap = 12;
constexpr int kAxisBelow = 44;      // tick labels and the axis title under a panel
constexpr int kSpectrumGap = 30;    // the spectrum's caption above it
constexpr int kSpectrumPanel = 240;
constexpr int kBottom = 8;

constexpr uint32_t kGrid = 0xE4E4E4;
constexpr uint32_t kMinorGrid = 0xF1F1F1;
constexpr uint32_t kFrame = 0x8C8C8C;
constexpr uint32_t kText = 0x202020;
constexpr uint32_t kMuted = 0x5A5A5A;

void Fft(std::vector<std::complex<double>>& a) {
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t length = 2; length <= n; length <<= 1) {
        const std::complex<double> step = std::polar(1.0, -2 * kPi / static_cast<double>(length));
        for (size_t i = 0; i < n; i += length) {
            std::complex<double> w = 1.0;
            for (size_t k = 0; k < length / 2; ++k) {
                const std::complex<double> u = a[i + k], v = a[i + k + length / 2] * w;
                a[i + k] = u + v;
                a[i + k + length / 2] = u - v;
                w *= step;
            }
        }
    }
}

// The smallest of 1, 2 and 5 times a power of ten that is at least v.
double NiceCeiling(double v) {
    if (!(v > 0)) return 1.0;
    const double decade = std::pow(10.0, std::floor(std::log10(v)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * decade >= v * (1 - 1e-9)) return m * decade;
    return 10 * decade;
}

std::string Number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", std::fabs(v) < 1e-12 ? 0.0 : v);
    return text;
}

std::string Hz(double f) {
    char text[32];
    if (f >= 1000) std::snprintf(text, sizeof text, "%gk", f / 1000);
    else std::snprintf(text, sizeof text, "%g", f);
    return text;
}

COLORREF Gdi(uint32_t rgb) { return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

// A 32-bit top-down bitmap in a memory device context.
class Canvas {
public:
    Canvas(int pixelsWide, int pixelsHigh) : width(pixelsWide), height(pixelsHigh) {
        dc = CreateCompatibleDC(nullptr);
        BITMAPINFO info = {};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = pixelsWide;
        info.bmiHeader.biHeight = -pixelsHigh;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void* pixels = nullptr;
        if (dc) bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
        if (bitmap && pixels) {
            previous = SelectObject(dc, bitmap);
            bits = static_cast<uint32_t*>(pixels);
        }
        font = MakeFont(-13, FW_NORMAL);
        bold = MakeFont(-16, FW_BOLD);
    }
    ~Canvas() {
        if (previous) SelectObject(dc, previous);
        if (font) DeleteObject(font);
        if (bold) DeleteObject(bold);
        if (bitmap) DeleteObject(bitmap);
        if (dc) DeleteDC(dc);
    }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    bool Ok() const { return bits != nullptr; }
    HDC Dc() const { return dc; }

    void Fill(int left, int top, int right, int bottom, uint32_t rgb) {
        GdiFlush();
        for (int y = std::max(top, 0); y < std::min(bottom, height); ++y)
            for (int x = std::max(left, 0); x < std::min(right, width); ++x) bits[y * width + x] = rgb;
    }
    // Lays the colour over one column's pixels from top to bottom, both included.
    void Span(int x, int top, int bottom, uint32_t rgb, int alpha) {
        if (x < 0 || x >= width) return;
        for (int y = std::max(top, 0); y <= std::min(bottom, height - 1); ++y) {
            uint32_t& p = bits[y * width + x];
            p = Blend(rgb, p & 0xFFFFFF, alpha);
        }
    }
    void Line(int x0, int y0, int x1, int y1, uint32_t rgb, int penWidth = 1) {
        HPEN pen = CreatePen(PS_SOLID, penWidth, Gdi(rgb));
        HGDIOBJ old = SelectObject(dc, pen);
        MoveToEx(dc, x0, y0, nullptr);
        LineTo(dc, x1, y1);
        SelectObject(dc, old);
        DeleteObject(pen);
    }
    void Polyline(const std::vector<POINT>& points, uint32_t rgb, int penWidth) {
        if (points.size() < 2) return;
        HPEN pen = CreatePen(PS_SOLID, penWidth, Gdi(rgb));
        HGDIOBJ old = SelectObject(dc, pen);
        ::Polyline(dc, points.data(), static_cast<int>(points.size()));
        SelectObject(dc, old);
        DeleteObject(pen);
    }
    void Frame(const Layout::Box& b) {
        Line(b.left, b.top, b.right, b.top, kFrame);
        Line(b.right, b.top, b.right, b.bottom, kFrame);
        Line(b.right, b.bottom, b.left, b.bottom, kFrame);
        Line(b.left, b.bottom, b.left, b.top, kFrame);
    }
    // align: TA_LEFT, TA_CENTER or TA_RIGHT; y is the text's top.
    void Text(int x, int y, const std::string& text, UINT align, uint32_t rgb = kText, bool heavy = false) {
        HGDIOBJ old = SelectObject(dc, heavy ? bold : font);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, Gdi(rgb));
        SetTextAlign(dc, align | TA_TOP | TA_NOUPDATECP);
        TextOutA(dc, x, y, text.c_str(), static_cast<int>(text.size()));
        SelectObject(dc, old);
    }
    int TextWidth(const std::string& text) {
        HGDIOBJ old = SelectObject(dc, font);
        SIZE size = {};
        GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &size);
        SelectObject(dc, old);
        return size.cx;
    }
    void Clip(const Layout::Box& b) { IntersectClipRect(dc, b.left + 1, b.top + 1, b.right, b.bottom); }
    void Unclip() { SelectClipRgn(dc, nullptr); }

    vhost::Picture Take() {
        GdiFlush();
        vhost::Picture picture;
        picture.width = width;
        picture.height = height;
        picture.rgb.resize(static_cast<size_t>(width) * height * 3);
        for (size_t i = 0, n = static_cast<size_t>(width) * height; i < n; ++i) {
            picture.rgb[3 * i] = static_cast<unsigned char>(bits[i] >> 16);
            picture.rgb[3 * i + 1] = static_cast<unsigned char>(bits[i] >> 8);
            picture.rgb[3 * i + 2] = static_cast<unsigned char>(bits[i]);
        }
        return picture;
    }

private:
    HFONT MakeFont(int pixels, int weight) {
        return CreateFontA(pixels, 0, 0, 0, weight, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_SWISS, "Tahoma");
    }

    int width, height;
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ previous = nullptr;
    uint32_t* bits = nullptr;
    HFONT font = nullptr;
    HFONT bold = nullptr;
};

const char* ChannelName(int channel, int channels) {
    if (channels == 1) return "mono";
    return channel == 0 ? "left" : "right";
}

// The time step of the ticks: at most about ten over the duration.
double TimeStep(double seconds) {
    double step = NiceCeiling(seconds / 10);
    return step > 0 ? step : 1;
}

}  // namespace

Envelope MakeEnvelope(const wav::Audio& audio, int channel, size_t frames, int columns) {
    Envelope e;
    e.low.assign(columns, std::numeric_limits<double>::infinity());
    e.high.assign(columns, -std::numeric_limits<double>::infinity());
    const size_t have = audio.Frames();
    const int c = std::min(channel, audio.channels - 1);
    for (int col = 0; col < columns && frames > 0; ++col) {
        const size_t start = static_cast<size_t>(static_cast<double>(col) * frames / columns);
        size_t end = static_cast<size_t>(static_cast<double>(col + 1) * frames / columns);
        end = std::max(end, start + 1);
        for (size_t f = start; f < end && f < have; ++f) {
            const double v = audio.samples[f * audio.channels + c] / wav::kFullScale;
            e.low[col] = std::min(e.low[col], v);
            e.high[col] = std::max(e.high[col], v);
        }
    }
    return e;
}

Spectrum LevelSpectrum(const wav::Audio& audio, int fftSize, int maxFrames) {
    Spectrum s;
    const size_t n = static_cast<size_t>(fftSize);
    s.binHz = audio.sampleRate ? static_cast<double>(audio.sampleRate) / fftSize : 0;
    s.db.assign(n / 2 + 1, -std::numeric_limits<double>::infinity());
    const size_t have = audio.Frames();
    if (have == 0 || audio.channels < 1) return s;

    std::vector<double> window(n);
    for (size_t i = 0; i < n; ++i) window[i] = 0.5 - 0.5 * std::cos(2 * kPi * i / n);
    const size_t hop = n / 2;
    const size_t frames = have <= n ? 1 : (have - n + hop - 1) / hop + 1;  // the last one padded with silence
    const size_t used = std::min<size_t>(frames, static_cast<size_t>(std::max(maxFrames, 1)));
    std::vector<double> power(n / 2 + 1, 0.0);
    std::vector<std::complex<double>> buffer(n);
    for (size_t k = 0; k < used; ++k) {
        const size_t frame = used == frames ? k : k * (frames - 1) / std::max<size_t>(used - 1, 1);
        // Audio shorter than a frame sits in the middle of it, where the window is open.
        const long long start = have < n ? -static_cast<long long>((n - have) / 2) : static_cast<long long>(frame * hop);
        for (int c = 0; c < audio.channels; ++c) {
            for (size_t i = 0; i < n; ++i) {
                const long long f = start + static_cast<long long>(i);
                const double v =
                    f >= 0 && f < static_cast<long long>(have) ? audio.samples[f * audio.channels + c] / wav::kFullScale : 0.0;
                buffer[i] = v * window[i];
            }
            Fft(buffer);
            for (size_t b = 0; b <= n / 2; ++b) power[b] += std::norm(buffer[b]);
        }
    }
    // A full-scale sine peaks at n/4 through the window.
    const double reference = 20 * std::log10(n / 4.0);
    for (size_t b = 0; b <= n / 2; ++b) {
        const double mean = power[b] / (static_cast<double>(used) * audio.channels);
        if (mean > 0) s.db[b] = 10 * std::log10(mean) - reference;
    }
    return s;
}

Layout PlotLayout(int channels) {
    Layout l;
    l.width = kWidth;
    int y = kTitleHeight;
    for (int c = 0; c < channels; ++c) {
        l.waveforms.push_back({kLeft, y, kWidth - kRight, y + kWavePanel});
        y += kWavePanel + kWaveGap;
    }
    y += kAxisBelow - kWaveGap + kSpectrumGap;
    l.spectrum = {kLeft, y, kWidth - kRight, y + kSpectrumPanel};
    l.height = y + kSpectrumPanel + kAxisBelow + kBottom;
    return l;
}

vhost::Picture Draw(const wav::Audio& in, const wav::Audio& out, const std::string& title) {
    const int channels = std::max(1, out.channels);
    const Layout layout = PlotLayout(channels);
    Canvas canvas(layout.width, layout.height);
    if (!canvas.Ok()) return {};
    canvas.Fill(0, 0, layout.width, layout.height, kBackground);

    // The waveforms: the full-scale axis fits the larger peak of the two.
    const size_t frames = std::max(in.Frames(), out.Frames());
    const double seconds = out.sampleRate ? static_cast<double>(frames) / out.sampleRate : 0;
    double peak = 0;
    for (double v : in.samples) peak = std::max(peak, std::fabs(v) / wav::kFullScale);
    for (double v : out.samples) peak = std::max(peak, std::fabs(v) / wav::kFullScale);
    const double limit = NiceCeiling(std::max(peak * 1.05, 1e-4));
    const double timeStep = TimeStep(seconds);

    for (int c = 0; c < channels; ++c) {
        const Layout::Box& b = layout.waveforms[c];
        const int columns = b.right - b.left - 1;
        auto yOf = [&](double v) {
            return b.top + 1 + static_cast<int>(std::lround((limit - v) / (2 * limit) * (b.bottom - b.top - 2)));
        };
        auto xOf = [&](double t) { return b.left + static_cast<int>(std::lround(seconds > 0 ? t / seconds * columns : 0)); };
        for (double v : {-limit / 2, 0.0, limit / 2}) canvas.Line(b.left, yOf(v), b.right, yOf(v), kGrid);
        for (double t = timeStep; t < seconds; t += timeStep) canvas.Line(xOf(t), b.top, xOf(t), b.bottom, kGrid);
        GdiFlush();
        for (const auto* audio : {&in, &out}) {
            const Envelope e = MakeEnvelope(*audio, c, frames, columns);
            const uint32_t colour = audio == &in ? kInputColour : kOutputColour;
            for (int col = 0; col < columns; ++col) {
                if (e.low[col] > e.high[col]) continue;
                const int top = std::clamp(yOf(e.high[col]), b.top + 1, b.bottom - 1);
                const int bottom = std::clamp(yOf(e.low[col]), b.top + 1, b.bottom - 1);
                canvas.Span(b.left + 1 + col, top, bottom, colour, kEnvelopeAlpha);
            }
        }
        canvas.Frame(b);
        for (double v : {-limit, -limit / 2, 0.0, limit / 2, limit}) {
            const int y = yOf(v);
            canvas.Line(b.left - 4, y, b.left, y, kFrame);
            canvas.Text(b.left - 7, y - 7, Number(v), TA_RIGHT, kMuted);
        }
        canvas.Text(b.left + 6, b.top + 3, ChannelName(c, channels), TA_LEFT, kText, true);
        if (c == channels - 1) {
            for (double t = 0; t <= seconds * (1 + 1e-9); t += timeStep) {
                canvas.Line(xOf(t), b.bottom, xOf(t), b.bottom + 4, kFrame);
                canvas.Text(xOf(t), b.bottom + 6, Number(t), TA_CENTER, kMuted);
            }
            canvas.Text((b.left + b.right) / 2, b.bottom + 24, "time (s)", TA_CENTER);
        }
    }
    canvas.Text(kLeft - 56, layout.waveforms.front().top - 18, "amplitude (full scale 1)", TA_LEFT, kMuted);

    // The level spectra, on a logarithmic frequency axis.
    const Layout::Box& s = layout.spectrum;
    const Spectrum inSpectrum = LevelSpectrum(in), outSpectrum = LevelSpectrum(out);
    const double rate = out.sampleRate ? out.sampleRate : 44100;
    const double lowHz = 20, highHz = std::max(rate / 2, 40.0);
    double top = -std::numeric_limits<double>::infinity();
    for (const Spectrum* sp : {&inSpectrum, &outSpectrum})
        for (size_t k = 1; k < sp->db.size(); ++k)
            if (k * sp->binHz >= lowHz) top = std::max(top, sp->db[k]);
    top = std::isfinite(top) ? 10 * std::ceil(top / 10 + 1e-9) : 0;
    const double bottom = top - 100;
    auto xOfHz = [&](double f) {
        return s.left + static_cast<int>(std::lround(std::log(f / lowHz) / std::log(highHz / lowHz) * (s.right - s.left)));
    };
    auto yOfDb = [&](double db) {
        return s.top + static_cast<int>(std::lround((top - db) / (top - bottom) * (s.bottom - s.top)));
    };
    for (double decade = 10; decade < highHz; decade *= 10)
        for (int m = 1; m < 10; ++m) {
            const double f = decade * m;
            if (f <= lowHz || f >= highHz) continue;
            const bool major = m == 1 || m == 2 || m == 5;
            canvas.Line(xOfHz(f), s.top, xOfHz(f), s.bottom, major ? kGrid : kMinorGrid);
        }
    for (double db = top - 20; db > bottom; db -= 20) canvas.Line(s.left, yOfDb(db), s.right, yOfDb(db), kGrid);
    canvas.Clip(s);
    for (const Spectrum* sp : {&inSpectrum, &outSpectrum}) {
        std::vector<POINT> points;
        for (int x = s.left; x <= s.right; ++x) {
            // The loudest bin within the pixel's stretch of frequencies, or the
            // level between the two nearest bins where bins are wider than a pixel.
            const double f0 = lowHz * std::pow(highHz / lowHz, static_cast<double>(x - s.left) / (s.right - s.left));
            const double f1 = lowHz * std::pow(highHz / lowHz, static_cast<double>(x + 1 - s.left) / (s.right - s.left));
            double level = -std::numeric_limits<double>::infinity();
            // At the axis' end, rounding may put f0 past the last bin: the last two answer.
            const size_t bins = sp->db.size();
            const size_t k0 = static_cast<size_t>(std::ceil(f0 / sp->binHz)), k1 = static_cast<size_t>(f1 / sp->binHz);
            if (k1 >= k0 && k0 < bins) {
                for (size_t k = k0; k <= k1 && k < bins; ++k) level = std::max(level, sp->db[k]);
            } else {
                const double at = std::min(f0 / sp->binHz, static_cast<double>(bins - 1));
                const size_t k = std::min(static_cast<size_t>(at), bins - 2);
                const double a = sp->db[k], b = sp->db[k + 1];
                level = std::isfinite(a) && std::isfinite(b) ? a + (b - a) * (at - k) : std::max(a, b);
            }
            const double shown = std::isfinite(level) ? std::clamp(level, bottom - 5, top + 5) : bottom - 5;
            points.push_back({x, yOfDb(shown)});
        }
        canvas.Polyline(points, sp == &inSpectrum ? kInputColour : kOutputColour, 2);
    }
    canvas.Unclip();
    canvas.Frame(s);
    for (double db = top; db >= bottom - 1e-9; db -= 20) {
        canvas.Line(s.left - 4, yOfDb(db), s.left, yOfDb(db), kFrame);
        canvas.Text(s.left - 7, yOfDb(db) - 7, Number(db), TA_RIGHT, kMuted);
    }
    for (double f : {20.0, 50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0, 20000.0}) {
        if (f < lowHz || f > highHz) continue;
        canvas.Line(xOfHz(f), s.bottom, xOfHz(f), s.bottom + 4, kFrame);
        canvas.Text(xOfHz(f), s.bottom + 6, Hz(f), TA_CENTER, kMuted);
    }
    canvas.Text((s.left + s.right) / 2, s.bottom + 24, "frequency (Hz)", TA_CENTER);
    canvas.Text(kLeft - 56, s.top - 18, "level spectrum (dB of full scale)", TA_LEFT, kMuted);

    // Title and legend.
    canvas.Text(kLeft - 56, 12, title, TA_LEFT, kText, true);
    int x = kWidth - kRight;
    for (const auto& [name, colour] : {std::pair{"output", kOutputColour}, std::pair{"input", kInputColour}}) {
        x -= canvas.TextWidth(name);
        canvas.Text(x, 14, name, TA_LEFT);
        x -= 22;
        canvas.Fill(x, 16, x + 16, 28, Blend(colour, kBackground, kEnvelopeAlpha));
        canvas.Line(x, 22, x + 16, 22, colour, 2);
        x -= 18;
    }
    return canvas.Take();
}

}  // namespace plot
