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
    L"Pretraži imena i fascikle",  // TXT_SEARCH_HINT
    L"Označeno fajlova: %d (%s)",  // TXT_CHOSEN_COUNT
    L"Sakrij pomoćne fajlove korpe za otpatke",  // TXT_HIDE_COMPANIONS
    L"Vrsta:",  // TXT_FILTER_TYPE
    L"Sve vrste",  // TXT_TYPE_ANY
    L"Slike",  // TXT_TYPE_IMAGES
    L"Video snimci",  // TXT_TYPE_VIDEOS
    L"Muzika",  // TXT_TYPE_MUSIC
    L"Dokumenti",  // TXT_TYPE_DOCUMENTS
    L"Ostali fajlovi",  // TXT_TYPE_OTHER
    L"Veličina:",  // TXT_FILTER_SIZE
    L"Bilo koja veličina",  // TXT_SIZE_ANY
    L"Manje od 1 MB",  // TXT_SIZE_SMALL
    L"Od 1 MB do 100 MB",  // TXT_SIZE_MEDIUM
    L"Više od 100 MB",  // TXT_SIZE_LARGE
    L"Izmenjen:",  // TXT_FILTER_MODIFIED
    L"Bilo kada",  // TXT_DATE_ANY
    L"U poslednjih 7 dana",  // TXT_DATE_WEEK
    L"U poslednjih 30 dana",  // TXT_DATE_MONTH
    L"U poslednjih 12 meseci",  // TXT_DATE_YEAR
    L"Pre više od godinu dana",  // TXT_DATE_OLDER
    L"Stanje:",  // TXT_FILTER_STATE
    L"Sva stanja",  // TXT_STATE_ANY
    L"Delimično prepisan",  // TXT_STATE_PARTLY_ANY
    L"Oštećen ili nepoznat",  // TXT_STATE_DAMAGED_OR_UNKNOWN
    L"Sve fascikle",  // TXT_ALL_FOLDERS
    L"%s bajtova",  // TXT_EXACT_SIZE
    L".",  // TXT_DIGIT_GROUP_SEPARATOR
    L"Označava sve prikazane fajlove (Ctrl+A)",  // TXT_SELECT_ALL_TIP
    L"Označite fajlove koje želite da od-obrišete.",  // TXT_CHOOSE_FILES
    L"Slika diska...",  // TXT_IMAGE_FILE
    L"Izaberite sliku NTFS diska",  // TXT_CHOOSE_IMAGE
    L"Svi fajlovi",  // TXT_ALL_FILES
    L"Slike diskova",  // TXT_DISK_IMAGES
    L"Uzrok: %s",  // TXT_CAUSE
    L"pristup odbijen",  // TXT_CAUSE_ACCESS_DENIED
    L"ne postoji (više)",  // TXT_CAUSE_NOT_FOUND
    L"sadrži %s, a ne NTFS disk",  // TXT_CAUSE_NOT_NTFS
    L"disk je pun",  // TXT_CAUSE_DISK_FULL
    L"izvorni disk više nije dostupan",  // TXT_CAUSE_SOURCE_GONE
    L"disk je zaštićen od upisa",  // TXT_CAUSE_READ_ONLY
    L"%s (kod %s)",  // TXT_CAUSE_OTHER
    L"Slobodan prostor na ovom disku: %s",  // TXT_FREE_SPACE
    L"Pregledano zapisa: %s od %s",  // TXT_SCAN_RECORDS
    L"Pročitana glavna tabela fajlova: %s od %s",  // TXT_SCAN_MFT_READ
    L"Molim sačekajte",  // TXT_PLEASE_WAIT
    L"Završava se prethodna pretraga...",  // TXT_FINISHING_SCAN
    L"Završava se pregled...",  // TXT_FINISHING_PREVIEW
    L"Upozorenje",  // TXT_WARNING
    // TXT_WARN_DAMAGED
    L"%d od %d označenih fajlova je prepisano ili delimično prepisano: na njihovo mesto su upisani drugi podaci.\n"
    L"Verovatno će biti oštećeni.\n"
    L"\n"
    L"Ipak ih od-obrisati?",
    // TXT_WARN_SPACE
    L"Označeni fajlovi zauzimaju %s, a na odredišnom disku je slobodno samo %s.\n"
    L"Od-brisanje se zaustavlja kada se disk napuni.\n"
    L"\n"
    L"Ipak nastaviti?",
    L"Od-brisanje označenih fajlova.",  // TXT_COPY_TITLE
    L"Kopiranje...",  // TXT_COPY_STARTING
    L"Kopirano %s od %s",  // TXT_COPY_BYTES
    L"Ne mogu da napravim nit za od-brisanje fajlova.",  // TXT_COPY_THREAD_FAILED
    L"Vraćeno neoštećeno: %d",  // TXT_REPORT_INTACT
    L"Verovatno oštećeno jer su prepisani: %d",  // TXT_REPORT_DAMAGED
    L"Nije moguće od-obrisati: %d",  // TXT_REPORT_FAILED
    L"Od-brisanje je zaustavljeno: %s.\n%d označenih fajlova nije pokušano.",  // TXT_REPORT_STOPPED
    L"Prikaži spisak...",  // TXT_SHOW_LIST
    L"Otvori fasciklu",  // TXT_OPEN_FOLDER
    L"Šta je vraćeno",  // TXT_REPORT_TITLE
    L"Neoštećen",  // TXT_RESULT_INTACT
    L"Verovatno oštećen: %s",  // TXT_RESULT_DAMAGED
    L"Neuspešno: %s",  // TXT_RESULT_FAILED
    L"Nije pokušano",  // TXT_RESULT_NOT_TRIED
    L"pročitano je sačuvano kao %s",  // TXT_RESULT_PARTIAL
    L"Stanje nepoznato: %d",  // TXT_REPORT_UNKNOWN
    L"Upisan; stanje nepoznato",  // TXT_RESULT_UNKNOWN
    L"Pokreni i dubinsku pretragu",  // TXT_DEEP_CHOICE
    L"Dubinska pretraga čita ceo disk i traži fajlove čiji su zapisi nestali, npr. posle formatiranja ili daljeg korišćenja diska. Traje znatno duže.",  // TXT_DEEP_EXPLAIN
    // TXT_DEEP_STEP
    L"Dubinska pretraga: traže se fajlovi čiji su zapisi nestali.\n"
    L"Otkaži je zaustavlja i zadržava ono što je pronađeno.",
    L"Pročitano %s od %s (%d%%), pronađeno fajlova: %s",  // TXT_DEEP_PROGRESS
    L"Preostalo još oko %s",  // TXT_DEEP_TIME_LEFT
    L"Nije na spisku?",  // TXT_DEEP_OFFER
    L"Pokreni dubinsku pretragu",  // TXT_DEEP_OFFER_BUTTON
    L"Dubinska pretraga se zaustavlja; do sada pronađeni fajlovi se zadržavaju...",  // TXT_DEEP_STOPPING
    // TXT_DEEP_FAILED
    L"Dubinska pretraga nije mogla da se izvrši: %s.\n"
    L"Prikazani su fajlovi koje je pronašla brza pretraga.",
    L"sam $MFT fajl ne sadrži podatke za pretragu; izaberite disk ili njegovu sliku",  // TXT_DEEP_NEEDS_VOLUME
    L"zapis",  // TXT_FOUND_BY_RECORD
    L"zaostali zapis",  // TXT_FOUND_BY_LEFTOVER
    L"sadržaj",  // TXT_FOUND_BY_CONTENT
    L"Ime: njegovo, iz zapisa",  // TXT_NAME_FROM_RECORD
    L"Ime: njegovo, iz indeksa fascikle",  // TXT_NAME_FROM_INDEX
    L"Ime: sastavljeno iz sadržaja, nije njegovo",  // TXT_NAME_FROM_CONTENT
    L"Ime: sastavljeno iz tipa i položaja; njegovo je izgubljeno",  // TXT_NAME_FROM_TYPE
    L"Sakrij nesigurne nalaze",  // TXT_HIDE_UNCERTAIN
    L"Tekstovi i slično, prepoznati samo po sadržaju: njihov kraj se ne može potvrditi, pa mogu biti skraćeni ili predugački.",  // TXT_UNCERTAIN_TIP
};

}  // namespace

const wchar_t* Srpski::GetString(LanguageStringGroup group, LanguageStringId id) const {
    return language_detail::LookUp(kTexts, group, id);
}
