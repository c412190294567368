// The wizard's list of found files as the scan sees it. The list filler
// hands the scan's rows over through this, on the user-interface thread, and
// never needs to know the control behind it.
#pragma once

#include "mft/FileDetail.h"

#include <vector>

class IFoundFilesList {
public:
    // Before the rows change: the list is not drawn again row by row.
    virtual void BeginFill() = 0;
    // Replaces every row with `rows`, in their order (less those a filter of
    // the list leaves out); the selection goes with the old rows.
    virtual void SetFoundFiles(std::vector<kalvero::FileDetail*> rows) = 0;
    // Fits the columns to the new rows and shows the list again.
    virtual void EndFill() = 0;

protected:
    ~IFoundFilesList() = default;
};
