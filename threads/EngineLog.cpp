#include "EngineLog.h"

#include "core/Log.h"

#include <wx/log.h>
#include <wx/time.h>

void ForwardEngineLogToWxLog() {
    kalvero::log::SetSink([](kalvero::log::Level level, const kalvero::log::Origin& origin, std::string_view text) {
        const wxLogLevel wxLevel = level == kalvero::log::Level::Error    ? wxLOG_Error
                                   : level == kalvero::log::Level::Status ? wxLOG_Status
                                                                          : wxLOG_Message;
        if (!wxLog::IsLevelEnabled(wxLevel, wxASCII_STR(wxLOG_COMPONENT))) return;
        // What wxLogMessage would pass on; wxLog routes a worker's line to
        // its thread's target or queues it for the user-interface thread.
        wxLogRecordInfo info(origin.file, static_cast<int>(origin.line), origin.function, wxLOG_COMPONENT);
        info.timestampMS = wxGetUTCTimeMillis().GetValue();
#if WXWIN_COMPATIBILITY_3_0
        info.timestamp = static_cast<time_t>(info.timestampMS / 1000);
#endif
        wxLog::OnLog(wxLevel, wxString::FromUTF8(text.data(), text.size()), info);
    });
}
