// The calling thread's floating-point control words, for tests that check a
// call leaves them as they were.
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

}  // namespace floatunit
