// The RAR carver on archives of both generations made by RarBuilder.h
// (which p7zip reads back as RAR), whole, cut, damaged and forged.
#include "CarveSamples.h"
#include "RarBuilder.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#ifndef _WIN32
#include <unistd.h>
#endif

namespace kalvero::carve::test {
namespace {

Bytes Text(std::size_t n, std::uint32_t seed) {
    static const char kWords[] = "harbour survey tide vessel crane quay berth cargo pilot anchor\n";
    Bytes b(n);
    std::mt19937 rng(seed);
    for (auto& x : b) x = static_cast<std::uint8_t>(kWords[rng() % (sizeof kWords - 1)]);
    return b;
}

using Builder = Bytes (*)(const std::vector<RarMember>&, const RarOptions&);

struct Case {
    const char* what;
    Builder build;
    std::vector<RarMember> members;
    RarOptions options;
    const char* member;  // the first member's name as the hint
};

std::vector<Case> Cases() {
    const std::vector<RarMember> tree = {
        {"docs", {}, true},
        {"docs/story.txt", Text(70000, 1)},
        {"docs/random.bin", Noise(3000, 2)},
        {"empty.txt", {}},
    };
    const std::vector<RarMember> packed = {
        {"photo.jpg", Noise(20000, 3), false, true},
        {"notes.txt", Text(900, 4)},
    };
    const std::vector<RarMember> unicode = {
        {"Grüße/€ Bericht.txt", Text(5000, 5), false, false, true, true},
    };
    std::vector<Case> cases;
    for (Builder build : {Builder{Rar4}, Builder{Rar5}}) {
        const bool five = build == Builder{Rar5};
        cases.push_back({five ? "RAR 5, a folder and files" : "RAR 4, a folder and files", build, tree, {}, "docs"});
        cases.push_back({five ? "RAR 5, commented" : "RAR 4, commented", build, tree, {true, {}}, "docs"});
        cases.push_back({five ? "RAR 5, a packed member" : "RAR 4, a packed member", build, packed, {}, "photo.jpg"});
        cases.push_back({five ? "RAR 5, a name outside ASCII" : "RAR 4, a Unicode name", build, unicode, {},
                         "Grüße/€ Bericht.txt"});
    }
    return cases;
}

TEST(RarCarve, WholeArchivesAreFoundWithTheirLengthAndFirstMember) {
    const Bytes other = Sample("gs.pdf");
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        const Bytes bytes = c.build(c.members, c.options);
        const Verdict v = ExpectWhole(bytes, "rar");
        ASSERT_TRUE(v.found);
        EXPECT_EQ(v.found->hints.member, c.member);
        EXPECT_EQ(v.found->category, Category::Archive);
        for (const Bytes& tail : {Noise(5000, 7), Concat(Bytes(512, 0), other), Bytes(bytes)}) {
            const Verdict t = Validate("rar", Concat(bytes, tail));
            ASSERT_TRUE(t.found) << t.reason;
            EXPECT_EQ(t.found->length, bytes.size());
        }
        for (std::size_t cut : {bytes.size() - 1, bytes.size() - 7, bytes.size() / 2, std::size_t{30}})
            EXPECT_FALSE(Validate("rar", Cut(bytes, cut)).found) << "cut at " << cut;
    }
}

// The fixtures are RAR as RAR's readers know it: p7zip lists and tests every
// one (CRCs included) when it is on the machine.
TEST(RarCarve, TheBuilderWritesWhatP7zipReads) {
#ifdef _WIN32
    GTEST_SKIP() << "p7zip is a Linux tool here";
#else
    if (std::system("7z i >/dev/null 2>&1") != 0) GTEST_SKIP() << "7z (p7zip-full) is not installed";
    const auto folder = std::filesystem::temp_directory_path() / ("kalvero-rar-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    int n = 0;
    for (const Case& c : Cases()) {
        if (std::string_view(c.what).find("packed") != std::string_view::npos) continue;  // no RAR decoder in p7zip
        SCOPED_TRACE(c.what);
        const Bytes bytes = c.build(c.members, c.options);
        const auto path = folder / ("case" + std::to_string(n++) + ".rar");
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        const std::string command = "7z t -bd '" + path.string() + "' 2>&1 | grep -q '^Everything is Ok'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }
    std::filesystem::remove_all(folder);
#endif
}

// The CRC of the RAR 4 block at `at`, put right after a forgery.
void Recrc4(Bytes& b, std::size_t at) {
    const std::size_t size = b[at + 5] | b[at + 6] << 8;
    const auto crc = rar_detail::Crc(b.data() + at + 2, size - 2) & 0xFFFF;
    b[at] = static_cast<std::uint8_t>(crc);
    b[at + 1] = static_cast<std::uint8_t>(crc >> 8);
}

// The same for the RAR 5 header at `at` (a size of one byte).
void Recrc5(Bytes& b, std::size_t at) {
    const std::size_t size = b[at + 4];
    const auto crc = rar_detail::Crc(b.data() + at + 4, size + 1);
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(crc >> (8 * i));
}

void Put(Bytes& b, std::size_t at, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

TEST(RarCarve, DamageThatTheStructureShowsIsRefused) {
    const std::vector<RarMember> members = {{"a.txt", Text(9000, 8)}, {"b.bin", Noise(9000, 9), false, true}};
    for (Builder build : {Builder{Rar4}, Builder{Rar5}}) {
        const Bytes bytes = build(members, {});
        const std::size_t first = build == Builder{Rar4} ? 20 : 16;  // after the marker and archive header
        SCOPED_TRACE(bytes[6] == 0 ? "RAR 4" : "RAR 5");
        // A stored member's data by its CRC-32, any header by its own CRC.
        EXPECT_FALSE(Validate("rar", Overwrite(bytes, first + 100, Noise(512, 10), 512)).found);
        for (std::size_t at : {std::size_t{9}, first + 6, bytes.size() - 4}) {
            Bytes b = bytes;
            b[at] ^= 0x20;
            EXPECT_FALSE(Validate("rar", b).found) << "byte " << at;
        }
        // The second member's header lies where another file's cluster went.
        EXPECT_FALSE(Validate("rar", Overwrite(bytes, first + 9040, Noise(64, 11), 64)).found);
    }
}

TEST(RarCarve, ForgedHeadersAreRefused) {
    // A packed member, so that only the checks of the sizes can refuse it.
    const std::vector<RarMember> one = {{"a.txt", Text(3000, 12), false, true}};
    const Bytes v4 = Rar4(one, {}), v5 = Rar5(one, {});
    struct Forgery {
        const char* what;
        const Bytes* archive;
        std::size_t at;  // a field, then the block whose CRC is made right again
        std::uint64_t value;
        int bytes;
        std::size_t block;
    };
    // RAR 4: the member header at 20 (packed size at 27, method at 45, name
    // size at 46); RAR 5: the member header at 16 (its size at 20, its type at
    // 21, the data size's second byte at 24).
    const Forgery forgeries[] = {
        {"RAR 4: data past the space", &v4, 27, 0xFFFFFFF0, 4, 20},
        {"RAR 4: a name longer than its header", &v4, 46, 400, 2, 20},
        {"RAR 4: a header shorter than its fields", &v4, 25, 20, 2, 20},
        {"RAR 4: a block type RAR does not write", &v4, 22, 0x7F, 1, 20},
        {"RAR 4: encrypted headers", &v4, 10, 0x0080, 2, 7},
        {"RAR 4: a second archive header", &v4, 22, 0x73, 1, 20},
        {"RAR 4: a method RAR does not know", &v4, 45, 0x40, 1, 20},
        {"RAR 5: data past the space", &v5, 24, 0x7F, 1, 16},
        {"RAR 5: a header of an unknown type", &v5, 21, 9, 1, 16},
        {"RAR 5: encrypted headers", &v5, 21, 4, 1, 16},
        {"RAR 5: a second archive header", &v5, 21, 1, 1, 16},
    };
    for (const Forgery& f : forgeries) {
        SCOPED_TRACE(f.what);
        Bytes b = *f.archive;
        Put(b, f.at, f.value, f.bytes);
        if (f.archive == &v4) Recrc4(b, f.block);
        else Recrc5(b, f.block);
        EXPECT_FALSE(Validate("rar", b).found);
    }
}

// Hostile RAR 5 numbers: a header size past RAR's own limit, a number that
// never ends, sizes whose sum wraps past 2^64.
TEST(RarCarve, HostileNumbersAreRefused) {
    const Bytes marker = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};
    auto archive = [&](const Bytes& header) {
        Bytes b = marker;
        const Bytes main = {1, 0, 0};
        Bytes h = {static_cast<std::uint8_t>(main.size())};
        h.insert(h.end(), main.begin(), main.end());
        rar_detail::Le(b, rar_detail::Crc(h.data(), h.size()), 4);
        b.insert(b.end(), h.begin(), h.end());
        rar_detail::Le(b, rar_detail::Crc(header.data(), header.size()), 4);
        b.insert(b.end(), header.begin(), header.end());
        b.resize(b.size() + 4096, 0);
        return b;
    };
    Bytes huge;  // a header of 4 MiB
    rar_detail::Number(huge, 4u << 20);
    Bytes endless(12, 0xFF);  // a number of more than ten bytes
    Bytes wraps;  // a service header whose data size is 2^64 - 1
    {
        Bytes body;
        rar_detail::Number(body, 3);
        rar_detail::Number(body, 0x0006);  // data, skip if unknown
        rar_detail::Number(body, ~std::uint64_t{0});
        body.insert(body.end(), {0, 0, 0, 0, 0, 1, 'x'});
        rar_detail::Number(wraps, body.size());
        wraps.insert(wraps.end(), body.begin(), body.end());
    }
    for (const Bytes& header : {huge, endless, wraps}) EXPECT_FALSE(Validate("rar", archive(header)).found);
}

}  // namespace
}  // namespace kalvero::carve::test
