/*
 * Decides, one chunk at a time, whether a byte stream has the shape of JSON, XML or
 * delimiter-separated text, so a document never has to be held whole. JsonShape and XmlShape are
 * byte-driven state machines. Feed passes bytes to Byte, and the first byte no state accepts sets
 * Dead, after which Feed changes nothing. Open containers and element names live in stacks capped
 * by the limits below. CsvShape only counts delimiters per line against the first line. Whole and
 * Delimiter are read after the last Feed.
 */
#include "carve/formats/TextShapes.h"

#include <cstring>

namespace kalvero::carve {

namespace {

// Nesting deeper than these is not a document a person keeps; the state
// stays small whatever the bytes say.
constexpr std::size_t kJsonDepthMax = 10000;
constexpr std::size_t kXmlDepthMax = 4096;
constexpr std::size_t kXmlNameMax = 256;

bool IsSpace(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }
bool IsHex(std::uint8_t c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Bytes from 0x80 up count as name bytes, so UTF-8 names pass without decoding.
bool IsNameStart(std::uint8_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
}
bool IsNameByte(std::uint8_t c) { return IsNameStart(c) || IsDigit(c) || c == '-' || c == '.'; }

}  // namespace

// ---- JSON -------------------------------------------------------------------

void JsonShape::Feed(std::span<const std::uint8_t> bytes) {
    for (std::size_t i = 0; i < bytes.size() && m_state != State::Dead; ++i) {
        // Inside a string most bytes are plain: pass them in a tight loop.
        if (m_state == State::String) {
            while (i < bytes.size() && bytes[i] >= 0x20 && bytes[i] != '"' && bytes[i] != '\\') ++i;
            if (i == bytes.size()) break;
        }
        if (!Byte(bytes[i])) m_state = State::Dead;
    }
}

// True only once the outermost container has closed; a later non-space byte would make the shape
// Dead.
bool JsonShape::Whole() {
    if (m_state == State::Number && NumberMayEnd()) AfterValue();
    return m_state == State::Done;
}

bool JsonShape::Byte(std::uint8_t c) {
    switch (m_state) {
        case State::String:
            if (c == '"') {
                if (m_key) m_state = State::Colon;
                else AfterValue();
                return true;
            }
            if (c == '\\') m_state = State::Escape;
            return c >= 0x20;
        case State::Escape:
            if (c == 'u') {
                m_hex = 0;
                m_state = State::Hex;
                return true;
            }
            m_state = State::String;
            // c != 0 matters because strchr finds the string's own terminator when asked for 0.
            return std::strchr("\"\\/bfnrt", c) != nullptr && c != 0;
        case State::Hex:
            if (!IsHex(c)) return false;
            if (++m_hex == 4) m_state = State::String;
            return true;
        case State::Number:
            // A number has no closing byte. The first byte it cannot take ends it if it is
            // complete, and that byte is then handled as structure: in "12," the ',' moves on.
            // "01" ends at the 0, then fails on the 1.
            if (NumberByte(c)) return true;
            if (!NumberMayEnd()) return false;
            AfterValue();
            return Structural(c);
        case State::Literal:
            // m_literal points at the letters still due ("rue" after 't'); reaching its
            // terminating zero ends the value.
            if (c != static_cast<std::uint8_t>(*m_literal)) return false;
            if (*++m_literal == 0) AfterValue();
            return true;
        default:
            return Structural(c);
    }
}

bool JsonShape::Structural(std::uint8_t c) {
    // White space is taken in every structural state, Done included, so trailing white space keeps
    // a document whole.
    if (IsSpace(c)) return true;
    switch (m_state) {
        case State::Start:
            // The document is an object or an array.
            return (c == '{' || c == '[') && BeginValue(c);
        case State::ArrayFirst:
            if (c == ']') {
                m_open.pop_back();
                AfterValue();
                return true;
            }
            return BeginValue(c);
        case State::Value:
            return BeginValue(c);
        // Only ObjectFirst takes '}' and only ArrayFirst takes ']', so "[1,]" and {"a":1,} go
        // Dead.
        case State::ObjectFirst:
            if (c == '}') {
                m_open.pop_back();
                AfterValue();
                return true;
            }
            [[fallthrough]];
        case State::Key:
            if (c != '"') return false;
            // m_key makes the closing quote expect ':' instead of ending a value.
            m_key = true;
            m_state = State::String;
            return true;
        case State::Colon:
            if (c != ':') return false;
            m_state = State::Value;
            return true;
        case State::Next: {
            // AfterValue sets Next only while something is open, so back() is valid. The innermost
            // bracket decides whether a comma leads to a key or a value.
            const std::uint8_t open = m_open.back();
            if (c == ',') {
                m_state = open == '{' ? State::Key : State::Value;
                return true;
            }
            if ((c == ']' && open == '[') || (c == '}' && open == '{')) {
                m_open.pop_back();
                AfterValue();
                return true;
            }
            return false;
        }
        default:
            return false;  // anything after the document, or a byte no state takes
    }
}

bool JsonShape::BeginValue(std::uint8_t c) {
    switch (c) {
        case '{':
        case '[':
            // Past kJsonDepthMax open containers the input is refused rather than the stack grown.
            if (m_open.size() >= kJsonDepthMax) return false;
            m_open.push_back(c);
            m_state = c == '{' ? State::ObjectFirst : State::ArrayFirst;
            return true;
        case '"':
            m_key = false;
            m_state = State::String;
            return true;
        case '-':
            m_digits = Digits::Minus;
            m_state = State::Number;
            return true;
        case 't':
            m_literal = "rue";
            m_state = State::Literal;
            return true;
        case 'f':
            m_literal = "alse";
            m_state = State::Literal;
            return true;
        case 'n':
            m_literal = "ull";
            m_state = State::Literal;
            return true;
        default:
            if (!IsDigit(c)) return false;
            m_digits = c == '0' ? Digits::Zero : Digits::Int;
            m_state = State::Number;
            return true;
    }
}

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool JsonShape::NumberByte(std::uint8_t c) {
    // Trace "-0.5e+3": Minus, Zero, Dot, Fraction, Exponent, ExponentSign, ExponentDigits. A
    // leading 0 gets its own state, which takes no further digit.
    const bool digit = IsDigit(c), exponent = c == 'e' || c == 'E';
    switch (m_digits) {
        case Digits::Minus:
            if (!digit) return false;
            m_digits = c == '0' ? Digits::Zero : Digits::Int;
            return true;
        case Digits::Zero:
        case Digits::Int:
            if (digit && m_digits == Digits::Int) return true;
            if (c == '.') m_digits = Digits::Dot;
            else if (exponent) m_digits = Digits::Exponent;
            else return false;
            return true;
        case Digits::Dot:
            if (!digit) return false;
            m_digits = Digits::Fraction;
            return true;
        case Digits::Fraction:
            if (digit) return true;
            if (!exponent) return false;
            m_digits = Digits::Exponent;
            return true;
        case Digits::Exponent:
            if (c == '+' || c == '-') m_digits = Digits::ExponentSign;
            else if (digit) m_digits = Digits::ExponentDigits;
            else return false;
            return true;
        case Digits::ExponentSign:
            if (!digit) return false;
            m_digits = Digits::ExponentDigits;
            return true;
        case Digits::ExponentDigits:
            return digit;
    }
    return false;
}

// True where the pattern may stop; "1.", "1e" and "-" are unfinished.
bool JsonShape::NumberMayEnd() const {
    return m_digits == Digits::Zero || m_digits == Digits::Int || m_digits == Digits::Fraction ||
           m_digits == Digits::ExponentDigits;
}

// With no container open, a finished value ends the document; otherwise a ',' or a closing bracket
// must follow.
void JsonShape::AfterValue() { m_state = m_open.empty() ? State::Done : State::Next; }

// ---- XML --------------------------------------------------------------------

void XmlShape::Feed(std::span<const std::uint8_t> bytes) {
    for (std::size_t i = 0; i < bytes.size() && m_state != State::Dead; ++i) {
        // Character data between tags is most of a document.
        if (m_state == State::Content) {
            while (i < bytes.size() && bytes[i] != '<') ++i;
            if (i == bytes.size()) break;
        }
        if (!Byte(bytes[i])) m_state = State::Dead;
    }
}

bool XmlShape::Byte(std::uint8_t c) {
    switch (m_state) {
        case State::Prolog:
        case State::Epilog:
            if (c == '<') {
                m_state = State::Open;
                return true;
            }
            return IsSpace(c);  // no text outside the root element
        case State::Content:
            if (c == '<') m_state = State::Open;
            return true;
        case State::Open:
            // m_run counts the closing run of '?', '-' or ']' for whatever markup starts here.
            m_run = 0;
            if (c == '?') {
                m_state = State::Pi;
                return true;
            }
            if (c == '!') {
                m_bang.clear();
                m_state = State::Bang;
                return true;
            }
            if (c == '/') {
                m_name.clear();
                m_state = State::CloseName;
                return !m_starts.empty();
            }
            // A second root element is no XML document.
            if (!IsNameStart(c) || m_rootClosed) return false;
            m_name.assign(1, static_cast<char>(c));
            m_state = State::Name;
            return true;
        case State::Bang: {
            // m_bang collects the bytes after "<!". Each byte is accepted while they prefix "--",
            // "[CDATA[" or "DOCTYPE", and the full word picks the state. CDATA is allowed only
            // inside the root, DOCTYPE only before it.
            m_bang += static_cast<char>(c);
            const bool inRoot = !m_starts.empty();
            if (m_bang == "--") {
                m_state = State::Comment;
                return true;
            }
            if (inRoot && m_bang == "[CDATA[") {
                m_state = State::CData;
                return true;
            }
            if (!inRoot && !m_rootClosed && m_bang == "DOCTYPE") {
                m_doctypeDepth = 0;
                m_quote = 0;
                m_state = State::Doctype;
                return true;
            }
            const std::string_view seen = m_bang;
            return std::string_view("--").starts_with(seen) || std::string_view("[CDATA[").starts_with(seen) ||
                   std::string_view("DOCTYPE").starts_with(seen);
        }
        case State::Pi:
            if (c == '>' && m_run > 0) return EndOfMarkup();
            m_run = c == '?' ? 1 : 0;
            return true;
        case State::Comment:
            // Ends at two or more '-' and then '>'. m_run is 0 after "<!--", so "<!-->" does not
            // close.
            if (c == '>' && m_run >= 2) return EndOfMarkup();
            m_run = c == '-' ? m_run + 1 : 0;
            return true;
        case State::CData:
            if (c == '>' && m_run >= 2) return EndOfMarkup();
            m_run = c == ']' ? m_run + 1 : 0;
            return true;
        case State::Doctype:
            // '>' ends the DOCTYPE only outside quotes and outside the bracketed subset, so
            // <!DOCTYPE x [<!ENTITY a "b>">]> reads as one.
            if (m_quote) {
                if (c == m_quote) m_quote = 0;
            } else if (c == '"' || c == '\'') {
                m_quote = c;
            } else if (c == '[') {
                ++m_doctypeDepth;
            } else if (c == ']') {
                if (--m_doctypeDepth < 0) return false;
            } else if (c == '>' && m_doctypeDepth == 0) {
                return EndOfMarkup();
            }
            return true;
        case State::Name:
            if (IsNameByte(c)) {
                m_name += static_cast<char>(c);
                // The cap bounds each entry of the name stack.
                return m_name.size() <= kXmlNameMax;
            }
            m_state = State::Attributes;
            [[fallthrough]];
        case State::Attributes:
            if (c == '>') {
                // m_names holds open names back to back, each ended by '\0', and m_starts holds
                // where each begins. The first element opened is kept as m_root.
                if (m_starts.size() >= kXmlDepthMax) return false;
                if (m_starts.empty()) m_root = m_name;
                m_starts.push_back(static_cast<std::uint32_t>(m_names.size()));
                m_names += m_name;
                m_names += '\0';
                m_state = State::Content;
                return true;
            }
            if (c == '/') {
                m_state = State::EmptyEnd;
                return true;
            }
            if (c == '"' || c == '\'') {
                m_quote = c;
                m_state = State::Quoted;
                return true;
            }
            // Attribute text is checked only for quotes and a stray '<'.
            return c != '<';
        case State::Quoted:
            if (c == m_quote) m_state = State::Attributes;
            return c != '<';
        case State::EmptyEnd:
            if (c != '>') return false;
            // An empty element at the top level is the whole root, named and closed at once.
            if (m_starts.empty()) {
                m_root = m_name;
                m_rootClosed = true;
            }
            m_state = m_starts.empty() ? State::Epilog : State::Content;
            return true;
        case State::CloseName:
            if (IsNameByte(c)) {
                m_name += static_cast<char>(c);
                return m_name.size() <= kXmlNameMax;
            }
            m_state = State::CloseTail;
            [[fallthrough]];
        case State::CloseTail:
            if (c == '>') return CloseElement();
            return IsSpace(c);
        case State::Dead:
            return false;
    }
    return false;
}

// The end of a comment, processing instruction, CDATA section or DOCTYPE:
// back to where it began.
bool XmlShape::EndOfMarkup() {
    m_state = !m_starts.empty() ? State::Content : m_rootClosed ? State::Epilog : State::Prolog;
    return true;
}

// Compares the close tag with the innermost open name and pops it by truncating m_names. With "a"
// and "b" open, m_names is "a\0b\0" and m_starts {0, 2}, so closing reads 4 - 2 - 1 = 1 byte from
// offset 2: "b".
bool XmlShape::CloseElement() {
    const std::uint32_t start = m_starts.back();
    const std::string_view open(m_names.data() + start, m_names.size() - start - 1);
    if (open != m_name) return false;
    m_starts.pop_back();
    m_names.resize(start);
    if (m_starts.empty()) m_rootClosed = true;
    m_state = m_starts.empty() ? State::Epilog : State::Content;
    return true;
}

// ---- CSV --------------------------------------------------------------------

void CsvShape::Feed(std::span<const std::uint8_t> bytes) {
    for (std::uint8_t c : bytes) {
        // Only parity matters: a doubled quote toggles twice. '\r' is ignored so CRLF lines count
        // like LF lines.
        if (c == '"') {
            m_inQuotes = !m_inQuotes;
            m_lineHasText = true;
        } else if (m_inQuotes) {
            continue;  // a quoted field may hold delimiters and line ends
        } else if (c == '\n') {
            EndLine();
        } else if (c != '\r') {
            m_lineHasText = true;
            for (int d = 0; d < 4; ++d)
                if (c == static_cast<std::uint8_t>(kDelimiters[d])) ++m_count[d];
        }
    }
}

// The first row with text sets each delimiter's count, and a later row with another count rules
// that delimiter out for good. In "a,b;c", "1,2;3", "x,y" the comma holds at 1, while ';' drops to
// 0 and is ruled out.
void CsvShape::EndLine() {
    // Blank lines (a trailing one above all) are no rows.
    if (!m_lineHasText) return;
    for (int d = 0; d < 4; ++d) {
        if (m_lines == 0) m_first[d] = m_count[d];
        else if (m_count[d] != m_first[d]) m_holds[d] = false;
        m_count[d] = 0;
    }
    ++m_lines;
    m_lineHasText = false;
}

bool CsvShape::Alive() const {
    // Before a row completes, anything may still be CSV. After that, some delimiter must appear on
    // the first row and agree on every row since.
    if (m_lines == 0) return true;
    for (int d = 0; d < 4; ++d)
        if (m_holds[d] && m_first[d] > 0) return true;
    return false;
}

// Closes the line in progress so a last row without '\n' counts; bytes fed afterwards start a new
// row. Needs two rows and no open quote. Among the delimiters that held, the earliest in
// kDelimiters wins.
char CsvShape::Delimiter() {
    if (m_inQuotes) return 0;
    EndLine();
    if (m_lines < 2) return 0;
    for (int d = 0; d < 4; ++d)
        if (m_holds[d] && m_first[d] > 0) return kDelimiters[d];
    return 0;
}

}  // namespace kalvero::carve
