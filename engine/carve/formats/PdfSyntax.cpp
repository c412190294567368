/*
 * Turns PDF bytes read through a StreamCursor into Values. The Lexer's low-level readers
 * (SkipSpace, Word, LiteralString, HexString) advance the shared cursor, and only PeekWord moves
 * it back. Token classifies one token, and Parse builds arrays and dictionaries from tokens,
 * turning "n g R" into a reference. Value::Get looks up dictionary keys, and TextString and
 * PdfDate turn string values into hint text and ISO dates.
 */
#include "carve/formats/PdfSyntax.h"

#include "carve/formats/TextHints.h"

namespace kalvero::carve::pdf {

namespace {

// PDF readers stop at nesting deeper than this; so does the carver, so that a
// hostile file can't recurse it into the ground.
constexpr int kMaxDepth = 64;
// Strings longer than this are walked but not kept: only hints need them.
constexpr std::size_t kKeepString = 4096;
// A name or bare word longer than this makes Word fail, so the token fails too.
constexpr std::size_t kMaxWord = 256;

bool IsRegular(std::uint8_t b) { return !IsWhite(b) && !IsDelimiter(b); }

}  // namespace

// NUL counts as white space, so zero bytes between tokens are skipped like spaces.
bool IsWhite(std::uint8_t b) { return b == 0 || b == '\t' || b == '\n' || b == '\f' || b == '\r' || b == ' '; }

bool IsDelimiter(std::uint8_t b) {
    return b == '(' || b == ')' || b == '<' || b == '>' || b == '[' || b == ']' || b == '{' || b == '}' || b == '/' ||
           b == '%';
}

// A dictionary's items alternate key and value, so lookup is a linear scan over the even slots,
// and the first of two equal keys wins.
const Value* Value::Get(std::string_view key) const {
    if (kind != Kind::Dict) return nullptr;
    for (std::size_t i = 0; i + 1 < items.size(); i += 2)
        if (items[i].text == key) return &items[i + 1];
    return nullptr;
}

// Only white bytes count against the limit; comment bytes don't. When the limit is passed, it
// returns false with the cursor on the first uncounted white byte. With limit 0 and comments on,
// the comment is skipped and its line end then returns false. The end of data returns true.
bool Lexer::SkipSpace(bool comments, std::uint64_t limit) {
    std::uint64_t skipped = 0;
    while (auto b = m_c.Peek()) {
        if (IsWhite(*b)) {
            if (++skipped > limit) return false;
            m_c.Skip(1);
        } else if (comments && *b == '%') {
            while (auto d = m_c.Peek()) {
                if (*d == '\r' || *d == '\n') break;
                m_c.Skip(1);
            }
        } else {
            return true;
        }
    }
    return true;
}

// Reads up to max regular bytes and seeks back to the start, so callers can choose a branch
// without consuming anything.
std::string Lexer::PeekWord(std::size_t max) {
    const std::uint64_t start = m_c.Position();
    std::string word;
    while (word.size() < max) {
        auto b = m_c.U8();
        if (!b || !IsRegular(*b)) break;
        word += static_cast<char>(*b);
    }
    m_c.Seek(start);
    return word;
}

// Stops before the first delimiter or white byte without consuming it. The result is empty when
// the cursor already sits on one, and nullopt past kMaxWord.
std::optional<std::string> Lexer::Word() {
    std::string word;
    while (auto b = m_c.Peek()) {
        if (!IsRegular(*b)) break;
        if (word.size() >= kMaxWord) return std::nullopt;
        word += static_cast<char>(*b);
        m_c.Skip(1);
    }
    return word;
}

// Called after the opening '('. Depth counts unescaped parentheses, so nested pairs stay in the
// text and only the balancing ')' ends it. Running out of data gives nullopt.
std::optional<std::string> Lexer::LiteralString() {
    std::string out;
    int depth = 1;
    for (;;) {
        auto b = m_c.U8();
        if (!b) return std::nullopt;
        char c = static_cast<char>(*b);
        if (c == '\\') {
            auto e = m_c.U8();
            if (!e) return std::nullopt;
            switch (*e) {
                case 'n': c = '\n'; break;
                case 'r': c = '\r'; break;
                case 't': c = '\t'; break;
                case 'b': c = '\b'; break;
                case 'f': c = '\f'; break;
                // A backslash before a line end (CR LF, CR or LF) continues the line and adds
                // nothing.
                case '\r':
                    if (m_c.Peek() == std::uint8_t{'\n'}) m_c.Skip(1);
                    continue;
                case '\n': continue;
                default:
                    // Up to three octal digits, for example "\101" is 65. "\777" is 511, which the
                    // mask wraps to 0xFF.
                    if (*e >= '0' && *e <= '7') {
                        int v = *e - '0';
                        for (int i = 0; i < 2; ++i) {
                            auto d = m_c.Peek();
                            if (!d || *d < '0' || *d > '7') break;
                            v = v * 8 + (*d - '0');
                            m_c.Skip(1);
                        }
                        c = static_cast<char>(v & 0xFF);
                    } else {
                        // Any other escaped byte stands for itself, so "\(" yields '(' without
                        // changing depth.
                        c = static_cast<char>(*e);
                    }
            }
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (--depth == 0) return out;
        }
        // Text past kKeepString is dropped, but reading goes on so the cursor ends after the
        // closing ')'.
        if (out.size() < kKeepString) out += c;
    }
}

// Called after '<'. White space is ignored and any non-hex byte fails. An odd final digit is
// padded with zero, so "<414>" gives 'A' then 0x40.
std::optional<std::string> Lexer::HexString() {
    std::string out;
    int high = -1;
    for (;;) {
        auto b = m_c.U8();
        if (!b) return std::nullopt;
        if (*b == '>') break;
        if (IsWhite(*b)) continue;
        int v;
        if (*b >= '0' && *b <= '9') v = *b - '0';
        else if (*b >= 'a' && *b <= 'f') v = *b - 'a' + 10;
        else if (*b >= 'A' && *b <= 'F') v = *b - 'A' + 10;
        else return std::nullopt;
        if (high < 0) {
            high = v;
        } else {
            if (out.size() < kKeepString) out += static_cast<char>(high << 4 | v);
            high = -1;
        }
    }
    if (high >= 0 && out.size() < kKeepString) out += static_cast<char>(high << 4);
    return out;
}

// One token, with arrays and dictionaries left to Parse.
std::optional<Value> Lexer::Token() {
    if (!SkipSpace()) return std::nullopt;
    auto b = m_c.Peek();
    if (!b) return std::nullopt;
    Value v;
    switch (*b) {
        case '/': {
            m_c.Skip(1);
            auto w = Word();
            if (!w) return std::nullopt;
            v.kind = Value::Kind::Name;
            v.text = std::move(*w);
            return v;
        }
        case '(': {
            m_c.Skip(1);
            auto s = LiteralString();
            if (!s) return std::nullopt;
            v.kind = Value::Kind::String;
            v.text = std::move(*s);
            return v;
        }
        case '<': {
            m_c.Skip(1);
            // "<<" opens a dictionary. A single '<' starts a hex string.
            if (m_c.Peek() == std::uint8_t{'<'}) {
                m_c.Skip(1);
                v.kind = Value::Kind::Keyword;
                v.text = "<<";
                return v;
            }
            auto s = HexString();
            if (!s) return std::nullopt;
            v.kind = Value::Kind::String;
            v.text = std::move(*s);
            return v;
        }
        // A lone '>' not followed by a second '>' is a failure.
        case '>':
            m_c.Skip(1);
            if (m_c.U8() != std::uint8_t{'>'}) return std::nullopt;
            v.kind = Value::Kind::Keyword;
            v.text = ">>";
            return v;
        case '[':
        case ']':
            m_c.Skip(1);
            v.kind = Value::Kind::Keyword;
            v.text = std::string(1, static_cast<char>(*b));
            return v;
        // These bytes are never valid where a token starts.
        case ')':
        case '{':
        case '}':
            return std::nullopt;
        default: break;
    }
    auto w = Word();
    if (!w || w->empty()) return std::nullopt;
    const std::string& s = *w;
    // A number: an optional sign, digits and at most one point.
    bool number = true, point = false, digit = false;
    // "-12" is an Int, "+.5" a Real, "1-2" a keyword (the sign is not first) and "-" a keyword (no
    // digit).
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c >= '0' && c <= '9') digit = true;
        else if (c == '.' && !point) point = true;
        else if (!((c == '+' || c == '-') && i == 0)) number = false;
    }
    if (number && digit) {
        v.kind = point ? Value::Kind::Real : Value::Kind::Int;
        if (!point) {
            // Larger than any offset or object number we could use: kept as a real.
            if (s.size() > 18) {
                v.kind = Value::Kind::Real;
            } else {
                std::int64_t n = 0;
                for (char c : s)
                    if (c >= '0' && c <= '9') n = n * 10 + (c - '0');
                v.number = s[0] == '-' ? -n : n;
            }
        }
        return v;
    }
    if (s == "true" || s == "false") {
        v.kind = Value::Kind::Bool;
        v.number = s == "true";
        return v;
    }
    // "null" comes back as the default-constructed Value.
    if (s == "null") return v;
    v.kind = Value::Kind::Keyword;
    v.text = s;
    return v;
}

// Any token other than "[" or "<<", closers included, is returned as it is, so the caller sees
// stray closers. Nesting at kMaxDepth fails.
std::optional<Value> Lexer::Parse(int depth) {
    auto t = Token();
    if (!t || t->kind != Value::Kind::Keyword || (t->text != "[" && t->text != "<<")) return t;
    if (depth >= kMaxDepth) return std::nullopt;
    const bool dict = t->text == "<<";
    const std::string_view close = dict ? ">>" : "]";
    Value out;
    out.kind = dict ? Value::Kind::Dict : Value::Kind::Array;
    for (;;) {
        // A closer of the other kind, such as "]" inside "<<", is a keyword that is neither close
        // nor R, and so fails below.
        auto item = Parse(depth + 1);
        if (!item) return std::nullopt;
        if (item->kind == Value::Kind::Keyword) {
            if (item->text == close) break;
            // "n g R": the two numbers before it are a reference.
            const std::size_t n = out.items.size();
            // "5 0 R" replaces the two Ints just pushed with one Ref, number 5 and generation 0.
            if (item->text == "R" && n >= 2 && out.items[n - 2].kind == Value::Kind::Int &&
                out.items[n - 1].kind == Value::Kind::Int) {
                Value ref;
                ref.kind = Value::Kind::Ref;
                ref.number = out.items[n - 2].number;
                ref.generation = out.items[n - 1].number;
                out.items.resize(n - 2);
                out.items.push_back(std::move(ref));
                continue;
            }
            return std::nullopt;
        }
        out.items.push_back(std::move(*item));
    }
    // An odd count or a non-name key fails the whole dictionary.
    if (dict) {
        // Keys and values alternate, every key a name.
        if (out.items.size() % 2 != 0) return std::nullopt;
        for (std::size_t i = 0; i < out.items.size(); i += 2)
            if (out.items[i].kind != Value::Kind::Name) return std::nullopt;
    }
    return out;
}

std::optional<Value> Lexer::Next() { return Parse(0); }

// An FE FF mark means UTF-16 and EF BB BF means UTF-8. Anything else is read as Latin-1.
std::string TextString(std::string_view raw) {
    if (raw.size() >= 2 && static_cast<unsigned char>(raw[0]) == 0xFE && static_cast<unsigned char>(raw[1]) == 0xFF)
        return CleanHint(Utf16ToUtf8(raw.substr(2), true));
    if (raw.size() >= 3 && raw.substr(0, 3) == "\xEF\xBB\xBF") return CleanHint(raw.substr(3));
    return CleanHint(Latin1ToUtf8(raw));
}

// After an optional "D:", up to 14 leading digits are copied. Separators go before digits 4, 6, 8,
// 10 and 12, so YYYYMMDDHHmmSS becomes YYYY-MM-DDTHH:mm:SS. The first non-digit ends it, dropping
// any time zone, and shorter inputs reach IsoDate partial.
std::string PdfDate(std::string_view raw) {
    if (raw.substr(0, 2) == "D:") raw.remove_prefix(2);
    std::string iso;
    static constexpr std::string_view kSeparators = "--T::";
    for (std::size_t i = 0; i < 14 && i < raw.size(); ++i) {
        if (raw[i] < '0' || raw[i] > '9') break;
        if (i >= 4 && i % 2 == 0) iso += kSeparators[i / 2 - 2];
        iso += raw[i];
    }
    return IsoDate(iso);
}

}  // namespace kalvero::carve::pdf
