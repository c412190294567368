// PDF's lexical layer for the PDF carver: tokens and the small values of
// dictionaries (trailers, stream and cross-reference stream dictionaries,
// the Info dictionary), read forward through a StreamCursor. Content streams
// are never tokenised: the carver skips or decodes them by their length.
#pragma once

#include "carve/Carve.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kalvero::carve::pdf {

struct Value {
    enum class Kind : std::uint8_t { Null, Bool, Int, Real, Name, String, Array, Dict, Ref, Keyword };
    Kind kind = Kind::Null;
    std::int64_t number = 0;  // Int, Bool, and a Ref's object number
    std::int64_t generation = 0;
    std::string text;  // Name (without '/'), String (raw bytes, possibly cut), Keyword
    std::vector<Value> items;  // Array elements; Dict keys and values alternating (keys as Name)

    const Value* Get(std::string_view key) const;  // a Dict's value for `key`
    bool IsName(std::string_view n) const { return kind == Kind::Name && text == n; }
};

class Lexer {
public:
    explicit Lexer(StreamCursor& cursor) : m_c(cursor) {}

    // Skips white space (NUL included, as PDF counts it) and, when
    // `comments`, comments. Fails past `limit` bytes of white space.
    bool SkipSpace(bool comments = true, std::uint64_t limit = ~std::uint64_t{0});
    // The next value: a number, name, string, array, dictionary, "n g R" or
    // a bare keyword (obj, stream, endobj, xref, trailer...). Nothing on
    // malformed input, the source's end, or nesting deeper than PDF allows.
    std::optional<Value> Next();
    // A keyword or number as raw characters without moving, for the
    // top-level walk ("xref", "startxref", digits).
    std::string PeekWord(std::size_t max = 16);
    StreamCursor& Cursor() { return m_c; }

private:
    std::optional<Value> Parse(int depth);
    std::optional<Value> Token();
    std::optional<std::string> Word();
    std::optional<std::string> LiteralString();
    std::optional<std::string> HexString();

    StreamCursor& m_c;
};

bool IsWhite(std::uint8_t b);
bool IsDelimiter(std::uint8_t b);

// A text string of the Info dictionary as UTF-8 (UTF-16BE with its BOM, or
// PDFDocEncoding taken as Latin-1).
std::string TextString(std::string_view raw);
// "D:20240102030405+01'00'" to "2024-01-02 03:04:05", as much as is there.
std::string PdfDate(std::string_view raw);

}  // namespace kalvero::carve::pdf
