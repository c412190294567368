// Carving as an observer of the deep pass: at every cluster start of the
// free space that no record claims, the format table's cheap test, and for
// a candidate its validators, walking the file's own structure through the
// volume (from the pass's buffer where it holds the bytes). A file accepted
// is skipped over: nothing starts inside it.
#pragma once

#include "carve/Carve.h"
#include "deep/Claims.h"
#include "deep/DeepPass.h"

#include <cstdint>
#include <vector>

namespace kalvero::deep {

// A whole file found by its content.
struct CarvedFile {
    std::uint64_t offset = 0;   // of its first byte, from the volume's start
    carve::Found found;         // its length, type and the hints it holds
};

// The bytes from a candidate's start to the end of the space it lies in,
// read through the pass.
class VolumeCarveSource final : public carve::CarveSource {
public:
    VolumeCarveSource(PassReader& reader, std::uint64_t start, std::uint64_t size)
        : m_reader(reader), m_start(start), m_size(size) {}
    std::uint64_t Size() const override { return m_size; }
    std::size_t Read(std::uint64_t offset, std::span<std::uint8_t> out) override;

private:
    PassReader& m_reader;
    std::uint64_t m_start;
    std::uint64_t m_size;
};

class Carver final : public PassObserver {
public:
    // `claims` must be sealed and outlive the carver.
    Carver(const ClusterClaims& claims, std::uint32_t bytesPerCluster)
        : m_claims(claims), m_bytesPerCluster(bytesPerCluster) {}

    void OnBlock(const PassBlock& block, PassReader& reader) override;
    void OnEnd(PassReader& reader) override;
    std::uint64_t FoundSoFar() const override { return m_found; }

    // What was found, in volume order. A low-confidence file that a file
    // of proven structure starts inside is left out: it ran into another;
    // so is one that starts inside the low-confidence file before it.
    std::vector<CarvedFile> TakeFiles();
    // Candidates whose structure did not hold.
    std::uint64_t Rejected() const { return m_rejected; }

private:
    void TryAt(std::uint64_t offset, std::span<const std::uint8_t> head, std::uint64_t spaceEnd, PassReader& reader);

    const ClusterClaims& m_claims;
    std::uint32_t m_bytesPerCluster;
    std::vector<CarvedFile> m_files;
    // Nothing starts before this offset: it lies inside the last file found.
    std::uint64_t m_skipUntil = 0;
    // The low-confidence file found last ends here; its format is not
    // tried again before.
    std::uint64_t m_lowUntil = 0;
    const carve::Format* m_lowFormat = nullptr;
    std::uint64_t m_found = 0;
    std::uint64_t m_rejected = 0;
};

}  // namespace kalvero::deep
