// The engine writes its log lines through a seam of its own; the wizard
// hands them to wxLog, so they land in the same log file, with the same
// time stamps and "Error: " prefixes, as the wizard's own lines.
#pragma once

// Installs the forwarding. Call once at start-up, before any worker runs.
void ForwardEngineLogToWxLog();
