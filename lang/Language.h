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
    // Finding and choosing files: the search, the filters, the folder tree,
    // the ticks and their count.
    GROUP_CHOOSING = 7,
    // What the wizard says of sources, destinations and scans beyond the
    // design's texts: the image file entry, causes of refusals, free space,
    // progress.
    GROUP_MESSAGES = 8,
    // Retrieving: the warnings before, the progress and the report after.
    GROUP_RETRIEVAL = 9,
    // The deep scan: the choice to run it, its progress, how each file was
    // found and where its name came from, the uncertain finds.
    GROUP_DEEP_SCAN = 10,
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
    TXT_SEARCH_HINT = 48,
    TXT_CHOSEN_COUNT = 49,
    TXT_HIDE_COMPANIONS = 50,
    TXT_FILTER_TYPE = 51,
    TXT_TYPE_ANY = 52,
    TXT_TYPE_IMAGES = 53,
    TXT_TYPE_VIDEOS = 54,
    TXT_TYPE_MUSIC = 55,
    TXT_TYPE_DOCUMENTS = 56,
    TXT_TYPE_OTHER = 57,
    TXT_FILTER_SIZE = 58,
    TXT_SIZE_ANY = 59,
    TXT_SIZE_SMALL = 60,
    TXT_SIZE_MEDIUM = 61,
    TXT_SIZE_LARGE = 62,
    TXT_FILTER_MODIFIED = 63,
    TXT_DATE_ANY = 64,
    TXT_DATE_WEEK = 65,
    TXT_DATE_MONTH = 66,
    TXT_DATE_YEAR = 67,
    TXT_DATE_OLDER = 68,
    TXT_FILTER_STATE = 69,
    TXT_STATE_ANY = 70,
    TXT_STATE_PARTLY_ANY = 71,
    TXT_STATE_DAMAGED_OR_UNKNOWN = 72,
    TXT_ALL_FOLDERS = 73,
    TXT_EXACT_SIZE = 74,
    TXT_DIGIT_GROUP_SEPARATOR = 75,
    TXT_SELECT_ALL_TIP = 76,
    TXT_CHOOSE_FILES = 77,
    TXT_IMAGE_FILE = 78,
    TXT_CHOOSE_IMAGE = 79,
    TXT_ALL_FILES = 80,
    TXT_DISK_IMAGES = 81,
    TXT_CAUSE = 82,
    TXT_CAUSE_ACCESS_DENIED = 83,
    TXT_CAUSE_NOT_FOUND = 84,
    TXT_CAUSE_NOT_NTFS = 85,
    TXT_CAUSE_DISK_FULL = 86,
    TXT_CAUSE_SOURCE_GONE = 87,
    TXT_CAUSE_READ_ONLY = 88,
    TXT_CAUSE_OTHER = 89,
    TXT_FREE_SPACE = 90,
    TXT_SCAN_RECORDS = 91,
    TXT_SCAN_MFT_READ = 92,
    TXT_PLEASE_WAIT = 93,
    TXT_FINISHING_SCAN = 94,
    TXT_FINISHING_PREVIEW = 95,
    TXT_WARNING = 96,
    TXT_WARN_DAMAGED = 97,
    TXT_WARN_SPACE = 98,
    TXT_COPY_TITLE = 99,
    TXT_COPY_STARTING = 100,
    TXT_COPY_BYTES = 101,
    TXT_COPY_THREAD_FAILED = 102,
    TXT_REPORT_INTACT = 103,
    TXT_REPORT_DAMAGED = 104,
    TXT_REPORT_FAILED = 105,
    TXT_REPORT_STOPPED = 106,
    TXT_SHOW_LIST = 107,
    TXT_OPEN_FOLDER = 108,
    TXT_REPORT_TITLE = 109,
    TXT_RESULT_INTACT = 110,
    TXT_RESULT_DAMAGED = 111,
    TXT_RESULT_FAILED = 112,
    TXT_RESULT_NOT_TRIED = 113,
    TXT_RESULT_PARTIAL = 114,
    TXT_REPORT_UNKNOWN = 115,
    TXT_RESULT_UNKNOWN = 116,
    TXT_DEEP_CHOICE = 117,
    TXT_DEEP_EXPLAIN = 118,
    TXT_DEEP_STEP = 119,
    TXT_DEEP_PROGRESS = 120,
    TXT_DEEP_TIME_LEFT = 121,
    TXT_DEEP_OFFER = 122,
    TXT_DEEP_OFFER_BUTTON = 123,
    TXT_DEEP_STOPPING = 124,
    TXT_DEEP_FAILED = 125,
    TXT_DEEP_NEEDS_VOLUME = 126,
    TXT_FOUND_BY_RECORD = 127,
    TXT_FOUND_BY_LEFTOVER = 128,
    TXT_FOUND_BY_CONTENT = 129,
    TXT_NAME_FROM_RECORD = 130,
    TXT_NAME_FROM_INDEX = 131,
    TXT_NAME_FROM_CONTENT = 132,
    TXT_NAME_FROM_TYPE = 133,
    TXT_HIDE_UNCERTAIN = 134,
    TXT_UNCERTAIN_TIP = 135,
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
// One slot per id from 0 to 135; the slots of unassigned ids are null.
inline constexpr std::uint32_t kTextSlots = 136;
using TextTable = const wchar_t* const[kTextSlots];
// The lookup every language shares: the group's id range decides, so an id
// asked for under a group it does not belong to yields " ".
const wchar_t* LookUp(const TextTable& table, LanguageStringGroup group, LanguageStringId id);
}  // namespace language_detail
