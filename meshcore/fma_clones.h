#pragma once

// Marks a hot geometric routine to be built twice, for the baseline
// instruction set and for processors with fused multiply-add, the loader
// picking one per machine; every routine it calls is inlined into each build.
// A fused multiply-add is exact either way, and no other contraction is
// allowed, so both builds give the same bits; the second saves the library
// call that every std::fma is on the baseline. A build for the host's own
// instruction set needs no second build, and a sanitizer build keeps one
// (instrumented, the inlined builds take many minutes to compile).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__FMA__) && \
    !defined(__SANITIZE_ADDRESS__)
#define VANTREL_FMA_CLONES __attribute__((target_clones("fma", "default"), flatten))
#else
#define VANTREL_FMA_CLONES
#endif
