// What the carver tests share: the committed samples (made by real tools,
// samples/make-samples.sh), the ways a found file gets damaged, and the
// validator of one table row.
#pragma once

#include "carve/Carve.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace kalvero::carve::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes Sample(std::string_view name) {
    const std::string path = std::string(KALVERO_CARVE_SAMPLES) + "/" + std::string(name);
    std::ifstream in(path, std::ios::binary);
    if (!in) ADD_FAILURE() << "missing sample " << path;
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline Bytes Noise(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    return b;
}

inline Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes Cut(const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)); }

// `count` bytes at `at` replaced by another file's, as when a cluster in the
// middle was taken by a later file.
inline Bytes Overwrite(Bytes b, std::size_t at, const Bytes& with, std::size_t count) {
    for (std::size_t i = 0; i < count && at + i < b.size(); ++i) b[at + i] = with[i % with.size()];
    return b;
}

inline const Format& Row(std::string_view type) {
    for (const Format& f : Formats())
        if (f.type == type) return f;
    ADD_FAILURE() << "no row " << type;
    return Formats().front();
}

inline Verdict Validate(std::string_view type, const Bytes& bytes) {
    MemorySource source(bytes);
    return Row(type).validate(source);
}

inline Verdict IdentifyBytes(const Bytes& bytes) {
    MemorySource source(bytes);
    return Identify(source);
}

// The file identified whole, with its exact length and kind; its verdict for
// further checks of the hints.
inline Verdict ExpectWhole(const Bytes& bytes, std::string_view type) {
    const Verdict v = IdentifyBytes(bytes);
    EXPECT_TRUE(v.found) << v.reason;
    if (v.found) {
        EXPECT_EQ(v.found->length, bytes.size());
        EXPECT_EQ(v.found->type, type);
    }
    return v;
}

}  // namespace kalvero::carve::test
