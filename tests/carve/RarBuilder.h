// RAR archives made here, since Debian has no program that writes them: the
// block layout of RAR 4 and RAR 5 with stored members (and members marked
// packed, whose data no test decodes), every CRC computed as RAR computes
// it. The tests check the output with p7zip's RAR reader, so what they carve
// is what RAR's own readers accept. Used by the carver tests and the carve
// benchmark.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kalvero::carve::test {

struct RarMember {
    std::string name;  // '/' between folders; RAR 4 gets '\'
    std::vector<std::uint8_t> data;
    bool directory = false;
    bool packed = false;     // marked as packed with the normal method; the data is whatever it is
    bool unicode = false;    // RAR 4: the name also in RAR's Unicode form, after a zero byte
    bool timeRecord = false; // RAR 5: a file time record in the extra area
};

struct RarOptions {
    bool comment = false;  // a stored comment in a service block
    std::vector<std::uint8_t> trailer;  // bytes put after the end block
};

namespace rar_detail {

inline std::uint32_t Crc(const std::uint8_t* p, std::size_t n) {
    return static_cast<std::uint32_t>(crc32(0, p, static_cast<uInt>(n)));
}
inline void Le(std::vector<std::uint8_t>& b, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void Number(std::vector<std::uint8_t>& b, std::uint64_t v) {
    do {
        std::uint8_t byte = v & 0x7F;
        v >>= 7;
        if (v) byte |= 0x80;
        b.push_back(byte);
    } while (v);
}

// RAR 4: CRC16 (the low half of CRC-32 from the type on), type, flags, size.
inline void Block4(std::vector<std::uint8_t>& out, std::uint8_t type, std::uint16_t flags,
                   const std::vector<std::uint8_t>& fields) {
    std::vector<std::uint8_t> h;
    h.push_back(type);
    Le(h, flags, 2);
    Le(h, 7 + fields.size(), 2);
    h.insert(h.end(), fields.begin(), fields.end());
    Le(out, Crc(h.data(), h.size()) & 0xFFFF, 2);
    out.insert(out.end(), h.begin(), h.end());
}

inline void Member4(std::vector<std::uint8_t>& out, std::uint8_t type, const RarMember& m, std::uint16_t flags) {
    std::vector<std::uint8_t> name;
    std::string oem = m.name;
    for (char& c : oem) c = c == '/' ? '\\' : (static_cast<unsigned char>(c) >= 0x80 ? '_' : c);
    name.assign(oem.begin(), oem.end());
    if (m.unicode) {
        // Every character in two bytes: high byte 0, flag pairs of 2.
        std::u16string wide;
        for (std::size_t i = 0; i < m.name.size();) {
            const auto c = static_cast<unsigned char>(m.name[i]);
            char32_t cp = c;
            std::size_t n = 1;
            if (c >= 0xE0) { cp = c & 0x0F; n = 3; }
            else if (c >= 0xC0) { cp = c & 0x1F; n = 2; }
            for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (m.name[i + k] & 0x3F);
            wide.push_back(cp == '/' ? u'\\' : static_cast<char16_t>(cp));
            i += n;
        }
        // OEM form shortened to one byte per character.
        name.resize(wide.size(), '_');
        for (std::size_t i = 0; i < wide.size(); ++i)
            if (wide[i] < 0x80) name[i] = static_cast<std::uint8_t>(wide[i]);
        name.push_back(0);
        name.push_back(0);  // high byte
        for (std::size_t i = 0; i < wide.size(); i += 4) {
            name.push_back(0xAA);  // four characters coded in full
            for (std::size_t k = i; k < i + 4 && k < wide.size(); ++k) Le(name, wide[k], 2);
        }
        flags |= 0x0200;
    }
    const std::uint8_t method = m.packed ? 0x33 : 0x30;
    std::vector<std::uint8_t> f;
    Le(f, m.data.size(), 4);                                 // packed size
    Le(f, m.packed ? m.data.size() * 3 : m.data.size(), 4);  // unpacked size
    f.push_back(2);                                          // Windows
    Le(f, m.packed ? 0x12345678u : Crc(m.data.data(), m.data.size()), 4);
    Le(f, 0x58A1'6B20u, 4);  // 2024-05-01 13:25:00 as MS-DOS time
    f.push_back(29);
    f.push_back(method);
    Le(f, name.size(), 2);
    Le(f, m.directory ? 0x10 : 0x20, 4);
    f.insert(f.end(), name.begin(), name.end());
    Block4(out, type, static_cast<std::uint16_t>(flags | 0x8000 | (m.directory ? 0x00E0 : 0)), f);
    out.insert(out.end(), m.data.begin(), m.data.end());
}

// RAR 5: CRC-32 of the size and what follows, the size, then the header.
inline void Header5(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& body) {
    std::vector<std::uint8_t> h;
    Number(h, body.size());
    h.insert(h.end(), body.begin(), body.end());
    Le(out, Crc(h.data(), h.size()), 4);
    out.insert(out.end(), h.begin(), h.end());
}

inline void Member5(std::vector<std::uint8_t>& out, std::uint64_t type, const RarMember& m) {
    std::vector<std::uint8_t> extra;
    if (m.timeRecord) {
        Number(extra, 6);     // the record's size from its type on
        Number(extra, 3);     // file time
        Number(extra, 0x3);   // Unix time, modification time present
        Le(extra, 1714569900, 4);
    }
    std::vector<std::uint8_t> b;
    Number(b, type);
    // A data area always, empty for a folder, as libarchive expects.
    Number(b, 0x0002 | (extra.empty() ? 0 : 0x0001));
    if (!extra.empty()) Number(b, extra.size());
    Number(b, m.data.size());
    const bool crc = !m.directory;
    Number(b, (m.directory ? 0x0001 : 0) | 0x0002 | (crc ? 0x0004 : 0));
    Number(b, m.packed ? m.data.size() * 3 : m.data.size());
    Number(b, m.directory ? 0x10 : 0x20);
    Le(b, 1714569900, 4);
    if (crc) Le(b, m.packed ? 0x12345678u : Crc(m.data.data(), m.data.size()), 4);
    Number(b, m.packed ? (3u << 7) | (2u << 10) : 0);  // method 3 with a 512 KiB dictionary, or stored
    Number(b, 0);  // Windows
    Number(b, m.name.size());
    b.insert(b.end(), m.name.begin(), m.name.end());
    b.insert(b.end(), extra.begin(), extra.end());
    Header5(out, b);
    out.insert(out.end(), m.data.begin(), m.data.end());
}

// The archive's comment, a service block right after the archive header.
inline RarMember Comment() { return RarMember{"CMT", {'m', 'a', 'd', 'e', ' ', 'h', 'e', 'r', 'e'}}; }

}  // namespace rar_detail

inline std::vector<std::uint8_t> Rar4(const std::vector<RarMember>& members, const RarOptions& options = {}) {
    using namespace rar_detail;
    std::vector<std::uint8_t> out = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
    Block4(out, 0x73, 0, std::vector<std::uint8_t>(6, 0));
    if (options.comment) Member4(out, 0x7A, Comment(), 0);
    for (const RarMember& m : members) Member4(out, 0x74, m, 0);
    Block4(out, 0x7B, 0x4000, {});
    out.insert(out.end(), options.trailer.begin(), options.trailer.end());
    return out;
}

inline std::vector<std::uint8_t> Rar5(const std::vector<RarMember>& members, const RarOptions& options = {}) {
    using namespace rar_detail;
    std::vector<std::uint8_t> out = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};
    Header5(out, {1, 0, 0});  // archive header: type, flags, archive flags
    if (options.comment) Member5(out, 3, Comment());
    for (const RarMember& m : members) Member5(out, 2, m);
    Header5(out, {5, 0, 0});  // end of archive: type, flags, end flags
    out.insert(out.end(), options.trailer.begin(), options.trailer.end());
    return out;
}

}  // namespace kalvero::carve::test
