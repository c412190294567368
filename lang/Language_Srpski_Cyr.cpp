// The Serbian texts of the wizard in Cyrillic script. Latin names such as
// WINDOWS, Kalvero and Ctrl stay Latin, and so does one word noted below.
#include "Language.h"

namespace {

constexpr language_detail::TextTable kTexts = {
    nullptr,  // 0 is not an id
    L"Грешка",  // TXT_ERROR
    L"Даље >",  // TXT_NEXT
    L"Откажи",  // TXT_CANCEL
    L"< Претходна",  // TXT_BACK
    L"&Од-Обриши",  // TXT_RETRIEVE
    L"Пронађи",  // TXT_BROWSE
    L"Заврши",  // TXT_FINISH
    L"Питање претраживача!",  // TXT_PROGRESS_QUESTION
    L"Име фајла",  // TXT_FILE_NAME
    L"Претраживач прекинут!",  // TXT_PROGRESS_ABORTED
    L"Добро нам дошли у",  // TXT_WELCOME_TO
    L"ОД-ОБРИШИ ЗА WINDOWS",  // TXT_WIZARD_NAME
    L" Овај помоћник ће вас провести кроз 3 корака  поступка од-обрисавања\n",  // TXT_WIZARD_INTRO
    // TXT_STEPS: the word "Ta" on the seventh line is Latin (U+0054 U+0061), as stored
    L"Поступак од-обрисавања се састоји од 3 једноставна корака:\n"
    L"\n"
    L"- Корак 1: Означите диск са кога желите да од-обришете обрисане фајлове.\n"
    L"\n"
    L"- Корак 2: Означите жељену одредишну фасциклу.\n"
    L"               У њу ће Kalvero снимити од-обрисане фајлове.\n"
    L"               Ta фасцикла не сме бити на диску наведеном у кораку 1.\n"
    L"\n"
    L"- Корак 3: Означите фајлове које желите да од-обришете.\n"
    L"\n"
    L"\n"
    L"\n",
    L"Кликните на 'Даље' да наставите.\n",  // TXT_CLICK_NEXT
    L"Означите диск на коме сте обрисали фајлове и кликните на 'Даље' ",  // TXT_SELECT_SOURCE
    L"Молим селектујте један диск!",  // TXT_SELECT_ONE_DRIVE
    // TXT_ERROR_LOADING_FILES
    L"Проблем при учитавању фајлова\n"
    L"Проверита права приступа!",
    L"Молим означите одредиште за од обрисане фајлове и кликните на  'Даље'",  // TXT_SELECT_DESTINATION
    // TXT_SAME_DRIVE
    L"Фасцикла коју сте ознчили се налази на истом диску као и фајлови које желите да ођобришете\n"
    L"Молим одаберите фасциклу на другом диску!",
    L"Не могу да направим нит за читање диска.",  // TXT_THREAD_FAILED
    L"Да ли заиста желите да одустанете?",  // TXT_CONFIRM_CANCEL
    nullptr,  // 23 is not assigned
    nullptr,  // 24 is not assigned
    nullptr,  // 25 is not assigned
    nullptr,  // 26 is not assigned
    L"Означи све",  // TXT_SELECT_ALL
    L"Од-означи све",  // TXT_UNSELECT_ALL
    L"Све слике",  // TXT_ALL_IMAGES
    L"Сав видео",  // TXT_ALL_VIDEOS
    L"Сву музику",  // TXT_ALL_MUSIC
    // TXT_SELECT_FILES_HINT
    L"Означите фајлове које желите да покушате да ођобришете.\n"
    L"\n"
    L"Да би сте означили више фајлове, држите притиснуто Ctrl\n"
    L"\n"
    L".",
    // TXT_FOUND_FILES
    L"Пронашао %d фајлова.\n"
    L"Означите фајлове које желите да покушате да ођобришете и кликните на 'Од-Обриши'\n"
    L"\n"
    L"Да би сте означили више фајлова, стисните и држите тестер Ctrl.",
    // TXT_RETRIEVED_SUMMARY
    L"Успешно од-обрисано %d фајлова од %d означена\n"
    L"\n"
    L"\n"
    L"Можете их пронаћи у\n"
    L"%s.",
    L"Одлично",  // TXT_STATE_EXCELLENT
    L"Делимично преписан (%d%%)",  // TXT_STATE_PARTLY_OVERWRITTEN
    L"Преписан",  // TXT_STATE_OVERWRITTEN
    L"Непознато",  // TXT_STATE_UNKNOWN
    L"Оштећен",  // TXT_STATE_DAMAGED
    L"Сакриј преписане фајлове",  // TXT_HIDE_OVERWRITTEN
    L"Приказано %d од %d фајлова",  // TXT_SHOWING_FILES
    L"Сачувај списак...",  // TXT_SAVE_LIST
    L"Списак није могао да се сачува.",  // TXT_SAVE_LIST_FAILED
    L"(непознато)",  // TXT_FOLDER_UNKNOWN
    L"Нема прегледа за овај фајл.",  // TXT_NO_PREVIEW
    L"Читам...",  // TXT_PREVIEW_READING
    L"Задржи оригиналне фасцикле",  // TXT_KEEP_FOLDERS
};

}  // namespace

const wchar_t* Srpski_Cyr::GetString(LanguageStringGroup group, LanguageStringId id) const {
    return language_detail::LookUp(kTexts, group, id);
}
