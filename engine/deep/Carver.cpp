#include "deep/Carver.h"

#include <algorithm>

namespace kalvero::deep {

std::size_t VolumeCarveSource::Read(std::uint64_t offset, std::span<std::uint8_t> out) {
    if (offset >= m_size || out.empty()) return 0;
    out = out.first(static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), m_size - offset)));
    return m_reader.Read(m_start + offset, out);
}

void Carver::OnBlock(const PassBlock& block, PassReader& reader) {
    if (block.space != Space::Free || m_bytesPerCluster == 0) return;
    const std::uint64_t bpc = m_bytesPerCluster;
    const std::uint64_t end = block.offset + block.bytes.size();
    // Blocks begin at cluster starts.
    std::uint64_t at = std::max(block.offset, m_skipUntil);
    if (at % bpc != 0) at += bpc - at % bpc;
    while (at < end) {
        const std::uint64_t cluster = at / bpc;
        const std::uint64_t claimed = m_claims.NextClaimed(cluster);
        if (claimed == cluster) {
            // Over the claimed run at once: its clusters are a record's.
            const std::uint64_t next = m_claims.ClaimedUntil(cluster);
            if (next >= (end + bpc - 1) / bpc) break;
            at = next * bpc;
            continue;
        }
        // The space a file starting here may fill: up to the next claim or
        // the end of the free extent, whichever comes first.
        std::uint64_t spaceEnd = block.extentEnd;
        if (claimed != ~std::uint64_t{0} && claimed < spaceEnd / bpc + 1)
            spaceEnd = std::min(spaceEnd, claimed * bpc);
        const auto inBlock = static_cast<std::size_t>(at - block.offset);
        const std::size_t headBytes = std::min<std::size_t>(carve::kHeadBytes, block.bytes.size() - inBlock);
        TryAt(at, block.bytes.subspan(inBlock, headBytes), spaceEnd, reader);
        at = std::max(at + bpc, m_skipUntil);
        if (at % bpc != 0) at += bpc - at % bpc;
    }
}

void Carver::TryAt(std::uint64_t offset, std::span<const std::uint8_t> head, std::uint64_t spaceEnd,
                   PassReader& reader) {
    std::vector<const carve::Format*> candidates = carve::Candidates(head);
    if (candidates.empty()) return;
    VolumeCarveSource source(reader, offset, spaceEnd - offset);
    for (const carve::Format* format : candidates) {
        carve::Verdict verdict = format->validate(source);
        if (!verdict.found || verdict.found->length == 0 || verdict.found->length > source.Size()) continue;
        CarvedFile file{offset, std::move(*verdict.found)};
        // A file of proven structure is skipped over; a low-confidence one
        // is not trusted to hide what starts inside it.
        if (file.found.confidence == carve::Confidence::High) m_skipUntil = offset + file.found.length;
        m_files.push_back(std::move(file));
        ++m_found;
        return;
    }
    ++m_rejected;
}

void Carver::OnEnd(PassReader&) {}

std::vector<CarvedFile> Carver::TakeFiles() {
    std::vector<CarvedFile> files = std::move(m_files);
    m_files.clear();
    // A low-confidence file that runs over the start of the next file found
    // is not a file of its own.
    std::vector<CarvedFile> kept;
    kept.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const CarvedFile& f = files[i];
        if (f.found.confidence == carve::Confidence::Low && i + 1 < files.size() &&
            files[i + 1].offset < f.offset + f.found.length)
            continue;
        kept.push_back(std::move(files[i]));
    }
    m_found = kept.size();
    return kept;
}

}  // namespace kalvero::deep
