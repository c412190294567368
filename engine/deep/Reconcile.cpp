/*
 * Turns carved files into list rows. Record starts are indexed by first cluster; each carve is
 * then either dropped or given a FileDetail. A carve is dropped when a listed record has the same
 * first cluster and length, or when it starts in a cluster a listed file claims. A kept carve
 * takes its name from the first source that yields one: a matching unlisted record, a unique name
 * in a folder index, the content's own hints, and finally the type and cluster. Rows are kept in
 * the DetailStore and returned in the order of the carves.
 */
#include "deep/Reconcile.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

namespace kalvero::deep {

namespace {

// Hints are text from the content, chosen by whoever made the file: they
// become one name component, never a path, and stay short.
constexpr std::size_t kMaxHintBytes = 120;

// Control bytes, DEL and both slashes become spaces and ':' becomes '-', so the text can never
// form a path; "a//b" gives "a b".
std::string OneComponent(std::string_view text) {
    std::string out;
    out.reserve(std::min(text.size(), kMaxHintBytes));
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F || c == '/' || c == '\\')
            c = ' ';
        else if (c == ':')
            c = '-';
        // A space is dropped when nothing is kept yet or the last kept byte is a space, so " x
        // y" becomes "x y".
        if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
        out += c;
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
    // Only text longer than 120 bytes is cut. Continuation bytes (10xxxxxx) are backed over, so a
    // character straddling byte 120 is dropped whole; out[cut] is in range because size exceeds
    // the cut.
    if (out.size() > kMaxHintBytes) {
        // Cut at a character's start, not inside a UTF-8 sequence.
        std::size_t cut = kMaxHintBytes;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
        out.resize(cut);
        while (!out.empty() && out.back() == ' ') out.pop_back();
    }
    return out;
}

// An empty stem stays empty even with a type, so callers can test the result and fall through to
// the next name source; an empty type adds no dot.
std::string WithType(std::string stem, std::string_view type) {
    if (stem.empty()) return stem;
    if (!type.empty()) {
        stem += '.';
        stem += type;
    }
    return stem;
}

// The member's own name without its folders and extension: what an archive
// holding "photos/beach.jpg" is called after.
std::string MemberStem(std::string_view member) {
    // Either slash ends a folder name. A dot at index 0 is kept, so ".profile" stays whole;
    // "a.tar.gz" gives "a.tar".
    const std::size_t slash = member.find_last_of("/\\");
    if (slash != std::string_view::npos) member.remove_prefix(slash + 1);
    const std::size_t dot = member.rfind('.');
    if (dot != std::string_view::npos && dot > 0) member = member.substr(0, dot);
    return std::string(member);
}

void FillFromCarve(const CarvedFile& carve, std::uint32_t bytesPerCluster, FileDetail& d) {
    d.foundBy = FoundBy::Content;
    d.type = carve.found.type;
    d.position = carve.offset;
    d.fileSize = carve.found.length;
    d.lowConfidence = carve.found.confidence == carve::Confidence::Low;
    d.deleted = true;
    d.attributeText = MakeAttributeText(0, true);
    // Length rounded up to clusters: 5000 bytes at 4096 gives 1 + 1 = 2. A zero cluster size or a
    // zero length gives 1.
    d.clusterCount = bytesPerCluster ? carve.found.length / bytesPerCluster + (carve.found.length % bytesPerCluster != 0) : 1;
    if (d.clusterCount == 0) d.clusterCount = 1;
    // The structure held from the first byte to the last, in clusters no
    // live file and no record claims.
    d.state = FileState::Excellent;
    d.recoverable = 100;
}

}  // namespace

std::string NameFromHints(const carve::NameHints& hints, std::string_view type) {
    // Order of preference: title, then date and camera joined by a space (either alone when the
    // other is empty), then the archive member's stem. Each is made one component first.
    if (std::string title = OneComponent(hints.title); !title.empty()) return WithType(title, type);
    std::string date = OneComponent(hints.date);
    std::string camera = OneComponent(hints.camera);
    if (!date.empty() || !camera.empty())
        return WithType(date.empty() ? camera : camera.empty() ? date : date + " " + camera, type);
    if (std::string member = OneComponent(MemberStem(hints.member)); !member.empty()) return WithType(member, type);
    return {};
}

std::string NameFromCluster(std::uint64_t cluster, std::string_view type) {
    // Cluster 81234 with "jpg" gives "cluster 81234.jpg"; an empty type gives "cluster 81234".
    return WithType("cluster " + std::to_string(cluster), type);
}

ReconcileResult ReconcileCarves(std::vector<CarvedFile> carves, const ReconcileInput& input, DetailStore& store) {
    ReconcileResult result;
    // A multimap, because several records can say their data starts at the same cluster. The
    // pointers refer into input.records, which this call never changes.
    std::unordered_multimap<std::uint64_t, const RecordStart*> starts;
    starts.reserve(input.records.size());
    for (const RecordStart& r : input.records) starts.emplace(r.firstCluster, &r);
    // A zero cluster size falls back to 1, so the division cannot trap; the "cluster" is then a
    // byte offset.
    const std::uint64_t bpc = input.bytesPerCluster ? input.bytesPerCluster : 1;

    for (CarvedFile& carve : carves) {
        const std::uint64_t cluster = carve.offset / bpc;
        // The record whose data begins here and is as long as the carve.
        const RecordStart* same = nullptr;
        auto [first, last] = starts.equal_range(cluster);
        // Among records at this cluster with the carve's length and a detail, a listed one wins
        // and ends the search; otherwise the last unlisted match is kept.
        for (auto it = first; it != last; ++it) {
            if (it->second->dataSize == carve.found.length && it->second->detail) {
                same = it->second;
                if (same->listed) break;
            }
        }
        if (same && same->listed) {
            ++result.sameAsRecord;
            continue;
        }
        // Claims are tested only when no record matched, so a carve matching an unlisted record is
        // kept even inside claimed clusters.
        if (!same && input.listedClaims && input.listedClaims->Claimed(cluster)) {
            ++result.insideRecord;
            continue;
        }
        FileDetail d;
        FillFromCarve(carve, input.bytesPerCluster, d);
        if (same) {
            // The unlisted record's name, folder, parent and times replace the blanks; the size,
            // state and confidence set by FillFromCarve stay.
            const FileDetail& r = *same->detail;
            d.fileName = r.fileName;
            d.folder = r.folder;
            d.parentReference = r.parentReference;
            d.creationTime = r.creationTime;
            d.modificationTime = r.modificationTime;
            d.mftChangeTime = r.mftChangeTime;
            d.accessTime = r.accessTime;
            d.nameFrom = NameFrom::Record;
        } else if (auto indexed = input.names ? input.names->UniqueName(carve.found.length, carve.found.type)
                                              : std::nullopt) {
            // The index is asked only when no record matched, and it answers only when exactly one
            // name fits this size and type.
            d.fileName = std::move(indexed->name);
            d.folder = std::move(indexed->folder);
            d.creationTime = indexed->creationTime;
            d.modificationTime = indexed->modificationTime;
            d.mftChangeTime = indexed->mftChangeTime;
            d.accessTime = indexed->accessTime;
            d.nameFrom = NameFrom::Index;
        } else if (std::string hinted = NameFromHints(carve.found.hints, carve.found.type); !hinted.empty()) {
            d.fileName = std::move(hinted);
            d.nameFrom = NameFrom::Content;
        } else {
            d.fileName = NameFromCluster(cluster, carve.found.type);
            d.nameFrom = NameFrom::TypeAndCluster;
        }
        // The store keeps the detail; finds holds the pointer it returns.
        result.finds.push_back(store.Keep(std::move(d)));
    }
    return result;
}

}  // namespace kalvero::deep
