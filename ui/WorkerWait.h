// One worker at a time may use the engine: before a page starts another, it
// waits here for the last one (perhaps a cancelled scan still reading) to end.
// And the loop in which a page waits for its own worker, behind a progress
// dialog.
#pragma once

#include <chrono>
#include <functional>

#include <wx/string.h>

class wxWindow;

// How often a waiting page updates its progress dialog, and how long it
// sleeps between two rounds of handling the events that wait for it.
inline constexpr std::chrono::milliseconds kProgressPulseInterval{200};
inline constexpr std::chrono::milliseconds kEventDispatchInterval{20};

// Calls `pulse` at once and then every kProgressPulseInterval until
// `finished` returns true, handling the workers' events (and everything
// else that waits for the user-interface thread) every
// kEventDispatchInterval in between. Returns true when `finished` ended the
// wait, false when `pulse` did (the user cancelled).
bool PulseUntilFinished(const std::function<bool()>& finished, const std::function<bool()>& pulse);

// Returns once the last worker has ended and every event it sent has been
// handled, so that none of them can be taken for one of the next worker.
// If that takes a while, a dialog titled `title` tells the user `what` is
// being waited for.
void WaitForPreviousWorker(wxWindow* parent, const wxString& title, const wxString& what);

// Lets the user-interface thread handle everything that waits for it (the
// workers' events and queued work, timers, drawing) while a page sits in its
// progress loop. Works however deep in other event handling the loop runs,
// where wxApp::Yield would refuse to nest and leave a worker waiting forever.
void DispatchWhileWaiting();
