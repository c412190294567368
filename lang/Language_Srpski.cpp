// The Serbian texts of the wizard in Latin script. Some words carry a
// Cyrillic letter that looks Latin; they are kept exactly as shipped.
#include "Language.h"

namespace {

constexpr language_detail::TextTable kTexts = {
    nullptr,  // 0 is not an id
    L"Greška",  // TXT_ERROR
    L"Dalje >",  // TXT_NEXT
    L"Otkaži",  // TXT_CANCEL
    L"< Prethodna",  // TXT_BACK
    L"&Od-Obriši",  // TXT_RETRIEVE
    L"Pronađi",  // TXT_BROWSE
    L"Završi",  // TXT_FINISH
    L"Pitanje pretraživača",  // TXT_PROGRESS_QUESTION
    L"Ime fajla",  // TXT_FILE_NAME
    L"Pretraživač prekinut!",  // TXT_PROGRESS_ABORTED
    L"Dobro nam došli u",  // TXT_WELCOME_TO
    L"OD-OBRIŠI ZA WINDOWS",  // TXT_WIZARD_NAME
    L" Ovaj pomoćnik će vas provesti kroz 3 koraka  postupka od-obrisavanja\n",  // TXT_WIZARD_INTRO
    // TXT_STEPS
    L"Postupak od-obrisavanj se sastoji od 3 jednostavna koraka:\n"
    L"\n"
    L"- Korak 1: Označite disk sa koga želite da od-obrišete obrisane fajlove.\n"
    L"\n"
    L"- Korak 2: Označite željenu odredišnu fasciklu.\n"
    L"               U nju će Kalvero snimiti od-obrisane fajlove.\n"
    L"               Ta fascikla ne sme biti na disku navedenom u koraku 1.\n"
    L"\n"
    L"- Korak 3: Označite fajlove koje želite da od-obrišete.\n"
    L"\n"
    L"\n"
    L"\n",
    L"Kliknite na 'Dalje' da nastavite.\n",  // TXT_CLICK_NEXT
    L"Označite disk na kome ste obrisali fajlove i kliknite na 'Dalje' ",  // TXT_SELECT_SOURCE
    L"Molim selektujte jedan disk!",  // TXT_SELECT_ONE_DRIVE
    // TXT_ERROR_LOADING_FILES
    L"Problem pri učitavanju fajlova\n"
    L"Proverita prava pristupa!",
    L"Molim označite odredište za od obrisane fajlove i kliknite na  'Dalje'",  // TXT_SELECT_DESTINATION
    // TXT_SAME_DRIVE
    L"Fascikla koju ste oznčili se nalazi na istom disku kao i fajlovi koje želite da od-obrišete\n"
    L"Molim odaberite fasciklu na drugom disku!",
    L"Ne mogu da napravim nit za čitanje diska.",  // TXT_THREAD_FAILED
    L"Da li zaista želite da odustanete?",  // TXT_CONFIRM_CANCEL
    nullptr,  // 23 is not assigned
    nullptr,  // 24 is not assigned
    nullptr,  // 25 is not assigned
    nullptr,  // 26 is not assigned
    L"Označi sve",  // TXT_SELECT_ALL
    L"Od-označi sve",  // TXT_UNSELECT_ALL
    L"Sve slike",  // TXT_ALL_IMAGES
    // TXT_ALL_VIDEOS: the second letter is U+0430 CYRILLIC SMALL LETTER A, as stored
    L"Sаv video",  // TXT_ALL_VIDEOS
    // TXT_ALL_MUSIC: the fifth letter is U+043C CYRILLIC SMALL LETTER EM, as stored
    L"Svu мuziku",  // TXT_ALL_MUSIC
    // TXT_SELECT_FILES_HINT
    L"Označite fajlove koje želite da pokušate da od-obrišete.\n"
    L"\n"
    L"Da bi ste označili više fajlove, držite pritisnuto Ctrl\n"
    L"\n"
    L".",
    // TXT_FOUND_FILES: the last letter of "fajlovа" is U+0430 CYRILLIC SMALL LETTER A, as stored
    L"Pronašao %d fajlova.\n"
    L"Označite fajlove koje želite da pokušate da od-obrišete i kliknite na 'Od-Obriši'\n"
    L"\n"
    L"Da bi ste označili više fajlovа, stisnite i držite tester Ctrl.",
    // TXT_RETRIEVED_SUMMARY
    L"Uspešno od-obrisano %d fajlova od %d označena\n"
    L"\n"
    L"\n"
    L"Možete ih pronaći u\n"
    L"%s.",
    L"Odlično",  // TXT_STATE_EXCELLENT
    L"Delimično prepisan (%d%%)",  // TXT_STATE_PARTLY_OVERWRITTEN
    L"Prepisan",  // TXT_STATE_OVERWRITTEN
    L"Nepoznato",  // TXT_STATE_UNKNOWN
    L"Oštećen",  // TXT_STATE_DAMAGED
    L"Sakrij prepisane fajlove",  // TXT_HIDE_OVERWRITTEN
    L"Prikazano %d od %d fajlova",  // TXT_SHOWING_FILES
    L"Sačuvaj spisak...",  // TXT_SAVE_LIST
    L"Spisak nije mogao da se sačuva.",  // TXT_SAVE_LIST_FAILED
    L"(nepoznato)",  // TXT_FOLDER_UNKNOWN
    L"Nema pregleda za ovaj fajl.",  // TXT_NO_PREVIEW
    L"Čitam...",  // TXT_PREVIEW_READING
    L"Zadrži originalne fascikle",  // TXT_KEEP_FOLDERS
};

}  // namespace

const wchar_t* Srpski::GetString(LanguageStringGroup group, LanguageStringId id) const {
    return language_detail::LookUp(kTexts, group, id);
}
