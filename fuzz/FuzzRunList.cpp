// The run-list decoder on arbitrary bytes. The first 8 bytes give the first
// VCN; the rest is the list. Besides the sanitizers' checks, every run it
// hands out must be whole: a positive length, VCNs that follow on, and
// cluster numbers that neither go below 0 nor overflow.
#include "ntfs/DataRuns.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::uint64_t firstVcn = 0;
    if (size >= 8) {
        std::memcpy(&firstVcn, data, 8);
        data += 8;
        size -= 8;
    }
    kalvero::RunListDecoder decoder(std::span<const std::uint8_t>(data, size), firstVcn);
    std::uint64_t expectedVcn = firstVcn;
    std::size_t runs = 0;
    while (auto run = decoder.Next()) {
        if (run->length == 0 || run->vcn != expectedVcn) std::abort();
        if (__builtin_add_overflow(run->vcn, run->length, &expectedVcn)) std::abort();
        std::uint64_t end;
        if (!run->sparse && (__builtin_add_overflow(run->lcn, run->length, &end) ||
                             run->lcn > static_cast<std::uint64_t>(INT64_MAX)))
            std::abort();
        // Each run takes at least two bytes of the list.
        if (++runs > size / 2) std::abort();
    }
    if (decoder.Next()) std::abort();  // once ended, it stays ended
    return 0;
}
