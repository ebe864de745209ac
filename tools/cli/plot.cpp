/*
 * Turns input and output audio into one bitmap holding a waveform panel per channel and, below
 * them, a level spectrum. A Trace takes one side's samples in order, passing each value to its
 * channel's EnvelopeBuilder and each block to a SpectrumBuilder, so memory does not grow with the
 * audio's length. Once each trace has had its frames and its Finish, Draw reads both and paints
 * through Canvas, which mixes GDI calls with direct pixel writes. PlotLayout is the shared
 * geometry: it sets how many columns the envelopes gather and where Draw puts them, so the two
 * must keep agreeing.
 */
#include "tools/cli/plot.h"

#include "platform/platform.h"
#include "tools/cli/wide_text.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <limits>

namespace plot {

namespace {

constexpr double kPi = 3.141592653589793;

// Sizes in pixels. PlotLayout adds them up from top to bottom, and the offsets of labels in Draw
// assume the room that they leave.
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

// The product of finite values, without the library's checks for infinities.
std::complex<double> Times(std::complex<double> x, std::complex<double> y) {
    return {x.real() * y.real() - x.imag() * y.imag(), x.real() * y.imag() + x.imag() * y.real()};
}

// Forward transform in place and unscaled, so whoever reads the result must allow for the factor
// n. The size must be a power of two.
void Fft(std::vector<std::complex<double>>& a) {
    const size_t n = a.size();
    // Puts the values in bit-reversed order, with j as a counter that carries from the top bit
    // down: for n = 8 it runs 4, 2, 6, 1, 5, 3, 7. Swapping only where i < j exchanges each pair
    // once; a second swap would undo it.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    // Joins transforms of half the length into ones of the full length, doubling until the whole
    // array is one transform. Within a block, w turns by one step per pair.
    for (size_t length = 2; length <= n; length <<= 1) {
        const std::complex<double> step = std::polar(1.0, -2 * kPi / static_cast<double>(length));
        for (size_t i = 0; i < n; i += length) {
            std::complex<double> w = 1.0;
            for (size_t k = 0; k < length / 2; ++k) {
                const std::complex<double> u = a[i + k], v = Times(a[i + k + length / 2], w);
                a[i + k] = u + v;
                a[i + k + length / 2] = u - v;
                w = Times(w, step);
            }
        }
    }
}

// The smallest of 1, 2 and 5 times a power of ten that is at least v.
double NiceCeiling(double v) {
    // Written as a negation so that NaN, like zero and negative values, gives 1 and stays out of
    // the logarithm.
    if (!(v > 0)) return 1.0;
    const double decade = std::pow(10.0, std::floor(std::log10(v)));
    // For v = 0.35 the decade is 0.1; 0.1 and 0.2 are too small, so the answer is 0.5. The
    // tolerance keeps a value that rounding left just above a step from jumping to the next one.
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * decade >= v * (1 - 1e-9)) return m * decade;
    return 10 * decade;
}

std::string Number(double v) {
    char text[32];
    // Values next to zero, minus zero included, print as "0". The six digits of %g also hide the
    // rounding that tick positions gather by repeated addition.
    std::snprintf(text, sizeof text, "%g", std::fabs(v) < 1e-12 ? 0.0 : v);
    return text;
}

std::string Hz(double f) {
    char text[32];
    if (f >= 1000) std::snprintf(text, sizeof text, "%gk", f / 1000);
    else std::snprintf(text, sizeof text, "%g", f);
    return text;
}

// A COLORREF holds red in its lowest byte, the reverse of the 0xRRGGBB colours used here.
COLORREF Gdi(uint32_t rgb) { return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

// A 32-bit top-down bitmap in a memory device context.
class Canvas {
public:
    // When the context or the bitmap cannot be made, bits stays null and Ok answers false. Fill,
    // Span and Take go through bits, so Ok has to be asked before them.
    Canvas(int pixelsWide, int pixelsHigh) : width(pixelsWide), height(pixelsHigh) {
        dc = CreateCompatibleDC(nullptr);
        void* pixels = nullptr;
        if (dc) bitmap = vhost::CreateBgrxSection(dc, pixelsWide, pixelsHigh, &pixels);
        if (bitmap && pixels) {
            previous = SelectObject(dc, bitmap);
            bits = static_cast<uint32_t*>(pixels);
        }
        // A negative height asks for the height of the characters, without the internal leading.
        font = MakeFont(-13, FW_NORMAL);
        bold = MakeFont(-16, FW_BOLD);
    }
    ~Canvas() {
        // The bitmap must leave the context before it is deleted, since GDI does not delete a
        // bitmap that is still selected. The fonts need no such step: Text and TextWidth put the
        // old one back each time.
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
        // GDI may still hold drawing calls in its batch; they must reach the bitmap before its
        // pixels are written directly, or they could land on top later. The right and bottom edges
        // are not included.
        GdiFlush();
        for (int y = std::max(top, 0); y < std::min(bottom, height); ++y)
            for (int x = std::max(left, 0); x < std::min(right, width); ++x) bits[y * width + x] = rgb;
    }
    // Lays the colour over one column's pixels from top to bottom, both included.
    void Span(int x, int top, int bottom, uint32_t rgb, int alpha) {
        // Does not flush GDI itself, as it runs once per column; Draw flushes before each panel's
        // run of spans.
        if (x < 0 || x >= width) return;
        for (int y = std::max(top, 0); y <= std::min(bottom, height - 1); ++y) {
            uint32_t& p = bits[y * width + x];
            // The unused top byte is masked off because Blend shifts the red part down without
            // masking it.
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
    // LineTo leaves out its end point, so the sides go round in one direction: each starts on the
    // corner pixel that the one before left out.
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
        const std::wstring wide = cli::Wide(text);
        TextOutW(dc, x, y, wide.c_str(), static_cast<int>(wide.size()));
        SelectObject(dc, old);
    }
    // Measures with the regular font, so the width does not hold for text drawn heavy.
    int TextWidth(const std::string& text) {
        HGDIOBJ old = SelectObject(dc, font);
        SIZE size = {};
        const std::wstring wide = cli::Wide(text);
        GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
        SelectObject(dc, old);
        return size.cx;
    }
    // Keeps drawing inside the frame's own lines; a clip rectangle leaves out its right and bottom
    // edges, hence the + 1 on the left and top only. It narrows the clip already set, so Unclip
    // must follow before anything is drawn elsewhere.
    void Clip(const Layout::Box& b) { IntersectClipRect(dc, b.left + 1, b.top + 1, b.right, b.bottom); }
    void Unclip() { SelectClipRgn(dc, nullptr); }

    vhost::Picture Take() {
        // Lines and text still in the batch would otherwise be absent from the picture.
        GdiFlush();
        return vhost::FromBgrx(bits, width, height);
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
    // For 7.3 seconds this is the ceiling of 0.73, a step of 1 and ticks at 0 to 7.
    double step = NiceCeiling(seconds / 10);
    return step > 0 ? step : 1;
}

}  // namespace

EnvelopeBuilder::EnvelopeBuilder(uint64_t frameCount, int columnCount) : frames(frameCount), columns(columnCount) {
    // With these starting values the first value added becomes both low and high, and a column
    // that gets none keeps low > high, the mark of an empty stretch.
    envelope.low.assign(columns, std::numeric_limits<double>::infinity());
    envelope.high.assign(columns, -std::numeric_limits<double>::infinity());
    if (frames == 0) first = columns;  // every stretch is empty
    // The two boundaries Add compares against are kept, so that most frames need no division.
    // UINT64_MAX stands for "no further column".
    firstEnd = first < columns ? End(first) : 0;
    nextStart = first + 1 < columns ? Start(first + 1) : UINT64_MAX;
}

uint64_t EnvelopeBuilder::Start(int column) const {
    return static_cast<uint64_t>(static_cast<double>(column) * frames / columns);
}

uint64_t EnvelopeBuilder::End(int column) const {
    // Every stretch holds at least one frame, even when columns outnumber frames. With 2 frames
    // over 4 columns, columns 0 and 1 both hold frame 0, and columns 2 and 3 hold frame 1.
    return std::max(static_cast<uint64_t>(static_cast<double>(column + 1) * frames / columns), Start(column) + 1);
}

void EnvelopeBuilder::Add(double value) {
    // The stretches holding this frame are the columns from the first one not
    // ended yet up to the last one started: one, unless columns outnumber frames.
    if (at < frames) {
        if (firstEnd <= at) {
            while (first < columns && End(first) <= at) ++first;
            firstEnd = first < columns ? End(first) : UINT64_MAX;
            nextStart = first + 1 < columns ? Start(first + 1) : UINT64_MAX;
        }
        for (int c = first; c < columns && (c == first || (c == first + 1 ? nextStart : Start(c)) <= at); ++c) {
            envelope.low[c] = std::min(envelope.low[c], value);
            envelope.high[c] = std::max(envelope.high[c], value);
        }
    }
    // Counts values past the last frame too, though they change no column.
    ++at;
}

Envelope MakeEnvelope(const wav::Audio& audio, int channel, size_t frames, int columns) {
    EnvelopeBuilder builder(frames, columns);
    const size_t have = std::min(audio.Frames(), frames);
    // Asking for a channel the audio lacks gives its last one.
    const int c = std::min(channel, audio.channels - 1);
    for (size_t f = 0; f < have; ++f) builder.Add(audio.samples[f * audio.channels + c] / wav::kFullScale);
    return builder.Result();
}

// hop is computed from n, so n must stay declared before it in the class: members are initialised
// in that order.
SpectrumBuilder::SpectrumBuilder(uint32_t sampleRate, int channelCount, uint64_t frames, int fftSize, int maxFrames)
    : channels(channelCount), have(frames), n(static_cast<size_t>(fftSize)), hop(n / 2) {
    spectrum.binHz = sampleRate ? static_cast<double>(sampleRate) / fftSize : 0;
    spectrum.db.assign(n / 2 + 1, -std::numeric_limits<double>::infinity());
    // used stays 0 here, which makes Add and Finish return early; the buffers below are not
    // allocated.
    if (have == 0 || channels < 1) return;
    window.resize(n);
    for (size_t i = 0; i < n; ++i) window[i] = 0.5 - 0.5 * std::cos(2 * kPi * i / n);
    // Rounds up so that the end of the audio is covered. With n = 4096 and 10000 frames: (10000 -
    // 4096 + 2047) / 2048 is 3, plus 1 is 4; the last starts at 6144 and runs 240 frames past the
    // end.
    frameCount = have <= n ? 1 : (have - n + hop - 1) / hop + 1;  // the last one padded with silence
    used = std::min<uint64_t>(frameCount, static_cast<uint64_t>(std::max(maxFrames, 1)));
    power.assign(n / 2 + 1, 0.0);
    recent.assign(n * channels, 0.0);
    buffer.resize(n);
    nextEnd = FrameStart(0) + static_cast<int64_t>(n);
}

int64_t SpectrumBuilder::FrameStart(uint64_t k) const {
    // Audio shorter than a frame sits in the middle of it, where the window is open.
    if (have < n) return -static_cast<int64_t>((n - have) / 2);
    // Spreads the chosen frames from the first to the last. With 5000 frames and 2000 used, k = 1
    // gives frame 2 and k = 1999 gives 4999. The inner maximum avoids dividing by zero when just
    // one is used.
    const uint64_t frame = used == frameCount ? k : k * (frameCount - 1) / std::max<uint64_t>(used - 1, 1);
    return static_cast<int64_t>(frame * hop);
}

void SpectrumBuilder::Add(const double* samples, size_t count) {
    if (used == 0) return;
    for (size_t i = 0; i < count; ++i) {
        std::copy(samples + i * channels, samples + (i + 1) * channels, recent.begin() + slot * channels);
        // The mask stands for a remainder by n and holds only because n is a power of two.
        slot = (slot + 1) & (n - 1);
        ++at;
        // Frames that take part are at least half a frame apart: one ends here at most.
        if (next < used && nextEnd == static_cast<int64_t>(at)) {
            // Must happen now: the ring holds exactly this frame's n audio frames, and the next
            // one added overwrites the oldest.
            Measure(nextEnd - static_cast<int64_t>(n));
            if (++next < used) nextEnd = FrameStart(next) + static_cast<int64_t>(n);
        }
    }
}

void SpectrumBuilder::Measure(int64_t start) {
    // The frames kept are [at - n, at); those not added (past the end) are silence.
    const int64_t end = static_cast<int64_t>(std::min(at, have));
    for (int c = 0; c < channels; ++c) {
        for (size_t i = 0; i < n; ++i) {
            const int64_t f = start + static_cast<int64_t>(i);
            // f is negative in the padding before audio shorter than a frame, so this test also
            // keeps the ring index valid.
            const double v = f >= 0 && f < end
                                 ? recent[(static_cast<size_t>(f) & (n - 1)) * channels + c] / wav::kFullScale
                                 : 0.0;
            buffer[i] = v * window[i];
        }
        Fft(buffer);
        // Power is summed, not level, so that Finish can take a true mean. The input is real, so
        // the bins above n/2 only mirror these.
        for (size_t b = 0; b <= n / 2; ++b) power[b] += std::norm(buffer[b]);
    }
}

Spectrum SpectrumBuilder::Finish() {
    if (used == 0) return spectrum;
    // What is left are the frames that reach past the end of the audio, whose end Add did not
    // meet. Their audio is still in the ring.
    for (; next < used; ++next) Measure(FrameStart(next));
    // A full-scale sine peaks at n/4 through the window.
    const double reference = 20 * std::log10(n / 4.0);
    // A sine of amplitude 1 gives n/4: half from the window's mean, half again because it splits
    // between two mirrored bins. For n = 4096 that is 1024, or 60.2 dB, which the subtraction
    // brings to 0 dB. Bins without power keep minus infinity.
    for (size_t b = 0; b <= n / 2; ++b) {
        const double mean = power[b] / (static_cast<double>(used) * channels);
        if (mean > 0) spectrum.db[b] = 10 * std::log10(mean) - reference;
    }
    return spectrum;
}

Spectrum LevelSpectrum(const wav::Audio& audio, int fftSize, int maxFrames) {
    SpectrumBuilder builder(audio.sampleRate, audio.channels, audio.Frames(), fftSize, maxFrames);
    builder.Add(audio.samples.data(), audio.Frames());
    return builder.Finish();
}

namespace {

// The pixel columns between a panel's side lines: 976 - 72 - 1 = 903. Draw computes the same
// number to index the envelopes. There must be at least one channel, or there is no front panel.
int Columns(int channels) {
    const Layout::Box b = PlotLayout(channels).waveforms.front();
    return b.right - b.left - 1;
}

}  // namespace

// The envelopes cover the shared span, so the shorter side's last columns stay empty; the spectrum
// gets the side's own length, so that its mean is not thinned by silence.
Trace::Trace(int channelCount, uint32_t rate, uint64_t frames, uint64_t spanned)
    : channels(std::max(channelCount, 1)), sampleRate(rate), span(spanned), spectra(rate, channelCount, frames) {
    for (int c = 0; c < channels; ++c) envelopes.emplace_back(span, Columns(channels));
}

void Trace::Add(const double* samples, size_t count) {
    for (size_t f = 0; f < count; ++f)
        for (int c = 0; c < channels; ++c) {
            const double v = samples[f * channels + c] / wav::kFullScale;
            peak = std::max(peak, std::fabs(v));
            envelopes[c].Add(v);
        }
    spectra.Add(samples, count);
}

// Needed before Draw, which reads spectrum's bins; they are empty until then.
void Trace::Finish() { spectrum = spectra.Finish(); }

const Envelope& Trace::EnvelopeOf(int channel) const { return envelopes[std::min(channel, channels - 1)].Result(); }

Layout PlotLayout(int channels) {
    Layout l;
    l.width = kWidth;
    int y = kTitleHeight;
    for (int c = 0; c < channels; ++c) {
        l.waveforms.push_back({kLeft, y, kWidth - kRight, y + kWavePanel});
        y += kWavePanel + kWaveGap;
    }
    // Takes back the gap after the last waveform and leaves room for the time axis and the
    // caption. For one channel y goes from 198 to 260, and the picture is 552 high.
    y += kAxisBelow - kWaveGap + kSpectrumGap;
    l.spectrum = {kLeft, y, kWidth - kRight, y + kSpectrumPanel};
    l.height = y + kSpectrumPanel + kAxisBelow + kBottom;
    return l;
}

vhost::Picture Draw(const wav::Audio& in, const wav::Audio& out, const std::string& title) {
    const uint64_t span = std::max(in.Frames(), out.Frames());
    Trace input(in.channels, in.sampleRate, in.Frames(), span),
        output(out.channels, out.sampleRate, out.Frames(), span);
    input.Add(in.samples.data(), in.Frames());
    output.Add(out.samples.data(), out.Frames());
    input.Finish();
    output.Finish();
    return Draw(input, output, title);
}

vhost::Picture Draw(const Trace& in, const Trace& out, const std::string& title) {
    const int channels = out.Channels();
    const Layout layout = PlotLayout(channels);
    Canvas canvas(layout.width, layout.height);
    if (!canvas.Ok()) return {};
    canvas.Fill(0, 0, layout.width, layout.height, kBackground);

    // The waveforms: the full-scale axis fits the larger peak of the two.
    const uint64_t frames = out.Span();
    const double seconds = out.SampleRate() ? static_cast<double>(frames) / out.SampleRate() : 0;
    const double peak = std::max(in.Peak(), out.Peak());
    // Leaves 5% of headroom: a peak of 0.45 gives 0.4725 and an axis to 0.5, while a peak of 1
    // gives an axis to 2. The floor keeps the scale above zero for silence.
    const double limit = NiceCeiling(std::max(peak * 1.05, 1e-4));
    const double timeStep = TimeStep(seconds);

    for (int c = 0; c < channels; ++c) {
        const Layout::Box& b = layout.waveforms[c];
        const int columns = b.right - b.left - 1;
        // Puts +limit on the first row inside the frame and -limit on the last, so the extremes do
        // not cover its lines.
        auto yOf = [&](double v) {
            return b.top + 1 + static_cast<int>(std::lround((limit - v) / (2 * limit) * (b.bottom - b.top - 2)));
        };
        auto xOf = [&](double t) { return b.left + static_cast<int>(std::lround(seconds > 0 ? t / seconds * columns : 0)); };
        for (double v : {-limit / 2, 0.0, limit / 2}) canvas.Line(b.left, yOf(v), b.right, yOf(v), kGrid);
        for (double t = timeStep; t < seconds; t += timeStep) canvas.Line(xOf(t), b.top, xOf(t), b.bottom, kGrid);
        // The grid lines must be in the bitmap before Span blends over them.
        GdiFlush();
        // The input goes first and the output over it; the header's kBoth is the colour of that
        // order.
        for (const Trace* trace : {&in, &out}) {
            const Envelope& e = trace->EnvelopeOf(c);
            const uint32_t colour = trace == &in ? kInputColour : kOutputColour;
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
            // The small allowance keeps the last tick when repeated addition leaves t just above
            // the duration.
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
    const Spectrum& inSpectrum = in.SpectrumOf();
    const Spectrum& outSpectrum = out.SpectrumOf();
    const double rate = out.SampleRate() ? out.SampleRate() : 44100;
    // The lower bound of 40 keeps the top of the axis above lowHz, so the logarithm that xOfHz
    // divides by stays positive.
    const double lowHz = 20, highHz = std::max(rate / 2, 40.0);
    double top = -std::numeric_limits<double>::infinity();
    for (const Spectrum* sp : {&inSpectrum, &outSpectrum})
        for (size_t k = 1; k < sp->db.size(); ++k)
            if (k * sp->binHz >= lowHz) top = std::max(top, sp->db[k]);
    // Rounds up to a multiple of 10 dB: a peak of -3.2 gives 0. The tiny addition gives a peak
    // lying exactly on a multiple the next one up, so it does not touch the frame. Silence gives
    // 0.
    top = std::isfinite(top) ? 10 * std::ceil(top / 10 + 1e-9) : 0;
    const double bottom = top - 100;
    // Equal ratios take equal widths. With a top of 22050 Hz, 1000 Hz lies at ln 50 / ln 1102.5 =
    // 0.558 of the 904 pixels, 505 from the left.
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
            // The whole bins between the pixel's two frequencies. At 44100 Hz and 4096 points a
            // bin is 10.77 Hz wide, so the first pixel, 20 to 20.16 Hz, gives k0 = 2 and k1 = 1:
            // no bin, and the level is taken between bins 1 and 2.
            const size_t k0 = static_cast<size_t>(std::ceil(f0 / sp->binHz)), k1 = static_cast<size_t>(f1 / sp->binHz);
            if (k1 >= k0 && k0 < bins) {
                for (size_t k = k0; k <= k1 && k < bins; ++k) level = std::max(level, sp->db[k]);
            } else {
                const double at = std::min(f0 / sp->binHz, static_cast<double>(bins - 1));
                const size_t k = std::min(static_cast<size_t>(at), bins - 2);
                const double a = sp->db[k], b = sp->db[k + 1];
                // Interpolating with minus infinity could give NaN, so a silent neighbour leaves
                // the other bin's level.
                level = std::isfinite(a) && std::isfinite(b) ? a + (b - a) * (at - k) : std::max(a, b);
            }
            // Lets the curve run up to 5 dB outside the box, where the clip hides it; silence lies
            // 12 pixels below the frame instead of along its bottom line.
            const double shown = std::isfinite(level) ? std::clamp(level, bottom - 5, top + 5) : bottom - 5;
            points.push_back({x, yOfDb(shown)});
        }
        canvas.Polyline(points, sp == &inSpectrum ? kInputColour : kOutputColour, 2);
    }
    // The frame, ticks and labels that follow lie outside the clip and would be cut off.
    canvas.Unclip();
    canvas.Frame(s);
    for (double db = top; db >= bottom - 1e-9; db -= 20) {
        canvas.Line(s.left - 4, yOfDb(db), s.left, yOfDb(db), kFrame);
        canvas.Text(s.left - 7, yOfDb(db) - 7, Number(db), TA_RIGHT, kMuted);
    }
    for (double f : {20.0, 50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0, 20000.0}) {
        // At a sample rate of 22050 the axis ends at 11025 Hz, so the 20000 label is left out.
        if (f < lowHz || f > highHz) continue;
        canvas.Line(xOfHz(f), s.bottom, xOfHz(f), s.bottom + 4, kFrame);
        canvas.Text(xOfHz(f), s.bottom + 6, Hz(f), TA_CENTER, kMuted);
    }
    canvas.Text((s.left + s.right) / 2, s.bottom + 24, "frequency (Hz)", TA_CENTER);
    canvas.Text(kLeft - 56, s.top - 18, "level spectrum (dB of full scale)", TA_LEFT, kMuted);

    // Title and legend.
    canvas.Text(kLeft - 56, 12, title, TA_LEFT, kText, true);
    // The legend is laid out from the right edge leftwards, so the output, first in the list, ends
    // up rightmost. Each step back covers the name, then a 16-pixel swatch with its gap of 6, then
    // 18 before the next entry.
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
