// The English texts of the wizard.
#include "Language.h"

namespace {

constexpr language_detail::TextTable kTexts = {
    nullptr,  // 0 is not an id
    L"Error",  // TXT_ERROR
    L"Next >",  // TXT_NEXT
    L"Cancel",  // TXT_CANCEL
    L"< Back",  // TXT_BACK
    L"&Retrieve >",  // TXT_RETRIEVE
    L"Browse",  // TXT_BROWSE
    L"Finish",  // TXT_FINISH
    L"Progress dialog question",  // TXT_PROGRESS_QUESTION
    L"File name",  // TXT_FILE_NAME
    L"Progress dialog aborted!",  // TXT_PROGRESS_ABORTED
    L"Welcome to the",  // TXT_WELCOME_TO
    L"Windows Undelete Wizard",  // TXT_WIZARD_NAME
    L"This Wizard will guidethrough the 3-step Undelete Process\n",  // TXT_WIZARD_INTRO
    // TXT_STEPS
    L"The undelete process consists of 3 simple steps:\n"
    L"\n"
    L"- Step 1: Select the source drive from which you want to recover deleted files.\n"
    L"\n"
    L"- Step 2: Select the destination folder.\n"
    L"               This is where Kalvero will save recovered files.\n"
    L"               This folder mustn't be on the source drive.\n"
    L"\n"
    L"- Step 3: Select the files which you want to recover.\n"
    L"\n"
    L"\n"
    L"\n",
    L"Click 'Next' to continue\n",  // TXT_CLICK_NEXT
    L"Please select the source drive, where you have deleted files and click 'Next'\n",  // TXT_SELECT_SOURCE
    L"Please select one drive!",  // TXT_SELECT_ONE_DRIVE
    // TXT_ERROR_LOADING_FILES
    L"Error loading files\n"
    L"Check Access rights!",
    L"Please select the destination for the retrieved files and click 'Next'",  // TXT_SELECT_DESTINATION
    // TXT_SAME_DRIVE
    L"The folder you've selected is on the same drive as the files that need to be retrieved\n"
    L"Please enter a folder on a different drive!",
    L"Can't create thread for reading the drive.",  // TXT_THREAD_FAILED
    L"Do you really want to cancel ?",  // TXT_CONFIRM_CANCEL
    nullptr,  // 23 is not assigned
    nullptr,  // 24 is not assigned
    nullptr,  // 25 is not assigned
    nullptr,  // 26 is not assigned
    L"Select All",  // TXT_SELECT_ALL
    L"Unselect All",  // TXT_UNSELECT_ALL
    L"All Images",  // TXT_ALL_IMAGES
    L"All Videos",  // TXT_ALL_VIDEOS
    L"All Music",  // TXT_ALL_MUSIC
    // TXT_SELECT_FILES_HINT
    L"Select the files you want to try to retrieve.\n"
    L"\n"
    L"To select multiple files, hold Ctrl\n"
    L"\n"
    L".",
    // TXT_FOUND_FILES
    L"Found %d files.\n"
    L"Select the files you want to try to retrieve and click 'Retrieve'\n"
    L"\n"
    L"To select multiple files, hold Ctrl.",
    // TXT_RETRIEVED_SUMMARY
    L"Successfully retrieved %d files out of %d selected\n"
    L"\n"
    L"\n"
    L"You can find them at\n"
    L"%s.",
    L"Excellent",  // TXT_STATE_EXCELLENT
    L"Partly overwritten (%d%%)",  // TXT_STATE_PARTLY_OVERWRITTEN
    L"Overwritten",  // TXT_STATE_OVERWRITTEN
    L"Unknown",  // TXT_STATE_UNKNOWN
    L"Damaged",  // TXT_STATE_DAMAGED
    L"Hide overwritten files",  // TXT_HIDE_OVERWRITTEN
    L"Showing %d of %d files",  // TXT_SHOWING_FILES
    L"Save list...",  // TXT_SAVE_LIST
    L"The list could not be saved.",  // TXT_SAVE_LIST_FAILED
    L"(unknown)",  // TXT_FOLDER_UNKNOWN
    L"No preview for this file.",  // TXT_NO_PREVIEW
    L"Reading...",  // TXT_PREVIEW_READING
    L"Keep the original folders",  // TXT_KEEP_FOLDERS
};

}  // namespace

const wchar_t* English::GetString(LanguageStringGroup group, LanguageStringId id) const {
    return language_detail::LookUp(kTexts, group, id);
}
