// Arithmetic on numbers read from a disk: every product and sum of offsets,
// cluster numbers and sizes that a hostile volume controls goes through
// these, so an overflow is an answer ("no") and never a wrapped value.
#pragma once

#include <cstdint>
#include <optional>

namespace kalvero {

inline std::optional<std::uint64_t> CheckedMul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t out;
    if (__builtin_mul_overflow(a, b, &out)) return std::nullopt;
    return out;
}

inline std::optional<std::uint64_t> CheckedAdd(std::uint64_t a, std::uint64_t b) {
    std::uint64_t out;
    if (__builtin_add_overflow(a, b, &out)) return std::nullopt;
    return out;
}

// A signed sum (a run's cluster number plus its signed delta).
inline std::optional<std::int64_t> CheckedAdd(std::int64_t a, std::int64_t b) {
    std::int64_t out;
    if (__builtin_add_overflow(a, b, &out)) return std::nullopt;
    return out;
}

// a * b + c
inline std::optional<std::uint64_t> CheckedMulAdd(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
    auto product = CheckedMul(a, b);
    return product ? CheckedAdd(*product, c) : std::nullopt;
}

}  // namespace kalvero
