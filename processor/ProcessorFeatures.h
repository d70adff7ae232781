// What the processor runs, for the row loops that have a wider build. The module and every host
// ask here, so that the answer comes from the same place in each program.
#ifndef LUMARINE_PROCESSOR_PROCESSORFEATURES_H
#define LUMARINE_PROCESSOR_PROCESSORFEATURES_H

#if defined(__x86_64__) && defined(__GLIBC__) && defined(__has_include)
#if __has_include(<sys/platform/x86.h>)
// The header declares its functions with C's _Bool, which g++ takes in C++ and clang++ does not.
#if defined(__cplusplus) && defined(__clang__)
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#else
#include <sys/platform/x86.h>
#endif
#define LUMARINE_FEATURES_FROM_GLIBC 1
#endif
#endif

// Whether the processor and the system run AVX2 instructions. glibc has read the processor's
// features once, when it started the program, and answers from its own record. gcc's
// __builtin_cpu_supports would link in a start-up routine that asks the processor again, in
// every program and library that uses it: about twenty CPUID instructions, each of which a
// virtual machine traps, for some 40 microseconds per start (a tenth of a small file's save).
inline bool ProcessorRunsAvx2()
{
#if defined(LUMARINE_FEATURES_FROM_GLIBC)
    return CPU_FEATURE_ACTIVE(AVX2);
#elif defined(__x86_64__) || defined(__i386__)
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

#endif
