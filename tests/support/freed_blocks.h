// A poisoning delete for the test programs that link it: while a Quarantine
// lives, every block given back through operator delete is filled with 0xDD
// and kept (never handed out again), so a test can ask whether an object was
// freed instead of reading freed memory that a later allocation reused.
#pragma once

namespace freed {

class Quarantine {
public:
    Quarantine();
    ~Quarantine();
    Quarantine(const Quarantine&) = delete;
    Quarantine& operator=(const Quarantine&) = delete;

    // True when the block at p was given back while this quarantine lived.
    bool Freed(const void* p) const;
};

}  // namespace freed
