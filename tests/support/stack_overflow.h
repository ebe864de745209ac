// A recursion that overflows the stack, 4 KB a level: its depth bound is a
// volatile the compiler cannot see through, so it neither warns nor folds it.
#pragma once

namespace stackoverflow {

inline volatile int neverDeep = -1;

__attribute__((noinline)) inline int Recurse(int depth) {
    volatile char room[4096];
    room[0] = static_cast<char>(depth);
    if (depth == neverDeep) return 0;
    return Recurse(depth + 1) + room[0];
}

}  // namespace stackoverflow
