// One worker at a time may use the engine: before a page starts another, it
// waits here for the last one (perhaps a cancelled scan still reading) to end.
#pragma once

class wxWindow;

// Returns once the last worker has ended and every event it sent has been
// handled, so that none of them can be taken for one of the next worker.
void WaitForPreviousWorker(wxWindow* parent);

// Lets the user-interface thread handle everything that waits for it (the
// workers' events and queued work, timers, drawing) while a page sits in its
// progress loop. Works however deep in other event handling the loop runs,
// where wxApp::Yield would refuse to nest and leave a worker waiting forever.
void DispatchWhileWaiting();
