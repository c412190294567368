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
    L"Претражи имена и фасцикле",  // TXT_SEARCH_HINT
    L"Означено фајлова: %d (%s)",  // TXT_CHOSEN_COUNT
    L"Сакриј помоћне фајлове корпе за отпатке",  // TXT_HIDE_COMPANIONS
    L"Врста:",  // TXT_FILTER_TYPE
    L"Све врсте",  // TXT_TYPE_ANY
    L"Слике",  // TXT_TYPE_IMAGES
    L"Видео снимци",  // TXT_TYPE_VIDEOS
    L"Музика",  // TXT_TYPE_MUSIC
    L"Документи",  // TXT_TYPE_DOCUMENTS
    L"Остали фајлови",  // TXT_TYPE_OTHER
    L"Величина:",  // TXT_FILTER_SIZE
    L"Било која величина",  // TXT_SIZE_ANY
    L"Мање од 1 MB",  // TXT_SIZE_SMALL
    L"Од 1 MB до 100 MB",  // TXT_SIZE_MEDIUM
    L"Више од 100 MB",  // TXT_SIZE_LARGE
    L"Измењен:",  // TXT_FILTER_MODIFIED
    L"Било када",  // TXT_DATE_ANY
    L"У последњих 7 дана",  // TXT_DATE_WEEK
    L"У последњих 30 дана",  // TXT_DATE_MONTH
    L"У последњих 12 месеци",  // TXT_DATE_YEAR
    L"Пре више од годину дана",  // TXT_DATE_OLDER
    L"Стање:",  // TXT_FILTER_STATE
    L"Сва стања",  // TXT_STATE_ANY
    L"Делимично преписан",  // TXT_STATE_PARTLY_ANY
    L"Оштећен или непознат",  // TXT_STATE_DAMAGED_OR_UNKNOWN
    L"Све фасцикле",  // TXT_ALL_FOLDERS
    L"%s бајтова",  // TXT_EXACT_SIZE
    L".",  // TXT_DIGIT_GROUP_SEPARATOR
    L"Означава све приказане фајлове (Ctrl+A)",  // TXT_SELECT_ALL_TIP
    L"Означите фајлове које желите да од-обришете.",  // TXT_CHOOSE_FILES
    L"Слика диска...",  // TXT_IMAGE_FILE
    L"Изаберите слику NTFS диска",  // TXT_CHOOSE_IMAGE
    L"Сви фајлови",  // TXT_ALL_FILES
    L"Слике дискова",  // TXT_DISK_IMAGES
    L"Узрок: %s",  // TXT_CAUSE
    L"приступ одбијен",  // TXT_CAUSE_ACCESS_DENIED
    L"не постоји (више)",  // TXT_CAUSE_NOT_FOUND
    L"садржи %s, а не NTFS диск",  // TXT_CAUSE_NOT_NTFS
    L"диск је пун",  // TXT_CAUSE_DISK_FULL
    L"изворни диск више није доступан",  // TXT_CAUSE_SOURCE_GONE
    L"диск је заштићен од уписа",  // TXT_CAUSE_READ_ONLY
    L"%s (код %s)",  // TXT_CAUSE_OTHER
    L"Слободан простор на овом диску: %s",  // TXT_FREE_SPACE
    L"Прегледано записа: %s од %s",  // TXT_SCAN_RECORDS
    L"Прочитана главна табела фајлова: %s од %s",  // TXT_SCAN_MFT_READ
    L"Молим сачекајте",  // TXT_PLEASE_WAIT
    L"Завршава се претходна претрага...",  // TXT_FINISHING_SCAN
    L"Завршава се преглед...",  // TXT_FINISHING_PREVIEW
    L"Упозорење",  // TXT_WARNING
    // TXT_WARN_DAMAGED
    L"%d од %d означених фајлова је преписано или делимично преписано: на њихово место су уписани други подаци.\n"
    L"Вероватно ће бити оштећени.\n"
    L"\n"
    L"Ипак их од-обрисати?",
    // TXT_WARN_SPACE
    L"Означени фајлови заузимају %s, а на одредишном диску је слободно само %s.\n"
    L"Од-брисање се зауставља када се диск напуни.\n"
    L"\n"
    L"Ипак наставити?",
    L"Од-брисање означених фајлова.",  // TXT_COPY_TITLE
    L"Копирање...",  // TXT_COPY_STARTING
    L"Копирано %s од %s",  // TXT_COPY_BYTES
    L"Не могу да направим нит за од-брисање фајлова.",  // TXT_COPY_THREAD_FAILED
    L"Враћено неоштећено: %d",  // TXT_REPORT_INTACT
    L"Вероватно оштећено јер су преписани: %d",  // TXT_REPORT_DAMAGED
    L"Није могуће од-обрисати: %d",  // TXT_REPORT_FAILED
    L"Од-брисање је заустављено: %s.\n%d означених фајлова није покушано.",  // TXT_REPORT_STOPPED
    L"Прикажи списак...",  // TXT_SHOW_LIST
    L"Отвори фасциклу",  // TXT_OPEN_FOLDER
    L"Шта је враћено",  // TXT_REPORT_TITLE
    L"Неоштећен",  // TXT_RESULT_INTACT
    L"Вероватно оштећен: %s",  // TXT_RESULT_DAMAGED
    L"Неуспешно: %s",  // TXT_RESULT_FAILED
    L"Није покушано",  // TXT_RESULT_NOT_TRIED
    L"прочитано је сачувано као %s",  // TXT_RESULT_PARTIAL
    L"Стање непознато: %d",  // TXT_REPORT_UNKNOWN
    L"Уписан; стање непознато",  // TXT_RESULT_UNKNOWN
    L"Покрени и дубинску претрагу",  // TXT_DEEP_CHOICE
    L"Дубинска претрага чита цео диск и тражи фајлове чији су записи нестали, нпр. после форматирања или даљег коришћења диска. Траје знатно дуже.",  // TXT_DEEP_EXPLAIN
    // TXT_DEEP_STEP
    L"Дубинска претрага: траже се фајлови чији су записи нестали.\n"
    L"Откажи је зауставља и задржава оно што је пронађено.",
    L"Прочитано %s од %s (%d%%), пронађено фајлова: %s",  // TXT_DEEP_PROGRESS
    L"Преостало још око %s",  // TXT_DEEP_TIME_LEFT
    L"Није на списку?",  // TXT_DEEP_OFFER
    L"Покрени дубинску претрагу",  // TXT_DEEP_OFFER_BUTTON
    L"Дубинска претрага се зауставља; до сада пронађени фајлови се задржавају...",  // TXT_DEEP_STOPPING
    // TXT_DEEP_FAILED
    L"Дубинска претрага није могла да се изврши: %s.\n"
    L"Приказани су фајлови које је пронашла брза претрага.",
    L"сам $MFT фајл не садржи податке за претрагу; изаберите диск или његову слику",  // TXT_DEEP_NEEDS_VOLUME
    L"запис",  // TXT_FOUND_BY_RECORD
    L"заостали запис",  // TXT_FOUND_BY_LEFTOVER
    L"садржај",  // TXT_FOUND_BY_CONTENT
    L"Име: његово, из записа",  // TXT_NAME_FROM_RECORD
    L"Име: његово, из индекса фасцикле",  // TXT_NAME_FROM_INDEX
    L"Име: састављено из садржаја, није његово",  // TXT_NAME_FROM_CONTENT
    L"Име: састављено из типа и положаја; његово је изгубљено",  // TXT_NAME_FROM_TYPE
    L"Сакриј несигурне налазе",  // TXT_HIDE_UNCERTAIN
    L"Текстови и слично, препознати само по садржају: њихов крај се не може потврдити, па могу бити скраћени или предугачки.",  // TXT_UNCERTAIN_TIP
};

}  // namespace

const wchar_t* Srpski_Cyr::GetString(LanguageStringGroup group, LanguageStringId id) const {
    return language_detail::LookUp(kTexts, group, id);
}
