// Carving: finding whole files by their own structure in space that no record
// describes any more. Each format is one row of a table: a cheap test of the
// first bytes at a cluster start, and a validator that follows the
// candidate's structure (lengths, tables, checksums, a decoder where it is
// cheap) to its end. A validator answers with the file's exact length or the
// reason it is not a whole file; it never guesses an end from a footer alone.
//
// This folder knows nothing of NTFS: it sees bytes from a candidate's start
// on, through CarveSource, and the deep scan decides where candidates are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kalvero::carve {

// The bytes a validator may walk: the source from the candidate's first byte
// on, up to Size(). Reads are positioned, so a validator that jumps from box
// to box or from a table to what it points at reads only what it asks for.
class CarveSource {
public:
    virtual ~CarveSource() = default;
    // How far from the candidate's start a file may reach (the end of the
    // space it was found in, or of the source).
    virtual std::uint64_t Size() const = 0;
    // Copies the bytes at `offset` (from the candidate's start) into `out`
    // and says how many it delivered: all of them, or fewer only at Size() or
    // where the source can't be read.
    virtual std::size_t Read(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
};

// A source over bytes already in memory (tests, fuzzing, small candidates).
class MemorySource final : public CarveSource {
public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}
    std::uint64_t Size() const override { return m_bytes.size(); }
    std::size_t Read(std::uint64_t offset, std::span<std::uint8_t> out) override;

private:
    std::span<const std::uint8_t> m_bytes;
};

// Exactly `length` bytes at `offset`, or nothing (past Size(), unreadable, or
// more than `limit`, which keeps a length read from the candidate from
// becoming an allocation it chose).
std::optional<std::vector<std::uint8_t>> ReadBlock(CarveSource& source, std::uint64_t offset, std::uint64_t length,
                                                   std::uint64_t limit = 1u << 20);

// A forward reader for validators that walk their file byte by byte (JPEG's
// entropy data, MP3's frame chain): it reads the source in windows, so a walk
// over a large file costs its bytes and not a read per byte. Every read
// either succeeds or returns nothing and leaves the position where it was.
class StreamCursor {
public:
    explicit StreamCursor(CarveSource& source, std::uint64_t position = 0);

    std::uint64_t Position() const { return m_position; }
    std::uint64_t Size() const { return m_source.Size(); }
    // Moves to `position`; false (and no move) past Size().
    bool Seek(std::uint64_t position);
    bool Skip(std::uint64_t count);

    std::optional<std::uint8_t> U8();
    std::optional<std::uint16_t> U16BigEndian();
    std::optional<std::uint32_t> U32BigEndian();
    std::optional<std::uint64_t> U64BigEndian();
    std::optional<std::uint16_t> U16LittleEndian();
    std::optional<std::uint32_t> U32LittleEndian();
    std::optional<std::uint64_t> U64LittleEndian();
    // The next out.size() bytes, all or none.
    bool Read(std::span<std::uint8_t> out);
    // The byte at the position without moving, or nothing at the end.
    std::optional<std::uint8_t> Peek();

private:
    bool Fill(std::size_t need);
    template <typename T, bool Big>
    std::optional<T> Number();

    CarveSource& m_source;
    std::uint64_t m_position = 0;
    // m_window holds the source's bytes from m_windowStart on.
    std::vector<std::uint8_t> m_window;
    std::uint64_t m_windowStart = 0;
};

// What the user is shown to pick whole groups ("All Images" and the type
// filter).
enum class Category : std::uint8_t { Image, Video, Audio, Document, Archive, Text, Other };

// Low confidence: a structure too loose to prove the file whole (plain text
// and its kin). Such finds are hidden unless the user asks for them.
enum class Confidence : std::uint8_t { High, Low };

// Name hints the content holds about itself. Each is shown as coming from
// the content, never as the file's own name. Empty when absent.
struct NameHints {
    std::string title;   // a document's title, an ID3 title
    std::string author;  // a document's author, an ID3 artist
    std::string date;    // when the content says it was made: "YYYY-MM-DD HH:MM:SS" (or as much of it as is known)
    std::string camera;  // EXIF make and model, "Canon EOS 80D"
    std::string member;  // the first member of an archive
};

struct Found {
    std::uint64_t length = 0;  // the file's exact length in bytes
    std::string type;          // its file-name extension, lower case ("jpg"; a validator may refine its row's: "docx")
    Category category = Category::Other;
    Confidence confidence = Confidence::High;
    NameHints hints;
};

// A whole file, or the reason the candidate is not one.
struct Verdict {
    std::optional<Found> found;
    std::string_view reason;  // a fixed English phrase when found is empty

    static Verdict Whole(Found f) { return Verdict{std::move(f), {}}; }
    static Verdict Not(std::string_view why) { return Verdict{std::nullopt, why}; }
};

// How many bytes at a cluster start the deep scan hands to Matches.
inline constexpr std::size_t kHeadBytes = 64;

struct Format {
    std::string_view name;  // "JPEG"
    std::string_view type;  // default extension, "jpg"
    Category category;
    // Cheap test of the first bytes (kHeadBytes, or fewer at the end of the
    // source): no reads, no allocation, called at every cluster start.
    bool (*matches)(std::span<const std::uint8_t> head);
    // The walk of the candidate's structure to its end.
    Verdict (*validate)(CarveSource& source);
};

// Every format, in the order candidates are tried.
std::span<const Format> Formats();
// The formats whose Matches takes `head`, in table order.
std::vector<const Format*> Candidates(std::span<const std::uint8_t> head);
// Runs the validators of every matching format in turn; the first whole file
// wins. Empty `found` (with the last reason) when none holds.
Verdict Identify(CarveSource& source);

}  // namespace kalvero::carve
