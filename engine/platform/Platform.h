// The only door to the operating system. Everything the engine and the front
// ends need from the host is declared in three headers, one per concern:
// PlatformDevice.h (the source volume, read-only), PlatformOutput.h (files
// and folders created for the retrieved data, the same-volume guard) and
// PlatformHost.h (errors, paths, locale, console, clock, volume discovery).
// Each has a Linux and a Windows implementation (Platform*Posix.cpp,
// Platform*Win32.cpp); PlatformMemory.cpp gives in-memory sources and
// outputs for tests and fuzzing.
#pragma once

#include "platform/PlatformDevice.h"
#include "platform/PlatformHost.h"
#include "platform/PlatformOutput.h"
