// The German texts of the wizard.
#include "Language.h"

namespace {

constexpr language_detail::TextTable kTexts = {
    nullptr,  // 0 is not an id
    L"Fehler",  // TXT_ERROR
    L"Weiter >",  // TXT_NEXT
    L"Abbrechen",  // TXT_CANCEL
    L"< Zurück",  // TXT_BACK
    L"&Retten >",  // TXT_RETRIEVE
    L"Blättern",  // TXT_BROWSE
    L"Beenden",  // TXT_FINISH
    L"Fortschrittsdialogfrage",  // TXT_PROGRESS_QUESTION
    L"Dateinamen",  // TXT_FILE_NAME
    L"Dialog Fortschritt abgebrochen!",  // TXT_PROGRESS_ABORTED
    L"Willkommen im",  // TXT_WELCOME_TO
    L"Windows Undelete Assistent",  // TXT_WIZARD_NAME
    L"Dieser Assistent führt Sie  durch die 3-Schritt- Undelete-Prozess\n",  // TXT_WIZARD_INTRO
    // TXT_STEPS. "darf nicht" (must not): the folder must not be on the source
    // drive, which is the rule that keeps the deleted files from being overwritten.
    L"Die Undelete-Prozess besteht aus drei einfachen Schritten:\n"
    L"\n"
    L"- Schritt 1: Wählen Sie das Quelllaufwerk, von dem Sie gelöschte Dateien\n"
    L"                wiederherstellen möchten.\n"
    L"\n"
    L"- Schritt 2: Wählen Sie den Zielordner.\n"
    L"               Dies ist, wo Kalvero wird wiederhergestellten Dateien\n"
    L"              speichern.\n"
    L"               Dieser Ordner darf nicht auf dem Quelllaufwerk sein.\n"
    L"\n"
    L"- Schritt 3: Wählen Sie die Dateien, die Sie wiederherstellen möchten.\n"
    L"\n"
    L"\n"
    L"\n",
    L"Klicken Sie auf 'Weiter'\n",  // TXT_CLICK_NEXT
    L"Bitte wählen Sie das Quelllaufwerk, in dem Sie Dateien gelöscht haben und klicken Sie auf 'Weiter'\n",  // TXT_SELECT_SOURCE
    L"Bitte wählen Sie ein Laufwerk!",  // TXT_SELECT_ONE_DRIVE
    // TXT_ERROR_LOADING_FILES
    L"Fehler beim Laden von Dateien\n"
    L"Überprüfen Sie Zugriffsrechte!",
    L"Bitte wählen Sie das Ziel für die abgerufenen Dateien und klicken Sie auf 'Weiter'",  // TXT_SELECT_DESTINATION
    // TXT_SAME_DRIVE
    L"Der Ordner, den Sie ausgewählt haben, ist auf dem gleichen Laufwerk wie die Dateien, die abgerufen werden müssen!\n"
    L"Bitte geben Sie einen Ordner auf einem anderen Laufwerk!",
    L"Den Thread zum Lesen des Laufwerk kann nicht erstellt werden.",  // TXT_THREAD_FAILED
    L"Wollen Sie wirklich abbrechen?",  // TXT_CONFIRM_CANCEL
    nullptr,  // 23 is not assigned
    nullptr,  // 24 is not assigned
    nullptr,  // 25 is not assigned
    nullptr,  // 26 is not assigned
    L"Alle auswählen",  // TXT_SELECT_ALL
    L"Alle abwählen",  // TXT_UNSELECT_ALL
    L"Alle Bilder",  // TXT_ALL_IMAGES
    L"Alle Videos",  // TXT_ALL_VIDEOS
    L"Alle Musik",  // TXT_ALL_MUSIC
    // TXT_SELECT_FILES_HINT
    L"Wählen Sie die Dateien, die Sie versuchen, abrufen möchten.\n"
    L"\n"
    L"Um mehrere Dateien auszuwählen, halten Sie Strg\n"
    L"\n"
    L".",
    // TXT_FOUND_FILES
    L"%d Dateien gefunden.\n"
    L"Wählen Sie die Dateien abrufen, um zu versuchen, und klicken Sie auf 'Retten'\n"
    L"\n"
    L"Um mehrere Dateien auszuwählen, halten Sie Strg.",
    // TXT_RETRIEVED_SUMMARY
    L"Erfolgreich abgerufen %d Dateien von %d ausgewählt\n"
    L"\n"
    L"\n"
    L"Sie können sie hier finden:\n"
    L"%s.",
    L"Ausgezeichnet",  // TXT_STATE_EXCELLENT
    L"Teilweise überschrieben (%d %%)",  // TXT_STATE_PARTLY_OVERWRITTEN
    L"Überschrieben",  // TXT_STATE_OVERWRITTEN
    L"Unbekannt",  // TXT_STATE_UNKNOWN
    L"Beschädigt",  // TXT_STATE_DAMAGED
    L"Überschriebene Dateien ausblenden",  // TXT_HIDE_OVERWRITTEN
    L"%d von %d Dateien angezeigt",  // TXT_SHOWING_FILES
    L"Liste speichern...",  // TXT_SAVE_LIST
    L"Die Liste konnte nicht gespeichert werden.",  // TXT_SAVE_LIST_FAILED
    L"(unbekannt)",  // TXT_FOLDER_UNKNOWN
    L"Keine Vorschau für diese Datei.",  // TXT_NO_PREVIEW
    L"Wird gelesen...",  // TXT_PREVIEW_READING
    L"Ursprüngliche Ordner beibehalten",  // TXT_KEEP_FOLDERS
};

}  // namespace

const wchar_t* Deutsch::GetString(LanguageStringGroup group, LanguageStringId id) const {
    return language_detail::LookUp(kTexts, group, id);
}
