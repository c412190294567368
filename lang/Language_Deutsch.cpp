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
    L"Namen und Ordner durchsuchen",  // TXT_SEARCH_HINT
    L"%d Dateien ausgewählt (%s)",  // TXT_CHOSEN_COUNT
    L"Verwaltungsdateien des Papierkorbs ausblenden",  // TXT_HIDE_COMPANIONS
    L"Typ:",  // TXT_FILTER_TYPE
    L"Alle Typen",  // TXT_TYPE_ANY
    L"Bilder",  // TXT_TYPE_IMAGES
    L"Videos",  // TXT_TYPE_VIDEOS
    L"Musik",  // TXT_TYPE_MUSIC
    L"Dokumente",  // TXT_TYPE_DOCUMENTS
    L"Andere Dateien",  // TXT_TYPE_OTHER
    L"Größe:",  // TXT_FILTER_SIZE
    L"Jede Größe",  // TXT_SIZE_ANY
    L"Unter 1 MB",  // TXT_SIZE_SMALL
    L"1 MB bis 100 MB",  // TXT_SIZE_MEDIUM
    L"Über 100 MB",  // TXT_SIZE_LARGE
    L"Geändert:",  // TXT_FILTER_MODIFIED
    L"Beliebig",  // TXT_DATE_ANY
    L"In den letzten 7 Tagen",  // TXT_DATE_WEEK
    L"In den letzten 30 Tagen",  // TXT_DATE_MONTH
    L"In den letzten 12 Monaten",  // TXT_DATE_YEAR
    L"Vor mehr als einem Jahr",  // TXT_DATE_OLDER
    L"Zustand:",  // TXT_FILTER_STATE
    L"Alle Zustände",  // TXT_STATE_ANY
    L"Teilweise überschrieben",  // TXT_STATE_PARTLY_ANY
    L"Beschädigt oder unbekannt",  // TXT_STATE_DAMAGED_OR_UNKNOWN
    L"Alle Ordner",  // TXT_ALL_FOLDERS
    L"%s Bytes",  // TXT_EXACT_SIZE
    L".",  // TXT_DIGIT_GROUP_SEPARATOR
    L"Hakt alle angezeigten Dateien an (Strg+A)",  // TXT_SELECT_ALL_TIP
    L"Bitte wählen Sie die Dateien aus, die gerettet werden sollen.",  // TXT_CHOOSE_FILES
    L"Abbilddatei...",  // TXT_IMAGE_FILE
    L"NTFS-Abbilddatei auswählen",  // TXT_CHOOSE_IMAGE
    L"Alle Dateien",  // TXT_ALL_FILES
    L"Laufwerksabbilder",  // TXT_DISK_IMAGES
    L"Ursache: %s",  // TXT_CAUSE
    L"Zugriff verweigert",  // TXT_CAUSE_ACCESS_DENIED
    L"es ist nicht (mehr) vorhanden",  // TXT_CAUSE_NOT_FOUND
    L"es enthält %s, kein NTFS-Laufwerk",  // TXT_CAUSE_NOT_NTFS
    L"das Laufwerk ist voll",  // TXT_CAUSE_DISK_FULL
    L"das Quelllaufwerk ist nicht mehr verfügbar",  // TXT_CAUSE_SOURCE_GONE
    L"das Laufwerk ist schreibgeschützt",  // TXT_CAUSE_READ_ONLY
    L"%s (Code %s)",  // TXT_CAUSE_OTHER
    L"Freier Speicher auf diesem Laufwerk: %s",  // TXT_FREE_SPACE
    L"Geprüfte Einträge: %s von %s",  // TXT_SCAN_RECORDS
    L"Master File Table gelesen: %s von %s",  // TXT_SCAN_MFT_READ
    L"Bitte warten",  // TXT_PLEASE_WAIT
    L"Die vorige Suche wird beendet...",  // TXT_FINISHING_SCAN
    L"Die Vorschau wird beendet...",  // TXT_FINISHING_PREVIEW
    L"Warnung",  // TXT_WARNING
    // TXT_WARN_DAMAGED
    L"%d der %d ausgewählten Dateien sind überschrieben oder teilweise überschrieben: An ihrer Stelle wurden andere Daten gespeichert.\n"
    L"Sie kommen wahrscheinlich beschädigt zurück.\n"
    L"\n"
    L"Trotzdem retten?",
    // TXT_WARN_SPACE
    L"Die ausgewählten Dateien brauchen %s, auf dem Ziellaufwerk sind aber nur %s frei.\n"
    L"Die Rettung hält an, wenn das Laufwerk voll ist.\n"
    L"\n"
    L"Trotzdem retten?",
    L"Die ausgewählten Dateien werden gerettet.",  // TXT_COPY_TITLE
    L"Kopieren...",  // TXT_COPY_STARTING
    L"%s von %s kopiert",  // TXT_COPY_BYTES
    L"Der Thread zum Retten der Dateien kann nicht erstellt werden.",  // TXT_COPY_THREAD_FAILED
    L"Unversehrt gerettet: %d",  // TXT_REPORT_INTACT
    L"Wahrscheinlich beschädigt, weil sie überschrieben wurden: %d",  // TXT_REPORT_DAMAGED
    L"Nicht gerettet: %d",  // TXT_REPORT_FAILED
    L"Die Rettung wurde angehalten: %s.\n%d der ausgewählten Dateien wurden nicht versucht.",  // TXT_REPORT_STOPPED
    L"Liste anzeigen...",  // TXT_SHOW_LIST
    L"Ordner öffnen",  // TXT_OPEN_FOLDER
    L"Was gerettet wurde",  // TXT_REPORT_TITLE
    L"Unversehrt",  // TXT_RESULT_INTACT
    L"Wahrscheinlich beschädigt: %s",  // TXT_RESULT_DAMAGED
    L"Fehlgeschlagen: %s",  // TXT_RESULT_FAILED
    L"Nicht versucht",  // TXT_RESULT_NOT_TRIED
    L"das Gelesene liegt in %s",  // TXT_RESULT_PARTIAL
    L"Zustand unbekannt: %d",  // TXT_REPORT_UNKNOWN
    L"Geschrieben; Zustand unbekannt",  // TXT_RESULT_UNKNOWN
    L"Auch die Tiefensuche ausführen",  // TXT_DEEP_CHOICE
    L"Die Tiefensuche liest zusätzlich den ganzen Datenträger nach Dateien ab, deren Einträge verloren sind, etwa nach einer Formatierung oder weiterer Benutzung. Sie dauert deutlich länger.",  // TXT_DEEP_EXPLAIN
    // TXT_DEEP_STEP
    L"Tiefensuche: Suche nach Dateien, deren Einträge verloren sind.\n"
    L"Abbrechen beendet sie und behält, was gefunden wurde.",
    L"%s von %s gelesen (%d %%), %s Dateien gefunden",  // TXT_DEEP_PROGRESS
    L"Noch etwa %s",  // TXT_DEEP_TIME_LEFT
    L"Nicht in der Liste?",  // TXT_DEEP_OFFER
    L"Tiefensuche starten",  // TXT_DEEP_OFFER_BUTTON
    L"Die Tiefensuche wird beendet; die bisher gefundenen Dateien bleiben erhalten...",  // TXT_DEEP_STOPPING
    // TXT_DEEP_FAILED
    L"Die Tiefensuche konnte nicht laufen: %s.\n"
    L"Die Dateien der schnellen Suche werden angezeigt.",
    L"eine $MFT-Datei allein enthält keine Daten zum Durchsuchen; wählen Sie das Laufwerk oder sein Abbild",  // TXT_DEEP_NEEDS_VOLUME
    L"Eintrag",  // TXT_FOUND_BY_RECORD
    L"alter Eintrag",  // TXT_FOUND_BY_LEFTOVER
    L"Inhalt",  // TXT_FOUND_BY_CONTENT
    L"Name: der eigene, aus dem Eintrag",  // TXT_NAME_FROM_RECORD
    L"Name: der eigene, aus einem Ordnerverzeichnis",  // TXT_NAME_FROM_INDEX
    L"Name: aus dem Inhalt gebildet, nicht der eigene",  // TXT_NAME_FROM_CONTENT
    L"Name: aus Typ und Lage gebildet; der eigene ist verloren",  // TXT_NAME_FROM_TYPE
    L"Unsichere Funde ausblenden",  // TXT_HIDE_UNCERTAIN
    L"Texte und Ähnliches, nur am Inhalt erkannt: ihr Ende lässt sich nicht belegen, sie können gekürzt sein oder zu weit reichen.",  // TXT_UNCERTAIN_TIP
};

}  // namespace

const wchar_t* Deutsch::GetString(LanguageStringGroup group, LanguageStringId id) const {
    return language_detail::LookUp(kTexts, group, id);
}
