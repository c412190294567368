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
    // Every cluster of a text (or of a bare frame chain) starts like one:
    // inside a low-confidence file its own format is not tried again, or a
    // long log file would be walked once from each of its clusters and
    // listed in pieces besides.
    if (offset < m_lowUntil)
        std::erase(candidates, m_lowFormat);
    if (candidates.empty()) return;
    VolumeCarveSource source(reader, offset, spaceEnd - offset);
    for (const carve::Format* format : candidates) {
        carve::Verdict verdict = format->validate(source);
        if (!verdict.found || verdict.found->length == 0 || verdict.found->length > source.Size()) continue;
        CarvedFile file{offset, std::move(*verdict.found)};
        // A file of proven structure is skipped over; a low-confidence one
        // is not trusted to hide what starts inside it.
        if (file.found.confidence == carve::Confidence::High) {
            m_skipUntil = offset + file.found.length;
        } else if (offset >= m_lowUntil) {
            m_lowUntil = offset + file.found.length;
            m_lowFormat = format;
        }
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
    // Where the next file of proven structure after each one starts.
    std::vector<std::uint64_t> nextHigh(files.size() + 1, ~std::uint64_t{0});
    for (std::size_t i = files.size(); i-- > 0;)
        nextHigh[i] = files[i].found.confidence == carve::Confidence::High ? files[i].offset : nextHigh[i + 1];
    // A low-confidence file that a file of proven structure starts inside
    // ran into it and is not a file of its own; one that starts inside the
    // low-confidence file kept before it is a piece of that one.
    std::vector<CarvedFile> kept;
    kept.reserve(files.size());
    std::uint64_t lowEnd = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const CarvedFile& f = files[i];
        if (f.found.confidence == carve::Confidence::Low) {
            const std::uint64_t end = f.offset + f.found.length;
            if (f.offset < lowEnd || nextHigh[i + 1] < end) continue;
            lowEnd = end;
        }
        kept.push_back(std::move(files[i]));
    }
    m_found = kept.size();
    return kept;
}

}  // namespace kalvero::deep
