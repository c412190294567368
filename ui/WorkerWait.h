// One worker at a time may use the engine: before a page starts another, it
// waits here for the last one (perhaps a cancelled scan still reading) to end.
#pragma once

class wxWindow;

void WaitForPreviousWorker(wxWindow* parent);
