// The calling thread's floating-point control words, for tests that check a
// call leaves them as they were, or that run a call under chosen modes.
#pragma once

namespace floatunit {

inline unsigned short X87Control() {
    unsigned short word = 0;
    asm volatile("fnstcw %0" : "=m"(word));
    return word;
}

inline void SetX87Control(unsigned short word) { asm volatile("fldcw %0" : : "m"(word)); }

// The whole SSE word, sticky exception flags included.
inline unsigned int SseControl() {
    unsigned int word = 0;
    asm volatile("stmxcsr %0" : "=m"(word));
    return word;
}

inline void SetSseControl(unsigned int word) { asm volatile("ldmxcsr %0" : : "m"(word)); }

// The control bits of an SSE word, without the sticky exception flags.
inline constexpr unsigned int kSseFlags = 0x3F;
constexpr unsigned int SseControlBits(unsigned int word) { return word & ~kSseFlags; }

// Sets both control words while it lives, and gives back the ones it found.
class ScopedModes {
public:
    ScopedModes(unsigned short x87, unsigned int sse) : savedX87(X87Control()), savedSse(SseControl()) {
        SetX87Control(x87);
        SetSseControl(sse);
    }
    ~ScopedModes() {
        SetSseControl(savedSse);
        SetX87Control(savedX87);
    }
    ScopedModes(const ScopedModes&) = delete;
    ScopedModes& operator=(const ScopedModes&) = delete;

private:
    unsigned short savedX87;
    unsigned int savedSse;
};

// 2*3 + 2/3 on the x87 unit itself, whatever the compiler uses for doubles:
// NaN when values left on its stack leave no room.
inline double X87TwoThreeSum() {
    const double two = 2.0, three = 3.0;
    double result;
    asm volatile(
        "fldl %1\n\tfmull %2\n\t"
        "fldl %1\n\tfdivl %2\n\t"
        "faddp\n\tfstpl %0"
        : "=m"(result)
        : "m"(two), "m"(three));
    return result;
}

}  // namespace floatunit
