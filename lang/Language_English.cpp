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
    L"Search names and folders",  // TXT_SEARCH_HINT
    L"%d files chosen (%s)",  // TXT_CHOSEN_COUNT
    L"Hide Recycle Bin bookkeeping files",  // TXT_HIDE_COMPANIONS
    L"Type:",  // TXT_FILTER_TYPE
    L"All types",  // TXT_TYPE_ANY
    L"Images",  // TXT_TYPE_IMAGES
    L"Videos",  // TXT_TYPE_VIDEOS
    L"Music",  // TXT_TYPE_MUSIC
    L"Documents",  // TXT_TYPE_DOCUMENTS
    L"Other files",  // TXT_TYPE_OTHER
    L"Size:",  // TXT_FILTER_SIZE
    L"Any size",  // TXT_SIZE_ANY
    L"Under 1 MB",  // TXT_SIZE_SMALL
    L"1 MB to 100 MB",  // TXT_SIZE_MEDIUM
    L"Over 100 MB",  // TXT_SIZE_LARGE
    L"Modified:",  // TXT_FILTER_MODIFIED
    L"Any time",  // TXT_DATE_ANY
    L"In the last 7 days",  // TXT_DATE_WEEK
    L"In the last 30 days",  // TXT_DATE_MONTH
    L"In the last 12 months",  // TXT_DATE_YEAR
    L"More than a year ago",  // TXT_DATE_OLDER
    L"State:",  // TXT_FILTER_STATE
    L"All states",  // TXT_STATE_ANY
    L"Partly overwritten",  // TXT_STATE_PARTLY_ANY
    L"Damaged or unknown",  // TXT_STATE_DAMAGED_OR_UNKNOWN
    L"All folders",  // TXT_ALL_FOLDERS
    L"%s bytes",  // TXT_EXACT_SIZE
    L",",  // TXT_DIGIT_GROUP_SEPARATOR
    L"Ticks every file shown (Ctrl+A)",  // TXT_SELECT_ALL_TIP
    L"Please select the files to retrieve.",  // TXT_CHOOSE_FILES
    L"Image file...",  // TXT_IMAGE_FILE
    L"Choose an NTFS image file",  // TXT_CHOOSE_IMAGE
    L"All files",  // TXT_ALL_FILES
    L"Disk images",  // TXT_DISK_IMAGES
    L"Cause: %s",  // TXT_CAUSE
    L"permission denied",  // TXT_CAUSE_ACCESS_DENIED
    L"it is not there (any more)",  // TXT_CAUSE_NOT_FOUND
    L"it holds %s, not an NTFS volume",  // TXT_CAUSE_NOT_NTFS
    L"the drive is full",  // TXT_CAUSE_DISK_FULL
    L"the source drive is no longer available",  // TXT_CAUSE_SOURCE_GONE
    L"the drive is write-protected",  // TXT_CAUSE_READ_ONLY
    L"%s (code %s)",  // TXT_CAUSE_OTHER
    L"Free space on this drive: %s",  // TXT_FREE_SPACE
    L"Records examined: %s of %s",  // TXT_SCAN_RECORDS
    L"Master File Table read: %s of %s",  // TXT_SCAN_MFT_READ
    L"Please wait",  // TXT_PLEASE_WAIT
    L"Finishing the previous scan...",  // TXT_FINISHING_SCAN
    L"Finishing the preview...",  // TXT_FINISHING_PREVIEW
    L"Warning",  // TXT_WARNING
    // TXT_WARN_DAMAGED
    L"%d of the %d files you chose are overwritten or partly overwritten: other data was written where they were.\n"
    L"They will likely come back damaged.\n"
    L"\n"
    L"Retrieve them anyway?",
    // TXT_WARN_SPACE
    L"The files you chose need %s, but the destination drive has only %s free.\n"
    L"The retrieval stops when the drive is full.\n"
    L"\n"
    L"Retrieve anyway?",
    L"Retrieving the selected files.",  // TXT_COPY_TITLE
    L"Copying...",  // TXT_COPY_STARTING
    L"%s of %s copied",  // TXT_COPY_BYTES
    L"Can't create thread for retrieving the files.",  // TXT_COPY_THREAD_FAILED
    L"Came back intact: %d",  // TXT_REPORT_INTACT
    L"Likely damaged, since other data was written over them: %d",  // TXT_REPORT_DAMAGED
    L"Could not be retrieved: %d",  // TXT_REPORT_FAILED
    L"The retrieval stopped: %s.\n%d of the chosen files were not tried.",  // TXT_REPORT_STOPPED
    L"Show the list...",  // TXT_SHOW_LIST
    L"Open the folder",  // TXT_OPEN_FOLDER
    L"What came back",  // TXT_REPORT_TITLE
    L"Intact",  // TXT_RESULT_INTACT
    L"Likely damaged: %s",  // TXT_RESULT_DAMAGED
    L"Failed: %s",  // TXT_RESULT_FAILED
    L"Not tried",  // TXT_RESULT_NOT_TRIED
    L"what was read is kept as %s",  // TXT_RESULT_PARTIAL
    L"Of unknown state: %d",  // TXT_REPORT_UNKNOWN
    L"Written; its state is unknown",  // TXT_RESULT_UNKNOWN
    L"Also run the deep scan",  // TXT_DEEP_CHOICE
    L"The deep scan also reads the whole drive for files whose entries are gone, after a format or when the drive was used since. It takes much longer.",  // TXT_DEEP_EXPLAIN
    // TXT_DEEP_STEP
    L"Deep scan: looking for files whose entries are gone.\n"
    L"Cancel stops it and keeps what was found.",
    L"%s of %s read (%d%%), %s files found",  // TXT_DEEP_PROGRESS
    L"About %s left",  // TXT_DEEP_TIME_LEFT
    L"Not in the list?",  // TXT_DEEP_OFFER
    L"Run the deep scan",  // TXT_DEEP_OFFER_BUTTON
    L"Stopping the deep scan; the files found so far are kept...",  // TXT_DEEP_STOPPING
    // TXT_DEEP_FAILED
    L"The deep scan could not run: %s.\n"
    L"The files the quick scan found are listed.",
    L"a $MFT file alone holds no data to search; choose the drive or its image",  // TXT_DEEP_NEEDS_VOLUME
    L"record",  // TXT_FOUND_BY_RECORD
    L"leftover record",  // TXT_FOUND_BY_LEFTOVER
    L"content",  // TXT_FOUND_BY_CONTENT
    L"Name: its own, from its record",  // TXT_NAME_FROM_RECORD
    L"Name: its own, from a folder index",  // TXT_NAME_FROM_INDEX
    L"Name: made from its content, not its own",  // TXT_NAME_FROM_CONTENT
    L"Name: made from its type and place; its own is lost",  // TXT_NAME_FROM_TYPE
    L"Hide uncertain finds",  // TXT_HIDE_UNCERTAIN
    L"Texts and the like, found by their content alone: where they end can't be proven, so they may be cut short or run on.",  // TXT_UNCERTAIN_TIP
};

}  // namespace

const wchar_t* English::GetString(LanguageStringGroup group, LanguageStringId id) const {
    return language_detail::LookUp(kTexts, group, id);
}
