// The text carver on text written by Python, iconv and LibreOffice
// (samples/make-text-samples.sh): where each ends among what follows it on
// a disk, what kind it is, and binary data it must not take for text.
#include "CarveSamples.h"
#include "RarBuilder.h"

#include <algorithm>
#include <cstring>

namespace kalvero::carve::test {
namespace {

constexpr std::size_t kSector = 512;

struct Case {
    const char* file;
    const char* type;
    const char* title;
};

const Case kCases[] = {
    {"notes.txt", "txt", "Harbour notes, spring survey"},
    {"notes-1252.txt", "txt", "Harbour notes, spring survey"},
    {"greek-utf16.txt", "txt", "Λιμάνι και πλοία — 港口和船舶"},
    {"table.csv", "csv", "id,name,note,size"},
    {"table.tsv", "tsv", "id name note size"},
    {"records.json", "json", ""},
    {"survey.html", "html", "Harbour Survey"},
    {"survey.fodt", "xml", ""},
};

Bytes PadToSector(Bytes b) {
    b.resize((b.size() + kSector - 1) / kSector * kSector, 0);
    return b;
}

std::size_t SectorFloor(std::size_t n) { return n / kSector * kSector; }

TEST(TextCarve, TextsAreFoundWithTheirLengthKindAndFirstWords) {
    const Bytes pdf = Sample("gs.pdf");
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.file);
        const Bytes bytes = Sample(c.file);
        ASSERT_NE(bytes.size() % kSector, 0u);  // the cases below need a last sector that is not full
        const Verdict v = ExpectWhole(bytes, c.type);
        ASSERT_TRUE(v.found);
        EXPECT_EQ(v.found->confidence, Confidence::Low);
        EXPECT_EQ(v.found->category, Category::Text);
        EXPECT_EQ(v.found->hints.title, c.title);
        struct Tail {
            const char* what;
            Bytes after;
            std::size_t length;
        };
        const Tail tails[] = {
            // NTFS's zeros after the end in the last sector, then anything.
            {"zeros, then noise", Concat(Bytes(PadToSector(bytes).size() - bytes.size(), 0), Noise(3000, 1)),
             bytes.size()},
            {"zeros, then a PDF", Concat(Bytes(PadToSector(bytes).size() - bytes.size() + 4096, 0), pdf), bytes.size()},
            // Bytes of another file right after the text in its sector: what
            // the sector holds is not known to be the text's.
            {"noise", Noise(3000, 2), SectorFloor(bytes.size())},
            {"zeros and then noise inside the sector", Concat(Bytes(3, 0), Noise(3000, 3)), SectorFloor(bytes.size())},
        };
        for (const Tail& t : tails) {
            const Verdict w = Validate("txt", Concat(bytes, t.after));
            ASSERT_TRUE(w.found) << t.what << ": " << w.reason;
            EXPECT_EQ(w.found->length, t.length) << t.what;
        }
    }
}

// A text whose last sector is full, followed by the next cluster's file: the
// text ends at the sector's end whatever that file starts with.
TEST(TextCarve, AFullLastSectorEndsWhereTheNextFileBegins) {
    const Bytes notes = Cut(Sample("notes.txt"), 8 * kSector);
    const Bytes rar = Rar5({{"a.txt", Bytes(100, 'a')}}, {});
    for (const Bytes& next : {Sample("gs.pdf"), Sample("story.rtf"), rar, Noise(2000, 4), Bytes(2000, 0)}) {
        const Verdict v = Validate("txt", Concat(notes, next));
        ASSERT_TRUE(v.found) << v.reason;
        EXPECT_EQ(v.found->length, notes.size());
    }
    // And where what follows is other text, the two can't be told apart.
    const Verdict both = Validate("txt", Concat(notes, Sample("table.csv")));
    ASSERT_TRUE(both.found);
    EXPECT_EQ(both.found->length, notes.size() + Sample("table.csv").size());
}

TEST(TextCarve, TheKindComesFromTheWholeContent) {
    struct Shape {
        std::string text;
        const char* type;
        const char* title;
    };
    const Shape shapes[] = {
        {R"({"a": [1, -2.5e+3, true, null, "x\"\u00e9"], "b": {}})"
         "\n",
         "json", ""},
        {"[\n  {\"name\": \"tide\", \"depth\": 0.5},\n  {\"name\": \"quay\", \"depth\": 12}\n]\n", "json", ""},
        {"{\"a\": [1, 2,], \"b\": 3, \"padding\": \"long enough\"}\n", "txt", "{\"a\": [1, 2,], \"b\": 3, \"padding\": \"long enough\"}"},
        {"{\"a\": 01, \"padding\": \"long enough to be text\"}\n", "txt", "{\"a\": 01, \"padding\": \"long enough to be text\"}"},
        {"{\"a\": 1, \"padding\": \"long enough\"}\nand more after it\n", "txt", "{\"a\": 1, \"padding\": \"long enough\"}"},
        {"[2024-05-01 10:00:00] harbour opened\n[2024-05-01 11:00:00] crane moved\n", "txt",
         "[2024-05-01 10:00:00] harbour opened"},
        {"<?xml version=\"1.0\"?>\n<!DOCTYPE note [<!ENTITY a \"b\">]>\n<!-- c -->\n<note a='1>2'><to>Tove</to>"
         "<![CDATA[<not a tag>]]><empty/></note>\n<?pi after?>\n",
         "xml", ""},
        {"<rss version=\"2.0\"><channel><title>Harbour &amp; Port</title></channel></rss>\n", "xml",
         "Harbour & Port"},
        {"<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"><rect width=\"5\"/></svg>\n", "svg", ""},
        {"<?xml version=\"1.0\"?>\n<note><to>Tove</to></note>\n<second/>\n", "txt", "<?xml version=\"1.0\"?>"},
        {"<?xml version=\"1.0\"?>\n<note><to>Tove</from></note>\n", "txt", "<?xml version=\"1.0\"?>"},
        {"<?xml version=\"1.0\"?>\n<note><to>Tove</to>\n", "txt", "<?xml version=\"1.0\"?>"},
        {"<!-- saved from url=(0022)http://example.org/ -->\n<HTML><HEAD><TITLE>Old &eacute; Page</TITLE></HEAD>"
         "<BODY>text</BODY></HTML>\n",
         "html", "Old &eacute; Page"},
        {"<!doctype html><html><head><title>\n  Harbour\n</title></head><body><p>unclosed</body>\n", "html",
         "Harbour"},
        {"name;size;when\nquay;12;2024\n\"a;b\";3;2023\n\n", "csv", "name;size;when"},
        {"name,size\n\"two\nlines\",4\nquay,12\n", "csv", "name,size"},
        {"The harbour, which is old, has a crane.\nIt moves, slowly.\n", "txt",
         "The harbour, which is old, has a crane."},
        // A long first line is cut between characters, never inside one.
        {"Билет Билет Билет Билет Билет Билет Билет Билет Билет Билет\n", "txt",
         "Билет Билет Билет Билет Билет Билет Билет Б"},
    };
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.text);
        const Bytes bytes(s.text.begin(), s.text.end());
        const Verdict v = ExpectWhole(bytes, s.type);
        if (v.found) {
            EXPECT_EQ(v.found->hints.title, s.title);
        }
    }
}

TEST(TextCarve, FirstBytesThatAreNotTextAreRefused) {
    auto text = [](std::string s) { return Bytes(s.begin(), s.end()); };
    auto with = [](Bytes b, const Bytes& more) { return Concat(std::move(b), more); };
    const Bytes words = text("The harbour survey of the spring, with the tides and the cranes at the quay.\n");
    const Bytes utf16Noise = with(Bytes{0xFF, 0xFE}, Noise(600, 5));
    struct Head {
        const char* what;
        Bytes bytes;
        bool inFirstBytes = true;  // what gives it away lies in the first kHeadBytes
    };
    const Head heads[] = {
        {"noise", Noise(600, 6)},
        {"zeros", Bytes(600, 0)},
        {"a fill of spaces", Bytes(600, ' ')},
        {"a short pattern of valid UTF-8", [] {
             Bytes b;
             for (int i = 0; i < 200; ++i) b.insert(b.end(), {0xCF, 0x9F, 'r'});
             return b;
         }()},
        {"pixels that are valid UTF-8 without a space", [] {
             Bytes b;
             std::mt19937 rng(7);
             for (int i = 0; i < 200; ++i) b.insert(b.end(), {static_cast<std::uint8_t>(0xCE + rng() % 2),
                                                              static_cast<std::uint8_t>(0x90 + rng() % 16),
                                                              static_cast<std::uint8_t>('o' + rng() % 4)});
             return b;
         }()},
        {"a byte order mark and noise", utf16Noise},
        {"a string and then binary", with(text("SQLite format 3"), with(Bytes{0}, Noise(600, 7)))},
        {"text, a zero, then more than zeros", with(Cut(words, 20), with(Bytes{0, 0, 1}, Bytes(500, 0)))},
        {"text, a zero, then more than zeros after the first bytes", with(words, with(Bytes{0, 0, 1}, Bytes(500, 0))),
         false},
        {"too short", with(text("Hi there."), Bytes(600, 0))},
        {"a control byte", with(Cut(words, 30), with(Bytes{0x07}, words))},
        {"a UTF-8 mark and no UTF-8", with(Bytes{0xEF, 0xBB, 0xBF}, with(text("caf"), with(Bytes{0xE9}, words)))},
        {"Windows-1252 as thick as compressed data", [] {
             Bytes b;
             for (int i = 0; i < 300; ++i) b.insert(b.end(), {static_cast<std::uint8_t>(0xC0 + i % 50), 'a'});
             return b;
         }()},
        {"a PDF (its own row's)", Sample("gs.pdf")},
        {"an RTF (its own row's)", Cut(Sample("story.rtf"), 3000)},
    };
    for (const Head& h : heads) {
        SCOPED_TRACE(h.what);
        const Verdict v = Validate("txt", h.bytes);
        EXPECT_FALSE(v.found) << "length " << v.found->length;
    }
    // The matching test alone refuses them too, the cheap one at every
    // cluster start.
    for (const Head& h : heads) {
        if (h.inFirstBytes) {
            EXPECT_FALSE(Row("txt").matches(std::span(h.bytes).first(std::min(h.bytes.size(), kHeadBytes))))
                << h.what;
        }
    }
}

// Compressed and binary files at every sector: no text where there is none
// (the middles of PDFs and RTFs are text, and are left out).
TEST(TextCarve, CompressedDataHoldsNoText) {
    for (const char* file : {"story.txt.gz", "tree.tar.gz", "tree.7z", "story.docx", "table.xlsx", "catalog.sqlite",
                             "story.doc", "table.xls", "slides.ppt", "app.jar"}) {
        SCOPED_TRACE(file);
        const Bytes bytes = Sample(file);
        for (std::size_t at = 0; at < bytes.size(); at += kSector) {
            MemorySource rest{std::span<const std::uint8_t>(bytes).subspan(at)};
            const Verdict v = Row("txt").validate(rest);
            // The OLE2 files hold their text as text; what they hold is text
            // to the end of its run and no more.
            if (v.found) {
                EXPECT_TRUE(std::string_view(file).ends_with(".doc") || std::string_view(file).ends_with(".xls"))
                    << "at " << at << ", " << v.found->length << " bytes";
            }
        }
    }
}

// Hostile text: nesting past any document's, and a text that goes on past
// the bound, read in a pass without keeping it.
class EndlessText final : public CarveSource {
public:
    explicit EndlessText(std::uint64_t size) : m_size(size) {}
    std::uint64_t Size() const override { return m_size; }
    std::size_t Read(std::uint64_t offset, std::span<std::uint8_t> out) override {
        // Lines of 64 bytes, copied a line at a time.
        static const std::string kLines = [] {
            std::string line = "[[[[ the harbour survey goes on and on ]]]]";
            line.resize(63, '.');
            std::string lines;
            for (int i = 0; i < 2; ++i) lines += line + "\n";
            return lines;
        }();
        if (offset >= m_size) return 0;
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), m_size - offset));
        for (std::size_t i = 0; i < n;) {
            const std::size_t at = (offset + i) % 64, take = std::min<std::size_t>(64, n - i);
            std::memcpy(out.data() + i, kLines.data() + at, take);
            i += take;
        }
        return n;
    }

private:
    std::uint64_t m_size;
};

TEST(TextCarve, HostileTextStaysBounded) {
    // Nesting that closes, but deeper than the shapes follow: text, and no
    // stack that grows with the bytes.
    std::string json = "{\"survey\": \"harbour\", \"deep\": ", xml = "<?xml version=\"1.0\"?>\n<survey>";
    for (int i = 0; i < 20000; ++i) json += '[', xml += "<a>";
    for (int i = 0; i < 20000; ++i) json += ']', xml += "</a>";
    json += "}\n", xml += "</survey>\n";
    for (const std::string& deep : {json, xml}) {
        const Verdict v = Validate("txt", Bytes(deep.begin(), deep.end()));
        ASSERT_TRUE(v.found) << v.reason;
        EXPECT_EQ(v.found->length, deep.size());
        EXPECT_EQ(v.found->type, "txt");
    }
    EndlessText endless(100ull << 20);
    const Verdict v = Row("txt").validate(endless);
    ASSERT_TRUE(v.found) << v.reason;
    EXPECT_EQ(v.found->length, 64ull << 20);
}

}  // namespace
}  // namespace kalvero::carve::test
