#pragma once

#include <cstddef>

// Heap use of a benchmark program, counted by a replacement of the global operator new that
// comes with this file's object: linking it in is enough.
namespace vantrel::benchheap {

// Bytes held now and bytes handed out so far.
std::size_t heapNow();
std::size_t heapTotal();
// Starts a measurement: the peak restarts from what is held now, which is returned.
std::size_t startHeapPeak();
// The most held at once since the last start.
std::size_t heapPeak();

}  // namespace vantrel::benchheap
