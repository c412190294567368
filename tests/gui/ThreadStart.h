// Test-only: the driver library, preloaded into kalvero, stands in front of
// pthread_create, so a test can make the next thread the program starts from
// its user-interface thread fail to start, as on a system out of threads.
#pragma once

namespace threadstart {

// The next pthread_create called on the main thread fails with EAGAIN.
void FailNext();
// Whether a start was made to fail since FailNext.
bool Failed();

}  // namespace threadstart
