/*
 * Pulls title, artist and date from a Vorbis comment block. It skips the vendor string by its
 * length, then steps through each length-prefixed field and copies the value of the first matching
 * key into a hint that is still empty. It stops quietly at the first length that runs past the
 * block.
 */
#include "carve/formats/VorbisComment.h"
#include "core/ByteReader.h"

#include <algorithm>

namespace kalvero::carve {

namespace {

// A file names itself with a few dozen fields; more is not a tag.
constexpr std::uint32_t kMaxFields = 1000;

bool KeyIs(std::string_view field, std::string_view key) {
    return field.size() > key.size() && field[key.size()] == '=' &&
           std::equal(key.begin(), key.end(), field.begin(), [](char a, char b) { return a == (b & ~0x20); });
}

}  // namespace

void VorbisCommentHints(std::span<const std::uint8_t> bytes, NameHints& hints) {
    ByteReader r(bytes);
    auto vendor = r.ReadU32LittleEndian(0);
    if (!vendor) return;
    // The sum is taken in 64 bits so that a huge vendor length cannot wrap.
    std::uint64_t at = 4 + std::uint64_t{*vendor};
    auto count = r.ReadU32LittleEndian(at);
    if (!count) return;
    at += 4;
    for (std::uint32_t i = 0; i < std::min(*count, kMaxFields); ++i) {
        auto length = r.ReadU32LittleEndian(at);
        // A cut-short field ends the walk, but the hints already filled are kept.
        if (!length || !r.Has(at + 4, *length)) return;
        const std::string_view field(reinterpret_cast<const char*>(bytes.data() + at + 4), *length);
        const std::pair<std::string_view, std::string*> keys[] = {
            {"TITLE", &hints.title}, {"ARTIST", &hints.author}, {"DATE", &hints.date}};
        for (auto [key, target] : keys)
            if (target->empty() && KeyIs(field, key)) {
                for (char c : field.substr(key.size() + 1))
                    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) target->push_back(c);
            }
        at += 4 + std::uint64_t{*length};
    }
}

}  // namespace kalvero::carve
