/*
 * Gives recycled "$R" files back their former names by pairing each one with its "$I" companion
 * among the deleted records and reading the path stored in that companion. The constructor indexes
 * every "$I" record once by a 12-character key. Restore builds the companion's name from the
 * record's own name, looks it up, has the drive read the companion's content, and passes those
 * bytes to FormerNameFromCompanion. A record changes only when every step succeeds and the parsed
 * name is not empty.
 */
#include "RecycleBin.h"

#include "ByteReader.h"
#include "Log.h"
#include "NTFSDrive.h"
#include "TextConv.h"

namespace kalvero {

namespace {
constexpr std::size_t kCompareLength = 12;      // the companion name's buffer held 12 characters
constexpr std::size_t kMaxPathUnits = 260;
constexpr std::uint64_t kVersion2 = 2;

// A name shorter than 12 characters is its own key, so short names still pair with each other.
std::string CompanionKey(const std::string& name) { return name.substr(0, kCompareLength); }
}  // namespace

std::string FormerNameFromCompanion(std::span<const std::uint8_t> data) {
    ByteReader r(data);
    std::size_t pathOffset = 24;
    std::size_t units = kMaxPathUnits;
    if (r.ReadU64LittleEndian(0) == kVersion2) {
        pathOffset = 28;
        // In version 2 the stored length replaces the default of 260 units and is capped at 32767
        // units.
        if (auto length = r.ReadU32LittleEndian(24)) units = std::min<std::size_t>(*length, 32767);
    }
    if (data.size() <= pathOffset) return {};
    auto bytes = data.subspan(pathOffset);
    std::size_t n = 0;
    while (n < units && 2 * n + 1 < bytes.size() && (bytes[2 * n] | bytes[2 * n + 1]) != 0) ++n;
    std::string path = Utf16LeToUtf8(bytes, n);
    // Trailing backslashes are skipped first, so "C:\docs\note.txt\" gives "note.txt"; a path of
    // only backslashes gives "".
    std::size_t end = path.find_last_not_of('\\');
    if (end == std::string::npos) return {};
    std::size_t start = path.rfind('\\', end);
    start = (start == std::string::npos) ? 0 : start + 1;
    return path.substr(start, end + 1 - start);
}

RecycleBinNames::RecycleBinNames(CNTFSDrive& drive, const DeletedFileHashMap& map) : m_drive(drive) {
    for (const auto& [number, record] : map) {
        const std::string& name = record->fileName;
        // emplace keeps the first record under a key, so later duplicates are ignored.
        if (name.size() >= 2 && name[0] == '$' && name[1] == 'I') m_companions.emplace(CompanionKey(name), record);
    }
}

bool RecycleBinNames::IsRecycledName(const std::string& fileName) {
    return fileName.size() > 8 && fileName[0] == '$' && fileName[1] == 'R' && fileName[8] == '.';
}

bool RecycleBinNames::Restore(FileDetail& record) {
    if (!IsRecycledName(record.fileName)) return false;
    log::Message("A file deleted from Recycle Bin is found.");
    // Takes up to 10 characters after "$R", which with "$I" makes exactly the 12-character key
    // used by the index.
    const std::string companionName = "$I" + record.fileName.substr(2, 10);
    log::Message("Trying to find a file name for this file.");
    auto it = m_companions.find(CompanionKey(companionName));
    if (it == m_companions.end()) return false;
    std::vector<std::uint8_t> data;
    std::uint32_t length = 0;
    // Any nonzero status from the drive counts as failure, and the record is left as it was.
    if (m_drive.Read_File(it->second->recordNumber, data, length) != 0) {
        log::Message(log::Format("Error when trying to retrieve contents of %s", companionName.c_str()));
        return false;
    }
    std::string former = FormerNameFromCompanion(data);
    if (former.empty()) return false;
    record.fileName = former;
    record.attributeText = "Deleted in Recycle Bin";
    log::Message("A file name retrieved from Recycle Bin.");
    return true;
}

}  // namespace kalvero
