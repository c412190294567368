// The shapes a text file can have beyond lines of prose, told apart while
// the text streams past: each checker takes the bytes in pieces of any size,
// holds a bounded state, and gives up for good at the first byte its shape
// can't have. They only choose the text's kind (json, xml, csv); where the
// text ends is decided before they run.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kalvero::carve {

// One JSON object or array to its closing bracket, then only white space:
// RFC 8259's grammar, strings and numbers included. A bare number or string
// is a line of text, not a JSON file.
class JsonShape {
public:
    void Feed(std::span<const std::uint8_t> bytes);
    bool Alive() const { return m_state != State::Dead; }
    // After the last byte: the whole text was one JSON document.
    bool Whole();

private:
    enum class State : std::uint8_t {
        Start, Value, ArrayFirst, ObjectFirst, Key, Colon, Next, Done,
        String, Escape, Hex, Number, Literal, Dead,
    };
    enum class Digits : std::uint8_t { Minus, Zero, Int, Dot, Fraction, Exponent, ExponentSign, ExponentDigits };
    bool Byte(std::uint8_t c);
    bool Structural(std::uint8_t c);
    bool BeginValue(std::uint8_t c);
    bool NumberByte(std::uint8_t c);
    bool NumberMayEnd() const;
    void AfterValue();

    State m_state = State::Start;
    Digits m_digits = Digits::Minus;
    bool m_key = false;  // the string being read is an object's key
    int m_hex = 0;
    const char* m_literal = nullptr;
    std::vector<std::uint8_t> m_open;  // '[' and '{' not yet closed
};

// An XML document: a prolog of declarations, comments and a DOCTYPE, one
// root element whose tags nest and close by name, then only comments,
// processing instructions and white space. Attributes and entities are
// skipped, not checked.
class XmlShape {
public:
    void Feed(std::span<const std::uint8_t> bytes);
    bool Alive() const { return m_state != State::Dead; }
    // After the last byte: the root element closed and nothing but
    // trailing matter followed.
    bool Whole() const { return m_state == State::Epilog && m_rootClosed; }
    const std::string& Root() const { return m_root; }

private:
    enum class State : std::uint8_t {
        Prolog, Content, Epilog, Open, Bang, Pi, Comment, CData, Doctype,
        Name, Attributes, Quoted, EmptyEnd, CloseName, CloseTail, Dead,
    };
    bool Byte(std::uint8_t c);
    bool EndOfMarkup();
    bool CloseElement();

    State m_state = State::Prolog;
    std::string m_bang;           // what follows "<!" until it says what it is
    int m_run = 0;                // '-', '?' or ']' seen in a row, for the ends of comments and the like
    int m_doctypeDepth = 0;       // '[' of the internal subset
    std::uint8_t m_quote = 0;     // the quote an attribute value or DOCTYPE literal opened with
    bool m_rootClosed = false;
    std::string m_name;           // the tag being read
    std::string m_names;          // the open elements' names, each followed by '\0'
    std::vector<std::uint32_t> m_starts;  // where each open name starts in m_names
    std::string m_root;
};

// Delimiter-separated values: every line (outside quotes) holds the same
// number of one delimiter, at least one, over two lines or more.
class CsvShape {
public:
    void Feed(std::span<const std::uint8_t> bytes);
    bool Alive() const;
    // After the last byte: the delimiter that holds (',', ';', '\t' or '|'),
    // or 0.
    char Delimiter();

private:
    void EndLine();

    static constexpr char kDelimiters[4] = {',', ';', '\t', '|'};
    std::uint64_t m_count[4] = {};
    std::uint64_t m_first[4] = {};
    bool m_holds[4] = {true, true, true, true};
    std::uint64_t m_lines = 0;
    bool m_inQuotes = false;
    bool m_lineHasText = false;
};

}  // namespace kalvero::carve
