// The wizard's texts in the four languages it speaks. A page names a text by
// its group and id and gets it from the wizard's current ILanguage; texts that
// do not follow the language (log lines, column titles) are not here.
#pragma once

#include <cstdint>

using LanguageStringGroup = std::uint32_t;
using LanguageStringId = std::uint32_t;

enum : LanguageStringGroup {
    GROUP_COMMON = 0,
    GROUP_GREETING_PAGE = 1,
    GROUP_SOURCE_DRIVE_PAGE = 2,
    GROUP_DESTINATION_PAGE = 3,
    GROUP_SELECT_FILES_PAGE = 4,
    GROUP_END_PAGE = 5,
    // The file list's companions: states, filter, count, list export,
    // preview, and the destination page's choice of keeping folders.
    GROUP_LIST = 6,
};

enum : LanguageStringId {
    TXT_ERROR = 1,
    TXT_NEXT = 2,
    TXT_CANCEL = 3,
    TXT_BACK = 4,
    TXT_RETRIEVE = 5,
    TXT_BROWSE = 6,
    TXT_FINISH = 7,
    TXT_PROGRESS_QUESTION = 8,
    TXT_FILE_NAME = 9,
    TXT_PROGRESS_ABORTED = 10,
    TXT_WELCOME_TO = 11,
    TXT_WIZARD_NAME = 12,
    TXT_WIZARD_INTRO = 13,
    TXT_STEPS = 14,
    TXT_CLICK_NEXT = 15,
    TXT_SELECT_SOURCE = 16,
    TXT_SELECT_ONE_DRIVE = 17,
    TXT_ERROR_LOADING_FILES = 18,
    TXT_SELECT_DESTINATION = 19,
    TXT_SAME_DRIVE = 20,
    TXT_THREAD_FAILED = 21,
    TXT_CONFIRM_CANCEL = 22,
    // 23 to 26 are not assigned.
    TXT_SELECT_ALL = 27,
    TXT_UNSELECT_ALL = 28,
    TXT_ALL_IMAGES = 29,
    TXT_ALL_VIDEOS = 30,
    TXT_ALL_MUSIC = 31,
    TXT_SELECT_FILES_HINT = 32,
    TXT_FOUND_FILES = 33,
    TXT_RETRIEVED_SUMMARY = 34,
    TXT_STATE_EXCELLENT = 35,
    TXT_STATE_PARTLY_OVERWRITTEN = 36,
    TXT_STATE_OVERWRITTEN = 37,
    TXT_STATE_UNKNOWN = 38,
    TXT_STATE_DAMAGED = 39,
    TXT_HIDE_OVERWRITTEN = 40,
    TXT_SHOWING_FILES = 41,
    TXT_SAVE_LIST = 42,
    TXT_SAVE_LIST_FAILED = 43,
    TXT_FOLDER_UNKNOWN = 44,
    TXT_NO_PREVIEW = 45,
    TXT_PREVIEW_READING = 46,
    TXT_KEEP_FOLDERS = 47,
};

class ILanguage {
public:
    virtual ~ILanguage() = default;
    // The text of `id` in this language, or " " when `id` is not a text of
    // `group`. Never null; the text lives as long as the program.
    virtual const wchar_t* GetString(LanguageStringGroup group, LanguageStringId id) const = 0;
};

class English : public ILanguage {
public:
    const wchar_t* GetString(LanguageStringGroup group, LanguageStringId id) const override;
};

class Deutsch : public ILanguage {
public:
    const wchar_t* GetString(LanguageStringGroup group, LanguageStringId id) const override;
};

// Serbian in Latin script.
class Srpski : public ILanguage {
public:
    const wchar_t* GetString(LanguageStringGroup group, LanguageStringId id) const override;
};

// Serbian in Cyrillic script.
class Srpski_Cyr : public ILanguage {
public:
    const wchar_t* GetString(LanguageStringGroup group, LanguageStringId id) const override;
};

namespace language_detail {
// One slot per id from 0 to 47; the slots of unassigned ids are null.
inline constexpr std::uint32_t kTextSlots = 48;
using TextTable = const wchar_t* const[kTextSlots];
// The lookup every language shares: the group's id range decides, so an id
// asked for under a group it does not belong to yields " ".
const wchar_t* LookUp(const TextTable& table, LanguageStringGroup group, LanguageStringId id);
}  // namespace language_detail
