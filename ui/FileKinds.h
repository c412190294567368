// What kind of content a file holds, as its name's type says: the wizard's
// "All Images", "All Videos" and "All Music" buttons and its type filter go
// by it. Window-free, so that it is tested on its own.
#pragma once

#include "mft/FileDetail.h"

#include <string>

namespace file_kinds {

enum class Kind { Image, Video, Music, Document, Other };

// By the type after the name's last full stop, in any case: "Photo.JPEG",
// "clip.mts" and "song.flac" are a picture, a video and music; a name with
// no type is Other.
Kind KindOf(const std::string& utf8Name);
// What the deep scan saw of the content where it did (a name made from the
// content may have no type or one the user gave it), else by the name.
Kind KindOf(const kalvero::FileDetail& file);

// The Recycle Bin's bookkeeping file for a recycled file: a name beginning
// "$I" in the Recycle Bin's own folders ("$I", six capitals or digits and
// the recycled file's type where the folder is no longer known). It holds the
// recycled file's former path, not content of the user's, so no kind of
// content picks it.
bool IsRecycleBinCompanion(const kalvero::FileDetail& file);

}  // namespace file_kinds
