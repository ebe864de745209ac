/*
 * Draws one bar over itself on the error output, and only when the whole percent has changed.
 */
#include "tools/cli/progress_bar.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace cli {

void ProgressBar::Update(double fraction) {
    if (!shown) return;
    const int percent = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100);
    if (percent == last) return;
    last = percent;
    const int width = 40;
    const int filled = percent * width / 100;
    std::fprintf(stderr, "\rprocessing [%s%s] %3d%%", std::string(filled, '#').c_str(),
                 std::string(width - filled, '-').c_str(), percent);
    std::fflush(stderr);
    drawn = true;
}

void ProgressBar::Clear() {
    if (!drawn) return;
    // The bar takes 58 characters, so 60 spaces cover it.
    std::fprintf(stderr, "\r%s\r", std::string(60, ' ').c_str());
    std::fflush(stderr);
    drawn = false;
    // Forgetting the percent lets the next Update draw again even when it has not moved.
    last = -1;
}

void ProgressBar::Finish() {
    if (shown && drawn) std::fprintf(stderr, "\n");
    std::fflush(stderr);
    drawn = false;
}

}  // namespace cli
