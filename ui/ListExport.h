// "Save list...": the rows the list shows, written as the CSV that
// `kalvero-cli list --csv` prints for the same files.
#pragma once

#include "mft/FileDetail.h"

#include <cstdint>
#include <string>
#include <vector>

class wxWindow;
struct WizardState;

namespace list_export {

// The list as a spreadsheet takes it (see ListCsv.h).
std::string ListCsv(const std::vector<kalvero::FileDetail*>& rows, std::uint32_t bytesPerCluster);
// Writes `csv` to `path` as every output is written: a new private file,
// never through what is there. `replace` (the user confirmed it) first
// removes a file that is there. False when it can't be written.
bool WriteListFile(const std::string& path, const std::string& csv, bool replace);
// Asks where, refuses the source volume, writes, and tells the user when it
// could not.
void SaveList(wxWindow* page, const WizardState& state, const std::vector<kalvero::FileDetail*>& rows);

}  // namespace list_export
