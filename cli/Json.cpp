/*
 * Turns scan rows and recovery results into JSON text on a FILE stream. JsonString makes every
 * string literal, and PrintJsonList and JsonResults build objects around it with printf, writing
 * the bare word null where a value is absent. PrintJsonList writes a whole listing array in one
 * call. JsonResults writes its array a piece at a time: its first Add opens the array, and Close
 * must follow the last Add, once, to end it.
 */
#include "Json.h"

#include "mft/FileDetail.h"

namespace kalvero::cli {

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (b < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", b);
                out += buf;
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

void PrintJsonList(std::FILE* out, const std::vector<ScanRow>& rows, bool streams, std::uint32_t bytesPerCluster) {
    std::fputs("[", out);
    bool first = true;
    for (const auto& l : rows) {
        const FileDetail& d = *l.detail;
        // Only a file of the current MFT has a record number of its own.
        const std::string record = d.foundBy == FoundBy::Record ? std::to_string(d.recordNumber) : "null";
        // Each object starts on a new line, two spaces in, after the comma that parts it from the
        // one before. folder, original_path and damaged are null when absent; attributes is the
        // raw number, beside status, its text.
        std::fprintf(out,
                     "%s\n  {\"id\": %s, \"record\": %s, \"name\": %s, \"size\": %llu, \"status\": %s, \"attributes\": %u, "
                     "\"recycle_bin\": %s, \"created\": %s, \"modified\": %s, \"folder\": %s, "
                     "\"original_path\": %s, \"recoverable\": %u, \"state\": %s, \"damaged\": %s, "
                     "\"found_by\": %s, \"name_from\": %s, \"type\": %s, \"low_confidence\": %s",
                     first ? "" : ",", JsonString(ListingId(d, bytesPerCluster)).c_str(), record.c_str(),
                     JsonString(d.fileName).c_str(),
                     static_cast<unsigned long long>(d.fileSize), JsonString(d.attributeText).c_str(), d.attributes,
                     l.recycleBin ? "true" : "false", JsonString(FileTimeToIso8601(d.creationTime)).c_str(),
                     JsonString(FileTimeToIso8601(d.modificationTime)).c_str(),
                     d.folder ? JsonString(d.folder.Path()).c_str() : "null",
                     d.originalPath.empty() ? "null" : JsonString(d.originalPath).c_str(), unsigned{d.recoverable},
                     JsonString(FileStateText(d.state)).c_str(),
                     d.damage.empty() ? "null" : JsonString(d.damage).c_str(),
                     JsonString(FoundByText(d.foundBy)).c_str(), JsonString(NameFromText(d.nameFrom)).c_str(),
                     JsonString(FileType(d)).c_str(), d.lowConfidence ? "true" : "false");
        // The streams array goes inside the file's object, so the closing brace is written only
        // after it.
        if (streams) {
            std::fputs(", \"streams\": [", out);
            for (std::size_t i = 0; i < d.streams.size(); ++i)
                std::fprintf(out, "%s{\"name\": %s, \"size\": %llu}", i ? ", " : "",
                             JsonString(d.streams[i].name).c_str(), static_cast<unsigned long long>(d.streams[i].size));
            std::fputs("]", out);
        }
        std::fputs("}", out);
        first = false;
    }
    // An empty listing prints [] on one line; otherwise the closing bracket goes on its own line
    // after the last object.
    std::fputs(rows.empty() ? "]\n" : "\n]\n", out);
}

void JsonResults::Add(const std::string& id, const std::string& record, const std::string& path, bool ok,
                      std::uint64_t bytes, const std::string& error, const std::string& partial, int intact,
                      const std::string& state) {
    // The first call writes the opening bracket where later ones write a comma. intact gives true
    // for 1, false for 0 and null for any negative value; error is null whenever ok is true,
    // whatever text is passed.
    std::fprintf(m_out,
                 "%s\n  {\"id\": %s, \"record\": %s, \"path\": %s, \"ok\": %s, \"intact\": %s, \"state\": %s, "
                 "\"bytes\": %llu, \"error\": %s, \"partial\": %s}",
                 m_first ? "[" : ",", JsonString(id).c_str(), record.c_str(), JsonString(path).c_str(),
                 ok ? "true" : "false", intact < 0 ? "null" : intact ? "true" : "false",
                 state.empty() ? "null" : JsonString(state).c_str(),
                 static_cast<unsigned long long>(bytes), ok ? "null" : JsonString(error).c_str(),
                 partial.empty() ? "null" : JsonString(partial).c_str());
    m_first = false;
}

// With no Add before it, this writes [], so the output is still a JSON array.
void JsonResults::Close() { std::fputs(m_first ? "[]\n" : "\n]\n", m_out); }

}  // namespace kalvero::cli
