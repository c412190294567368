// PDF: the objects are walked from the header on, each "n g obj ... endobj"
// with its stream skipped by its length (and decoded where it is deflated, so
// that an overwritten middle shows), cross-reference tables and streams read
// as they come. A "%%EOF" ends the file when its startxref points at a
// cross-reference met on the way; what follows it is walked on only while it
// is more PDF (an incremental update), so the file ends at the last such
// "%%EOF" and its line end. At that end every cross-reference entry in use
// must point at an object of its number, and the /Prev chain must lead from
// the last cross-reference through earlier ones without a loop.
#include "carve/formats/Deflate.h"
#include "carve/formats/Formats.h"
#include "carve/formats/PdfSyntax.h"
#include "carve/formats/TextHints.h"
#include "core/CheckedMath.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

namespace kalvero::carve {

namespace {

using pdf::Lexer;
using pdf::Value;

// Deflated streams larger than this are skipped by length, not decoded.
constexpr std::uint64_t kInflateMax = 64ull << 20;
// A cross-reference stream is decoded whole; none is near this large.
constexpr std::uint64_t kXrefStreamMax = 32ull << 20;
// After a complete file, white space beyond this is not an update's start.
constexpr std::uint64_t kGapAfterEnd = 1024;
// The Info dictionary is read from its object's start, up to this much.
constexpr std::uint64_t kInfoMax = 64u * 1024;

struct Section {
    std::uint64_t position = 0;  // of "xref", or of the cross-reference stream's object
    std::optional<std::int64_t> prev;
    std::optional<std::int64_t> xrefStream;  // a hybrid file's /XRefStm
    std::optional<std::int64_t> info;        // the Info dictionary's object number
    std::vector<std::pair<std::int64_t, std::uint64_t>> inUse;  // object number, offset
};

struct Walk {
    std::string metadata;  // the last XMP packet, for hints where the Info dictionary can't be read
    std::vector<std::pair<std::uint64_t, std::int64_t>> objects;  // offset, number, in file order
    std::map<std::uint64_t, Section> sections;                    // by position
    std::uint64_t end = 0;                                        // of the last complete file seen
    std::uint64_t endSection = 0;                                 // what its startxref points at
};

bool IsFlate(const Value& dict) {
    const Value* f = dict.Get("Filter");
    if (!f) return false;
    if (f->IsName("FlateDecode")) return true;
    return f->kind == Value::Kind::Array && f->items.size() == 1 && f->items[0].IsName("FlateDecode");
}

std::optional<std::int64_t> Int(const Value* v) {
    if (!v || v->kind != Value::Kind::Int) return std::nullopt;
    return v->number;
}

// The trailer's (or cross-reference stream dictionary's) links.
void ReadTrailer(const Value& dict, Section& s) {
    s.prev = Int(dict.Get("Prev"));
    s.xrefStream = Int(dict.Get("XRefStm"));
    if (const Value* info = dict.Get("Info"); info && info->kind == Value::Kind::Ref) s.info = info->number;
}

// Undoes the PNG predictors (/Predictor 10 to 15) a cross-reference stream is
// usually written with. False when the rows don't fit.
bool Unpredict(std::string& data, std::size_t columns) {
    const std::size_t row = columns + 1;
    if (columns == 0 || data.size() % row != 0) return false;
    std::string out;
    out.reserve(data.size() / row * columns);
    std::string previous(columns, '\0');
    for (std::size_t r = 0; r < data.size(); r += row) {
        const auto filter = static_cast<unsigned char>(data[r]);
        std::string line = data.substr(r + 1, columns);
        for (std::size_t i = 0; i < columns; ++i) {
            const auto up = static_cast<unsigned char>(previous[i]);
            auto& x = reinterpret_cast<unsigned char&>(line[i]);
            const auto left = i > 0 ? static_cast<unsigned char>(line[i - 1]) : 0;
            const auto upLeft = i > 0 ? static_cast<unsigned char>(previous[i - 1]) : 0;
            switch (filter) {
                case 0: break;
                case 1: x = static_cast<unsigned char>(x + left); break;
                case 2: x = static_cast<unsigned char>(x + up); break;
                case 3: x = static_cast<unsigned char>(x + (left + up) / 2); break;
                case 4: {
                    const int p = left + up - upLeft;
                    const int pa = std::abs(p - left), pb = std::abs(p - up), pc = std::abs(p - upLeft);
                    x = static_cast<unsigned char>(x + (pa <= pb && pa <= pc ? left : pb <= pc ? up : upLeft));
                    break;
                }
                default: return false;
            }
        }
        out += line;
        previous = line;
    }
    data = std::move(out);
    return true;
}

// A cross-reference stream's entries in use (type 1: an offset in the file).
bool ReadXrefStream(CarveSource& source, const Value& dict, std::uint64_t dataStart, std::uint64_t length,
                    Section& s) {
    if (length > kXrefStreamMax) return false;
    std::string data;
    if (IsFlate(dict)) {
        if (!Inflate(source, dataStart, Wrapper::Zlib, length, kXrefStreamMax, &data, kXrefStreamMax)) return false;
    } else if (!dict.Get("Filter")) {
        // Unfiltered, as some writers leave a small update's section.
        auto raw = ReadBlock(source, dataStart, length, kXrefStreamMax);
        if (!raw) return false;
        data.assign(raw->begin(), raw->end());
    } else {
        return false;
    }
    if (const Value* parms = dict.Get("DecodeParms"); parms && parms->kind == Value::Kind::Dict) {
        const auto predictor = Int(parms->Get("Predictor")).value_or(1);
        if (predictor >= 10) {
            const auto columns = Int(parms->Get("Columns")).value_or(1);
            if (columns <= 0 || columns > 64 || !Unpredict(data, static_cast<std::size_t>(columns))) return false;
        } else if (predictor != 1) {
            return false;
        }
    }
    const Value* w = dict.Get("W");
    if (!w || w->kind != Value::Kind::Array || w->items.size() != 3) return false;
    std::size_t widths[3];
    std::size_t entry = 0;
    for (int i = 0; i < 3; ++i) {
        const auto v = Int(&w->items[i]);
        if (!v || *v < 0 || *v > 8) return false;
        widths[i] = static_cast<std::size_t>(*v);
        entry += widths[i];
    }
    if (entry == 0) return false;
    const auto size = Int(dict.Get("Size"));
    if (!size || *size < 0) return false;
    std::vector<std::int64_t> index;
    if (const Value* idx = dict.Get("Index"); idx && idx->kind == Value::Kind::Array) {
        for (const Value& v : idx->items) {
            const auto n = Int(&v);
            if (!n || *n < 0) return false;
            index.push_back(*n);
        }
        if (index.size() % 2 != 0) return false;
    } else {
        index = {0, *size};
    }
    std::size_t at = 0;
    for (std::size_t i = 0; i < index.size(); i += 2) {
        for (std::int64_t k = 0; k < index[i + 1]; ++k) {
            if (data.size() - at < entry) return false;
            std::uint64_t field[3] = {widths[0] == 0 ? 1u : 0u, 0, 0};
            for (int f = 0; f < 3; ++f)
                for (std::size_t b = 0; b < widths[f]; ++b)
                    field[f] = field[f] << 8 | static_cast<unsigned char>(data[at++]);
            if (field[0] == 1) s.inUse.emplace_back(index[i] + k, field[1]);
        }
    }
    ReadTrailer(dict, s);
    return true;
}

// A classic cross-reference table after its "xref" keyword, with its trailer.
bool ReadXrefTable(Lexer& lex, Section& s) {
    for (;;) {
        if (!lex.SkipSpace()) return false;
        const std::string word = lex.PeekWord();
        if (word == "trailer") {
            lex.Next();
            auto dict = lex.Next();
            if (!dict || dict->kind != Value::Kind::Dict) return false;
            ReadTrailer(*dict, s);
            return true;
        }
        auto first = lex.Next(), count = lex.Next();
        if (!first || !count || first->kind != Value::Kind::Int || count->kind != Value::Kind::Int ||
            first->number < 0 || count->number < 0)
            return false;
        for (std::int64_t i = 0; i < count->number; ++i) {
            auto offset = lex.Next(), generation = lex.Next(), kind = lex.Next();
            if (!offset || !generation || !kind || offset->kind != Value::Kind::Int ||
                generation->kind != Value::Kind::Int || kind->kind != Value::Kind::Keyword)
                return false;
            if (kind->text == "n") s.inUse.emplace_back(first->number + i, static_cast<std::uint64_t>(offset->number));
            else if (kind->text != "f") return false;
        }
    }
}

// An unfiltered metadata stream is XML: text, with none of the control bytes
// that a sector of another file would bring.
bool IsText(std::string_view s) {
    for (unsigned char c : s)
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) return false;
    return true;
}

// Moves past a stream's data and its "endstream". The data's length is the
// dictionary's when it is given directly and lands on "endstream"; else the
// first "endstream" after the data's start ends it.
bool SkipStream(CarveSource& source, Lexer& lex, const Value& dict, std::uint64_t& dataStart, std::uint64_t& length) {
    StreamCursor& c = lex.Cursor();
    // "stream" is followed by CRLF or LF (a lone CR in some writers).
    if (c.Peek() == std::uint8_t{'\r'}) c.Skip(1);
    if (c.Peek() == std::uint8_t{'\n'}) c.Skip(1);
    dataStart = c.Position();
    static constexpr std::string_view kEnd = "endstream";
    if (auto declared = Int(dict.Get("Length")); declared && *declared >= 0) {
        const auto n = static_cast<std::uint64_t>(*declared);
        if (c.Seek(dataStart) && c.Skip(n)) {
            const std::uint64_t after = c.Position();
            lex.SkipSpace(false, 16);
            if (lex.PeekWord(kEnd.size()) == kEnd) {
                length = n;
                c.Skip(kEnd.size());
                return true;
            }
            c.Seek(after);
        }
        c.Seek(dataStart);
    }
    // Search, as readers do for an indirect or wrong length.
    std::size_t matched = 0;
    while (auto b = c.U8()) {
        matched = *b == static_cast<std::uint8_t>(kEnd[matched]) ? matched + 1
                                                                 : (*b == static_cast<std::uint8_t>(kEnd[0]) ? 1 : 0);
        if (matched == kEnd.size()) {
            std::uint64_t end = c.Position() - kEnd.size();
            // The line end before "endstream" is not data.
            length = end - dataStart;
            std::uint8_t tail[2] = {0, 0};
            if (length >= 2 && source.Read(end - 2, tail) == 2) {
                if (tail[0] == '\r' && tail[1] == '\n') length -= 2;
                else if (tail[1] == '\n' || tail[1] == '\r') length -= 1;
            } else if (length == 1 && source.Read(end - 1, std::span(tail, 1)) == 1 &&
                       (tail[0] == '\n' || tail[0] == '\r')) {
                length = 0;
            }
            return true;
        }
    }
    return false;
}

enum class Step : std::uint8_t { More, Stop, Broken };

// One indirect object from its header (`position` is where its number starts).
Step ReadObject(CarveSource& source, Lexer& lex, std::uint64_t position, Walk& walk) {
    auto number = lex.Next(), generation = lex.Next(), keyword = lex.Next();
    if (!number || !generation || !keyword || number->kind != Value::Kind::Int ||
        generation->kind != Value::Kind::Int || keyword->kind != Value::Kind::Keyword || keyword->text != "obj" ||
        number->number < 0)
        return Step::Broken;
    auto body = lex.Next();
    if (!body) return Step::Broken;
    walk.objects.emplace_back(position, number->number);
    auto next = lex.Next();
    if (!next || next->kind != Value::Kind::Keyword) return Step::Broken;
    if (next->text == "stream") {
        if (body->kind != Value::Kind::Dict) return Step::Broken;
        std::uint64_t dataStart = 0, length = 0;
        if (!SkipStream(source, lex, *body, dataStart, length)) return Step::Broken;
        if (body->Get("Type") && body->Get("Type")->IsName("XRef")) {
            Section s;
            s.position = position;
            if (!ReadXrefStream(source, *body, dataStart, length, s)) return Step::Broken;
            walk.sections[position] = std::move(s);
        } else if (!body->Get("Filter") && body->Get("Type") && body->Get("Type")->IsName("Metadata") &&
                   length <= kInfoMax * 16) {
            auto xml = ReadBlock(source, dataStart, length, kInfoMax * 16);
            if (!xml) return Step::Broken;
            walk.metadata.assign(xml->begin(), xml->end());
            if (!IsText(walk.metadata)) return Step::Broken;
        } else if (IsFlate(*body) && length <= kInflateMax) {
            // The stream must decode to its end inside its length: an
            // overwritten middle fails here, with the Adler-32 at the latest.
            auto z = Inflate(source, dataStart, Wrapper::Zlib, length, ~std::uint64_t{0});
            if (!z) return Step::Broken;
        }
        next = lex.Next();
        if (!next || next->kind != Value::Kind::Keyword) return Step::Broken;
    }
    return next->text == "endobj" ? Step::More : Step::Broken;
}

// Whether the objects and cross-references walked hold together up to the
// end found: entries in use point at objects of their number, and the /Prev
// chain from the last cross-reference leads through earlier ones.
bool Consistent(const Walk& walk) {
    std::map<std::uint64_t, std::int64_t> at;  // offset -> object number
    for (const auto& [offset, number] : walk.objects)
        if (offset < walk.end) at.emplace(offset, number);
    for (const auto& [position, s] : walk.sections) {
        if (position >= walk.end) continue;
        for (const auto& [number, offset] : s.inUse) {
            if (number == 0 && offset == 0) continue;
            auto it = at.find(offset);
            if (it == at.end() || it->second != number) return false;
        }
    }
    std::set<std::uint64_t> visited;
    std::uint64_t position = walk.endSection;
    for (;;) {
        if (!visited.insert(position).second) return false;  // a loop of /Prev
        auto it = walk.sections.find(position);
        if (it == walk.sections.end() || position >= walk.end) return false;
        if (it->second.xrefStream && !walk.sections.count(static_cast<std::uint64_t>(*it->second.xrefStream)))
            return false;
        if (!it->second.prev) return true;
        if (*it->second.prev < 0) return false;
        position = static_cast<std::uint64_t>(*it->second.prev);
    }
}

void XmpHints(std::string_view xmp, NameHints& hints) {
    if (xmp.empty()) return;
    // dc:title and dc:creator hold their text in an rdf:Alt or rdf:Seq.
    auto listed = [&](std::string_view tag) {
        const std::size_t at = xmp.find(tag);
        if (at == std::string_view::npos) return std::string();
        return XmlElementText(xmp.substr(at), "rdf:li");
    };
    hints.title = listed("<dc:title");
    hints.author = listed("<dc:creator");
    hints.date = IsoDate(XmlElementText(xmp, "xmp:CreateDate"));
}

void Hints(CarveSource& source, const Walk& walk, NameHints& hints) {
    // The Info dictionary of the last cross-reference that names one.
    std::optional<std::int64_t> info;
    for (std::uint64_t p = walk.endSection;;) {
        auto it = walk.sections.find(p);
        if (it == walk.sections.end()) break;
        if (it->second.info) {
            info = it->second.info;
            break;
        }
        if (!it->second.prev || *it->second.prev < 0 || static_cast<std::uint64_t>(*it->second.prev) >= p) break;
        p = static_cast<std::uint64_t>(*it->second.prev);
    }
    if (!info) return XmpHints(walk.metadata, hints);
    std::optional<std::uint64_t> offset;
    for (const auto& [o, number] : walk.objects)
        if (number == *info && o < walk.end) offset = o;  // the latest version
    if (!offset) return XmpHints(walk.metadata, hints);
    StreamCursor c(source, *offset);
    Lexer lex(c);
    lex.Next();
    lex.Next();
    auto keyword = lex.Next();
    if (!keyword || keyword->text != "obj" || c.Position() - *offset > kInfoMax) return;
    auto dict = lex.Next();
    if (!dict || dict->kind != Value::Kind::Dict) return;
    if (const Value* v = dict->Get("Title"); v && v->kind == Value::Kind::String) hints.title = pdf::TextString(v->text);
    if (const Value* v = dict->Get("Author"); v && v->kind == Value::Kind::String)
        hints.author = pdf::TextString(v->text);
    if (const Value* v = dict->Get("CreationDate"); v && v->kind == Value::Kind::String)
        hints.date = pdf::PdfDate(v->text);
    if (hints.title.empty() && hints.author.empty()) XmpHints(walk.metadata, hints);
}

bool Matches(std::span<const std::uint8_t> head) {
    return head.size() >= 8 && std::memcmp(head.data(), "%PDF-", 5) == 0 && (head[5] == '1' || head[5] == '2') &&
           head[6] == '.' && head[7] >= '0' && head[7] <= '9';
}

Verdict Validate(CarveSource& source) {
    StreamCursor c(source);
    Lexer lex(c);
    Walk walk;
    std::int64_t startxref = -1;  // the last startxref's value, until its %%EOF
    bool header = true;
    for (;;) {
        const bool complete = walk.end > 0;
        // After a complete file, only a short gap may lead to an update.
        if (!lex.SkipSpace(false, complete ? kGapAfterEnd : ~std::uint64_t{0})) break;
        const std::uint64_t position = c.Position();
        auto b = c.Peek();
        if (!b) break;
        if (*b == '%') {
            std::uint8_t mark[5] = {};
            const bool five = source.Read(position, mark) == 5;
            const bool isEof = five && std::memcmp(mark, "%%EOF", 5) == 0;
            if (five && std::memcmp(mark, "%PDF-", 5) == 0 && !header) break;  // another file starts here
            header = false;
            if (!isEof) {
                lex.SkipSpace(true, 0);  // the comment itself
                continue;
            }
            c.Skip(5);
            // The marker's line end belongs to the file.
            if (c.Peek() == std::uint8_t{'\r'}) c.Skip(1);
            if (c.Peek() == std::uint8_t{'\n'}) c.Skip(1);
            if (startxref >= 0 && walk.sections.count(static_cast<std::uint64_t>(startxref))) {
                walk.end = c.Position();
                walk.endSection = static_cast<std::uint64_t>(startxref);
            }
            startxref = -1;
            continue;
        }
        header = false;
        const std::string word = lex.PeekWord();
        Step step = Step::Broken;
        if (!word.empty() && word[0] >= '0' && word[0] <= '9') {
            step = ReadObject(source, lex, position, walk);
        } else if (word == "xref") {
            c.Skip(4);
            Section s;
            s.position = position;
            if (ReadXrefTable(lex, s)) {
                walk.sections[position] = std::move(s);
                step = Step::More;
            }
        } else if (word == "startxref") {
            c.Skip(9);
            auto v = lex.Next();
            if (v && v->kind == Value::Kind::Int) {
                startxref = v->number;
                step = Step::More;
            }
        }
        if (step != Step::More) {
            if (complete) break;
            return Verdict::Not("the PDF's objects are damaged or cut short before a complete end");
        }
    }
    if (walk.end == 0) return Verdict::Not("no %%EOF whose startxref points at a cross-reference");
    // What was walked after the end belongs to no file; leave it out.
    std::erase_if(walk.sections, [&](const auto& s) { return s.first >= walk.end; });
    if (!Consistent(walk)) return Verdict::Not("the cross-references do not agree with the objects");
    Found found;
    found.length = walk.end;
    found.type = "pdf";
    found.category = Category::Document;
    Hints(source, walk, found.hints);
    return Verdict::Whole(std::move(found));
}

}  // namespace

const Format& PdfFormat() {
    static const Format format{"PDF", "pdf", Category::Document, Matches, Validate};
    return format;
}

}  // namespace kalvero::carve
