// Test-only control over the program's reads of its source volume. The
// driver library is preloaded into kalvero, so its pread64, copy_file_range
// and sendfile64 stand in front of the C library's: a worker thread's reads of
// the source (not those through a mapping of it) can be held at a
// gate (a scan or a retrieval caught in the middle, for as long as a test
// needs), and every worker's reads are recorded, so a test can tell whether
// two workers ever used the volume at the same time. The shipped program has
// no hook for any of this.
#pragma once

#include <cstddef>
#include <string>

namespace readgate {

// The file or device whose reads are watched (its path as opened).
void Watch(const std::string& path);
// While closed, a worker's read of the watched source waits.
void Close();
void Open();
// Closes the gate at the `nth` (from 1) worker read of at least `bytes`
// from now on, before that read: the deep scan reads the volume in large
// blocks, the quick scan in small ones, so it is caught in its pass.
void CloseAtLargeRead(std::size_t bytes, int nth);
// Workers waiting at the gate right now.
int Waiting();
// Reads of the watched source by workers so far.
long Reads();
// Worker threads that have read the watched source, in the order of their
// first read.
int Readers();
// True when a worker read the source while another worker was still inside
// one of its reads (waiting at the gate counts).
bool Overlapped();

}  // namespace readgate
