#include <gtest/gtest.h>
#include <wx/init.h>
#include <wx/log.h>

// wxBase must be initialised for its logging; tests keep the log quiet unless
// they capture it themselves.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    wxInitializer wx;
    if (!wx.IsOk()) return 1;
    wxLog::EnableLogging(false);
    return RUN_ALL_TESTS();
}
