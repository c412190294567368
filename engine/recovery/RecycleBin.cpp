/*
 * Gives recycled "$R" files back their former names from the path stored in their "$I" companion.
 * The constructor indexes companions once, by the first 12 bytes of their names. Restore maps the
 * "$R" name to its companion key and prefers a candidate in the same parent folder. It reads at
 * most kCompanionMaxBytes of that companion and rejects one whose full size exceeds what its
 * version holds. The free functions parse the companion's UTF-16 path, which stops at the first
 * zero unit.
 */
#include "recovery/RecycleBin.h"

#include "core/ByteReader.h"
#include "core/Log.h"
#include "core/TextConv.h"
#include "drive/NTFSDrive.h"
#include "ntfs/Attribute.h"

#include <algorithm>

namespace kalvero {

namespace {
constexpr std::size_t kCompareLength = 12;      // the companion name's buffer held 12 characters
constexpr std::size_t kMaxPathUnits = 260;
constexpr std::uint64_t kVersion2 = 2;

// Names shorter than 12 bytes are kept whole; "$IAB12CD.docx" keys as "$IAB12CD.doc".
std::string CompanionKey(const std::string& name) { return name.substr(0, kCompareLength); }
}  // namespace

std::string FormerPathFromCompanion(std::span<const std::uint8_t> data) {
    ByteReader r(data);
    std::size_t pathOffset = 24;
    std::size_t units = kMaxPathUnits;
    if (r.ReadU64LittleEndian(0) == kVersion2) {
        pathOffset = 28;
        // A failed length read leaves the 260-unit limit; a stored length is clamped to 32767
        // units.
        if (auto length = r.ReadU32LittleEndian(24)) units = std::min<std::size_t>(*length, 32767);
    }
    // Data no longer than the header yields an empty path.
    if (data.size() <= pathOffset) return {};
    auto bytes = data.subspan(pathOffset);
    std::size_t n = 0;
    while (n < units && 2 * n + 1 < bytes.size() && (bytes[2 * n] | bytes[2 * n + 1]) != 0) ++n;
    return Utf16LeToUtf8(bytes, n);
}

bool CompanionTooLarge(std::span<const std::uint8_t> head, std::uint64_t fullSize) {
    const bool version2 = ByteReader(head).ReadU64LittleEndian(0) == kVersion2;
    // Anything not marked version 2 is held to the 544-byte version 1 size.
    return fullSize > (version2 ? kCompanionMaxBytes : kCompanionV1Bytes);
}

std::string FormerNameFromCompanion(std::span<const std::uint8_t> data) {
    std::string path = FormerPathFromCompanion(data);
    // Trailing backslashes are skipped, so "C:\\dir\\" gives "dir"; an empty path or one of only
    // backslashes gives "".
    std::size_t end = path.find_last_not_of('\\');
    if (end == std::string::npos) return {};
    std::size_t start = path.rfind('\\', end);
    start = (start == std::string::npos) ? 0 : start + 1;
    return path.substr(start, end + 1 - start);
}

RecycleBinNames::RecycleBinNames(CNTFSDrive& drive, const DeletedFileHashMap& map) : m_drive(drive) {
    const auto& companions = drive.RecycleCompanions();
    // The scan's list is used on its own; the map is a fallback only when the scan met no
    // companions.
    if (!companions.empty()) {
        for (const auto& c : companions)
            m_companions[CompanionKey(c.name)].push_back({c.recordNumber, ReferenceRecord(c.parentReference)});
        return;
    }
    std::vector<const FileDetail*> records;
    for (const auto& [number, record] : map) {
        const std::string& name = record->fileName;
        if (name.size() >= 2 && name[0] == '$' && name[1] == 'I') records.push_back(record);
    }
    // Sorting by record number fixes the candidate order, and so Restore's fallback to front(),
    // independently of hash map order.
    std::sort(records.begin(), records.end(),
              [](const FileDetail* a, const FileDetail* b) { return a->recordNumber < b->recordNumber; });
    for (const FileDetail* d : records)
        m_companions[CompanionKey(d->fileName)].push_back({d->recordNumber, ReferenceRecord(d->parentReference)});
}

bool RecycleBinNames::IsRecycledName(const std::string& fileName) {
    // "$RAB12CD.txt" passes (index 8 is '.'); "$RAB12CD" has only 8 bytes and fails.
    return fileName.size() > 8 && fileName[0] == '$' && fileName[1] == 'R' && fileName[8] == '.';
}

bool RecycleBinNames::Restore(FileDetail& record) {
    if (!IsRecycledName(record.fileName)) return false;
    log::Message("A file deleted from Recycle Bin is found.");
    // Swaps "$R" for "$I" and keeps the next 10 characters, giving the same 12-byte key the index
    // uses.
    const std::string companionName = "$I" + record.fileName.substr(2, 10);
    log::Message("Trying to find a file name for this file.");
    auto it = m_companions.find(CompanionKey(companionName));
    if (it == m_companions.end()) return false;
    const std::uint64_t folder = ReferenceRecord(record.parentReference);
    // With no candidate in the recycled file's folder, the first one indexed is used.
    const Candidate* chosen = &it->second.front();
    for (const Candidate& c : it->second) {
        if (c.parentRecord == folder) {
            chosen = &c;
            break;
        }
    }
    // Read no more than the format can need; a companion claiming more is
    // damage (a 4 GiB "companion" must not cost 4 GiB of memory).
    std::vector<std::uint8_t> data;
    std::uint64_t fullSize = 0;
    if (m_drive.ReadFileHead(chosen->recordNumber, kCompanionMaxBytes, data, fullSize) != 0) {
        log::Message(log::Format("Error when trying to retrieve contents of %s", companionName.c_str()));
        return false;
    }
    if (CompanionTooLarge(data, fullSize)) {
        log::Error(log::Format("The Recycle Bin companion %s claims %llu bytes, more than its format holds; it is not used.",
                               companionName.c_str(), static_cast<unsigned long long>(fullSize)));
        return false;
    }
    std::string former = FormerNameFromCompanion(data);
    if (former.empty()) return false;
    record.fileName = former;
    record.originalPath = FormerPathFromCompanion(data);
    // The not-in-source marker ending the old text is carried onto the new text.
    const bool elsewhere = record.attributeText.ends_with(kDataNotInSourceWords);
    record.attributeText = "Deleted in Recycle Bin";
    if (elsewhere) record.attributeText += kDataNotInSourceWords;
    log::Message("A file name retrieved from Recycle Bin.");
    return true;
}

}  // namespace kalvero
