// One bar over a whole process run, on the error output. Lines said
// meanwhile clear it first; it comes back with the next step.
#pragma once

namespace cli {

class ProgressBar {
public:
    explicit ProgressBar(bool visible) : shown(visible) {}
    // The fraction of the run done.
    void Update(double fraction);
    // Before a line is said.
    void Clear();
    void Finish();

private:
    bool shown;
    int last = -1;
    bool drawn = false;
};

}  // namespace cli
