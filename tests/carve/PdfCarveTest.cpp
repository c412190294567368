// The PDF carver on files made by Ghostscript, qpdf and LibreOffice, on an
// incremental update, and on small forged files whose cross-references lie.
#include "CarveSamples.h"

#include <map>

namespace kalvero::carve::test {
namespace {

struct PdfCase {
    const char* file;
    const char* title;
    const char* author;
    const char* date;
    bool damageShows;  // every stream is deflated: an overwritten sector shows
};

Bytes Of(const std::string& s) { return Bytes(s.begin(), s.end()); }

const PdfCase kPdfCases[] = {
    {"gs.pdf", "Quarterly Report", "Ann Example", "2024-03-05 10:11:12", true},
    {"linearized.pdf", "Quarterly Report", "Ann Example", "2024-03-05 10:11:12", true},
    // The Info dictionary sits in an object stream: the XMP packet names it.
    {"xref-stream.pdf", "Quarterly Report", "Ann Example", "2024-03-05 10:11:12", true},
    {"updated.pdf", "Quarterly Report, revised", "Bob Editor", "2024-03-05 10:11:12", true},
    // A JPEG inside; LibreOffice dates the PDF when it writes it.
    {"libreoffice.pdf", "Harbour Survey", "Cleo Writer", nullptr, false},
};

TEST(PdfCarve, WholeFilesAreFoundToTheirLastEnd) {
    for (const PdfCase& c : kPdfCases) {
        SCOPED_TRACE(c.file);
        const Bytes bytes = Sample(c.file);
        const Verdict v = ExpectWhole(bytes, "pdf");
        ASSERT_TRUE(v.found);
        EXPECT_EQ(v.found->category, Category::Document);
        EXPECT_EQ(v.found->hints.title, c.title);
        EXPECT_EQ(v.found->hints.author, c.author);
        if (c.date) EXPECT_EQ(v.found->hints.date, c.date);
        else EXPECT_EQ(v.found->hints.date.size(), 19u);
        // Whatever follows (noise, zeros and another PDF, a copy of itself)
        // is not part of it.
        for (const Bytes& tail : {Noise(8192, 3), Concat(Bytes(3000, 0), Sample("gs.pdf")), bytes}) {
            const Verdict t = Validate("pdf", Concat(bytes, tail));
            ASSERT_TRUE(t.found) << t.reason;
            EXPECT_EQ(t.found->length, bytes.size());
        }
    }
}

TEST(PdfCarve, AnUpdateCutShortLeavesTheEarlierRevisionWhole) {
    const Bytes original = Sample("gs.pdf");
    const Bytes updated = Sample("updated.pdf");
    const Verdict v = Validate("pdf", Cut(updated, updated.size() - 10));
    ASSERT_TRUE(v.found) << v.reason;
    EXPECT_EQ(v.found->length, original.size());
    EXPECT_EQ(v.found->hints.title, "Quarterly Report");
}

// An update whose cross-reference stream is left unfiltered (a writer may
// choose to) is part of the file; its entries are checked all the same.
TEST(PdfCarve, AnUpdateWithAnUnfilteredCrossReferenceStreamIsKept) {
    const Bytes base = Sample("xref-stream.pdf");
    std::string pdf(base.begin(), base.end());
    auto numberAfter = [&](std::string_view key) {
        const std::size_t at = pdf.rfind(key);
        EXPECT_NE(at, std::string::npos) << key;
        return std::stoul(pdf.substr(at + key.size(), 12));
    };
    const auto previous = numberAfter("startxref"), size = numberAfter("/Size ");
    const std::size_t rootAt = pdf.rfind("/Root ") + 6;
    const std::string root = pdf.substr(rootAt, pdf.find('R', rootAt) + 1 - rootAt);
    auto update = [&](std::uint32_t infoShift) {
        std::string u = pdf;
        const std::size_t info = u.size();
        u += std::to_string(size) + " 0 obj\r\n<< /Title (Revised in place) /Author (Dee Annotator) >>\r\nendobj\r\n";
        const std::size_t xref = u.size();
        std::string rows;
        for (std::size_t offset : {info + infoShift, xref}) {
            rows += '\x01';
            for (int b = 3; b >= 0; --b) rows += static_cast<char>(offset >> (8 * b));
            rows += '\0';
        }
        u += std::to_string(size + 1) + " 0 obj\r\n<< /Type /XRef /Size " + std::to_string(size + 2) + " /Root " + root +
             " /Info " + std::to_string(size) + " 0 R /Prev " + std::to_string(previous) + " /W [1 4 1] /Index [" +
             std::to_string(size) + " 2] /Length " + std::to_string(rows.size()) + " >>\r\nstream\r\n" + rows +
             "\r\nendstream\r\nendobj\r\nstartxref\r\n" + std::to_string(xref) + "\r\n%%EOF\r\n";
        return Of(u);
    };
    const Bytes updated = update(0);
    const Verdict v = ExpectWhole(updated, "pdf");
    ASSERT_TRUE(v.found);
    EXPECT_EQ(v.found->hints.title, "Revised in place");
    // An entry that misses its object: the file's last revision is damaged.
    EXPECT_FALSE(Validate("pdf", update(3)).found);
}

TEST(PdfCarve, CutOrOverwrittenFilesAreRefused) {
    const Bytes other = Noise(512, 9);
    for (const PdfCase& c : kPdfCases) {
        SCOPED_TRACE(c.file);
        const Bytes bytes = Sample(c.file);
        if (std::string_view(c.file) != "updated.pdf") {
            for (std::size_t cut : {bytes.size() - 7, bytes.size() / 2, std::size_t{700}})
                EXPECT_FALSE(Validate("pdf", Cut(bytes, cut)).found) << "cut at " << cut;
        }
        if (c.damageShows) {
            for (std::size_t at : {bytes.size() / 3 / 512 * 512, bytes.size() / 2 / 512 * 512})
                EXPECT_FALSE(Validate("pdf", Overwrite(bytes, at, other, 512)).found) << "overwritten at " << at;
        }
    }
}

// A small PDF from object bodies, with a correct cross-reference table, and
// `trailerExtra` added to its trailer. Objects are numbered from 1.
std::string Forge(const std::vector<std::string>& objects, const std::string& trailerExtra = "",
                  std::string* xrefAt = nullptr) {
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    if (xrefAt) *xrefAt = std::to_string(xref);
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t o : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R" + trailerExtra +
           " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

TEST(PdfCarve, ForgedStructuresAreRefusedQuickly) {
    const std::string page = "<< /Type /Catalog >>";
    ASSERT_TRUE(Validate("pdf", Of(Forge({page}))).found);

    std::string xref;
    Forge({page}, "", &xref);
    struct Case {
        const char* what;
        std::string pdf;
    };
    std::string prevSelf = Forge({page}, " /Prev " + xref);  // a /Prev that points at itself
    std::string nested = Forge({std::string(100000, '[') + std::string(100000, ']')});
    std::string lostOffset = Forge({page});
    lostOffset.replace(lostOffset.find("0000000009 00000 n"), 10, "0000000010");
    std::string badStartxref = Forge({page});
    badStartxref.replace(badStartxref.rfind("startxref\n") + 10, 2, "99");
    const Case cases[] = {
        {"a /Prev loop", prevSelf},
        {"a /Prev past the file", Forge({page}, " /Prev 999999999")},
        {"arrays nested past any reader's limit", nested},
        {"a cross-reference entry where no object starts", lostOffset},
        {"a startxref pointing at no cross-reference", badStartxref},
        {"a stream whose length runs past the source and no endstream",
         "%PDF-1.4\n1 0 obj\n<< /Length 99999999 >>\nstream\nabc"},
        {"a deflated stream that is not deflate",
         Forge({page, "<< /Length 8 /Filter /FlateDecode >>\nstream\nABCDEFGH\nendstream"})},
        {"no end at all", "%PDF-1.4\n1 0 obj\n<< >>\nendobj\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(Validate("pdf", Of(c.pdf)).found);
    }
}

}  // namespace
}  // namespace kalvero::carve::test
