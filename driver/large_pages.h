#pragma once

namespace vantrel {

// Starts this program once more, with the same arguments and environment,
// with the C library's allocator asked to back its memory with transparent
// huge pages. Does nothing when that is already asked for, or when the
// program cannot be started again; then the run goes on as it is.
//
// A large part's run touches some hundreds of megabytes afresh in each step;
// where a first touch of a page is slow (tens of microseconds in some virtual
// machines), faulting those pages in outweighs the computation. The library
// reads the setting only when a process starts, so it cannot be set later.
void restartWithLargePages(char** argv);

}  // namespace vantrel
