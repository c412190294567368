// The four language tables and the factory that makes them.
#include "Language.h"
#include "LanguageFactory.h"

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

struct TextRow {
    const char* language;
    const char* idName;
    LanguageStringGroup group;
    LanguageStringId id;
    const char* utf8;
};

// Lets gtest name a failing parameter by its language and id name instead of dumping the struct's
// raw bytes.
void PrintTo(const TextRow& row, std::ostream* out) {
    *out << row.language << " " << row.idName;
}

// Each row in the included file fills the fields in declaration order: language name, id name,
// group, id, then the expected text as UTF-8.
const TextRow kRows[] = {
#include "LanguageTableRows.inc"
};

const char* const kLanguages[] = {"English", "Deutsch", "Srpski", "Srpski_Cyr"};

// Converts a null-terminated wide string to UTF-8 so it can be compared with the UTF-8 rows; for
// example U+00E9 (0xE9) takes the two-byte branch and gives 0xC3 0xA9.
std::string ToUtf8(const wchar_t* text) {
    std::string out;
    for (const wchar_t* p = text; *p; ++p) {
        char32_t c = static_cast<char32_t>(*p);
        // Where wchar_t is 32 bits, each unit is already a whole code point, so only 16-bit
        // platforms join pairs; D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
        // 0x1F600.
        if constexpr (sizeof(wchar_t) == 2) {  // UTF-16: join surrogate pairs
            // The p[1] check keeps a high surrogate at the very end from reading past the
            // terminator; it is then encoded on its own as three bytes.
            if (c >= 0xD800 && c < 0xDC00 && p[1]) {
                c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(*++p) - 0xDC00);
            }
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
// void; callers ASSERT on the result themselves.
std::unique_ptr<ILanguage> Make(const std::string& name) {
    auto language = LanguageFactory::Instance().Create(name);
    EXPECT_NE(language, nullptr) << name;
    return language;
}

class LanguageTable : public ::testing::TestWithParam<TextRow> {};

TEST_P(LanguageTable, TextIsStoredExactly) {
    const TextRow& row = GetParam();
    const auto language = Make(row.language);
    ASSERT_NE(language, nullptr);
    EXPECT_EQ(ToUtf8(language->GetString(row.group, row.id)), row.utf8)
        << row.language << " " << row.idName;
}

// Test names join language and id name with an underscore, so every id name must be unique within
// a language, or gtest reports duplicate names.
INSTANTIATE_TEST_SUITE_P(AllTexts, LanguageTable, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<TextRow>& param) {
                             return std::string(param.param.language) + "_" + param.param.idName;
                         });

// Checks that no language lists an id twice and that all four languages together give 4 × 43 = 172
// distinct pairs, so each language covers the same 43 ids.
TEST(LanguageTables, RowsCoverEveryIdOfEveryLanguageOnce) {
    std::set<std::pair<std::string, LanguageStringId>> seen;
    for (const TextRow& row : kRows) {
        EXPECT_TRUE(seen.emplace(row.language, row.id).second) << row.language << " " << row.id;
    }
    std::set<LanguageStringId> ids;
    for (const TextRow& row : kRows) ids.insert(row.id);
    EXPECT_EQ(ids.size(), 43u);
    EXPECT_EQ(seen.size(), 4u * 43u);
}

// Letters of the other script that look alike are part of four texts.
TEST(LanguageTables, MixedScriptLettersAreKept) {
    const auto latin = Make("Srpski");
    const auto cyrillic = Make("Srpski_Cyr");
    ASSERT_TRUE(latin && cyrillic);
    EXPECT_EQ(std::wstring(latin->GetString(GROUP_SELECT_FILES_PAGE, TXT_ALL_VIDEOS)), L"S\u0430v video");
    EXPECT_EQ(std::wstring(latin->GetString(GROUP_SELECT_FILES_PAGE, TXT_ALL_MUSIC)), L"Svu \u043Cuziku");
    // The text must contain the spelling with the mixed-script letter and must not contain the
    // all-Latin spelling, so replacing that letter fails both checks.
    const std::wstring found = latin->GetString(GROUP_SELECT_FILES_PAGE, TXT_FOUND_FILES);
    EXPECT_NE(found.find(L"fajlov\u0430,"), std::wstring::npos);
    EXPECT_EQ(found.find(L"fajlova,"), std::wstring::npos);
    const std::wstring steps = cyrillic->GetString(GROUP_GREETING_PAGE, TXT_STEPS);
    EXPECT_NE(steps.find(L"               Ta \u0444\u0430\u0441\u0446\u0438\u043A\u043B\u0430"), std::wstring::npos);
}

// The printf conversions of a text, in order: a translation that drops,
// adds or swaps one would print garbage or crash the formatting.
std::wstring Conversions(const std::wstring& text) {
    // For "%d of %d at %s" this yields "dds"; "%%" yields "%", because ++i skips the character
    // after each '%'. A '%' in the last position is ignored, since i + 1 must stay below the size.
    std::wstring out;
    for (std::size_t i = 0; i + 1 < text.size(); ++i)
        if (text[i] == L'%') out += text[++i];
    return out;
}

// The texts Kalvero adds beyond the design's tables: each in every language,
// none left as the one-space "no such text", with English's conversions.
TEST(LanguageTables, EveryAddedTextInEveryLanguageWithEnglishsConversions) {
    struct Range {
        LanguageStringGroup group;
        LanguageStringId first, last;
    };
    // The ranges are contiguous: 13 + 30 + 18 + 21 + 19 = 101 ids, from 35 through 135.
    const Range added[] = {{GROUP_LIST, 35, 47}, {GROUP_CHOOSING, 48, 77}, {GROUP_MESSAGES, 78, 95},
                           {GROUP_RETRIEVAL, 96, 116}, {GROUP_DEEP_SCAN, 117, 135}};
    const auto english = Make("English");
    ASSERT_NE(english, nullptr);
    // Counts every id visited in every language, so the final check also catches a range whose
    // bounds are edited out of step with the others.
    int texts = 0;
    for (const char* name : kLanguages) {
        const auto language = Make(name);
        ASSERT_NE(language, nullptr);
        for (const Range& range : added) {
            // The id loop advances texts as well, once per text checked.
            for (LanguageStringId id = range.first; id <= range.last; ++id, ++texts) {
                const std::wstring text = language->GetString(range.group, id);
                EXPECT_NE(text, L" ") << name << " id " << id;
                // Compares each translation with English for the same id, so English is also
                // compared with itself and only sets the reference.
                EXPECT_EQ(Conversions(text), Conversions(english->GetString(range.group, id))) << name << " id " << id;
            }
        }
    }
    // 136 - 35 = 101 ids per language, times the four languages, gives 404.
    EXPECT_EQ(texts, 4 * (136 - 35));
}

struct UnknownPair {
    LanguageStringGroup group;
    LanguageStringId id;
};

// Pairs outside the table: wrong group for a valid id, the gap 23 to 26, id 0,
// ids past a group's end, groups past the last (the list's texts, 35 to 47,
// answer under their own group only).
const UnknownPair kUnknownPairs[] = {
    {GROUP_COMMON, 11},          {GROUP_COMMON, 0},           {GROUP_COMMON, 34},
    {GROUP_GREETING_PAGE, 10},   {GROUP_GREETING_PAGE, 16},   {GROUP_SOURCE_DRIVE_PAGE, 19},
    {GROUP_DESTINATION_PAGE, 23}, {GROUP_DESTINATION_PAGE, 24}, {GROUP_DESTINATION_PAGE, 25},
    {GROUP_DESTINATION_PAGE, 26}, {GROUP_SELECT_FILES_PAGE, 26}, {GROUP_SELECT_FILES_PAGE, 34},
    {GROUP_END_PAGE, 33},        {GROUP_END_PAGE, 35},        {GROUP_END_PAGE, 0xFFFFFFFFu},
    {GROUP_END_PAGE, 36},        {GROUP_LIST, 34},            {GROUP_LIST, 48},
    {GROUP_LIST, 1},             {GROUP_LIST, 33},            {GROUP_SELECT_FILES_PAGE, 35},
    {GROUP_COMMON, 47},          {7, 35},                     {7, 47},
    {6, 1},                      {7, 34},                     {0xFFFFFFFFu, 1},
    {GROUP_CHOOSING, 78},        {GROUP_MESSAGES, 77},        {GROUP_MESSAGES, 96},
    {GROUP_RETRIEVAL, 95},       {GROUP_RETRIEVAL, 117},      {10, 100},
    {GROUP_DEEP_SCAN, 116},      {GROUP_DEEP_SCAN, 136},      {11, 117},
};

// Every language must answer each pair with the single-space text, not with a null pointer or
// another group's entry.
TEST(LanguageTables, UnknownPairsYieldOneSpace) {
    for (const char* name : kLanguages) {
        const auto language = Make(name);
        ASSERT_NE(language, nullptr);
        for (const UnknownPair& pair : kUnknownPairs) {
            // Groups 6, 7, 10, 11 and 0xFFFFFFFFu appear as bare numbers, so the check depends
            // only on their values, not on enum names.
            EXPECT_EQ(std::wstring(language->GetString(pair.group, pair.id)), L" ")
                << name << " group " << pair.group << " id " << pair.id;
        }
    }
}

TEST(LanguageTables, PlaceholdersOfFormattedTexts) {
    const auto english = Make("English");
    ASSERT_NE(english, nullptr);
    // Pins the English conversions, since the test of added texts only compares translations
    // against English.
    const std::wstring summary = english->GetString(GROUP_END_PAGE, TXT_RETRIEVED_SUMMARY);
    EXPECT_EQ(summary, L"Successfully retrieved %d files out of %d selected\n\n\nYou can find them at\n%s.");
}

TEST(LanguageFactory, CreatesEachLanguageByItsExactName) {
    // Each language is identified by its own TXT_ERROR text, so a factory that returned the wrong
    // table for a name would fail.
    const std::pair<const char*, const wchar_t*> cases[] = {
        {"English", L"Error"}, {"Deutsch", L"Fehler"}, {"Srpski", L"Gre\u0161ka"}, {"Srpski_Cyr", L"\u0413\u0440\u0435\u0448\u043A\u0430"},
    };
    for (const auto& [name, errorText] : cases) {
        const auto language = LanguageFactory::Instance().Create(name);
        ASSERT_NE(language, nullptr) << name;
        EXPECT_EQ(std::wstring(language->GetString(GROUP_COMMON, TXT_ERROR)), errorText) << name;
    }
}

TEST(LanguageFactory, UnknownNamesGiveNull) {
    // Matching is exact: a different case, a prefix, a trailing space, the name in another script
    // and the empty string all give null.
    for (const char* name : {"", "english", "DEUTSCH", "Srpski_cyr", "Srpsk", "Srpski_Cyr ", "Српски", "French"}) {
        EXPECT_EQ(LanguageFactory::Instance().Create(name), nullptr) << '"' << name << '"';
    }
}

TEST(LanguageFactory, AddReplacesTheCreatorOfAName) {
    LanguageFactory& factory = LanguageFactory::Instance();
    // Instance() returns one shared factory, so the test puts the English creator back right after
    // the one Create that uses the replacement.
    factory.Add("English", [] { return std::unique_ptr<ILanguage>(std::make_unique<Deutsch>()); });
    const auto replaced = factory.Create("English");
    // The restore comes before the ASSERT because a failing ASSERT returns at once and would
    // otherwise leave English mapped to Deutsch for the later tests.
    factory.Add("English", [] { return std::unique_ptr<ILanguage>(std::make_unique<English>()); });
    ASSERT_NE(replaced, nullptr);
    EXPECT_EQ(std::wstring(replaced->GetString(GROUP_COMMON, TXT_NEXT)), L"Weiter >");
    // After the restore, Create must again build the English table, which shows that a second Add
    // of the same name replaces the creator.
    EXPECT_EQ(std::wstring(factory.Create("English")->GetString(GROUP_COMMON, TXT_NEXT)), L"Next >");
}

}  // namespace
