// Ways for a call to fault, for the fault guard's tests and the hostile test
// plug-ins. Each is a call of its own that the compiler can neither fold nor
// drop: the null pointer and the zero are volatiles it cannot see through.
#pragma once

namespace faults {

inline int* volatile nowhere = nullptr;

// An access violation.
__attribute__((noinline)) inline void WriteThroughNull() { *nowhere = 1; }

// An integer division by zero; the quotient is stored, so the division stays.
__attribute__((noinline)) inline int DivideByZero() {
    volatile int zero = 0;
    volatile int quotient = 10 / zero;
    return quotient;
}

__attribute__((noinline)) inline void IllegalInstruction() { asm volatile("ud2"); }

// Leaves two values on the x87 stack and both control words changed, then
// writes through null.
__attribute__((noinline)) inline void FaultWithTheFloatUnitChanged() {
    const unsigned short chopSingle = 0x0C7F;  // 24-bit precision, round toward zero
    const unsigned int flushDownward = 0x9FC0 | 0x2000 | 0x0040;  // masked, FTZ, DAZ, round down
    asm volatile("fldcw %0\n\tldmxcsr %1\n\tfld1\n\tfldpi" : : "m"(chopSingle), "m"(flushDownward));
    WriteThroughNull();
}

}  // namespace faults
