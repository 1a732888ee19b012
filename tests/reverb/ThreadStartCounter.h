#pragma once

// Counts threads started by the calling thread between start and stop. Builds without a
// sanitizer count every pthread_create call made by that thread (the framework starts its threads
// through it). Sanitizer runtimes own pthread_create, so there the count is the growth of this
// process's thread list instead, which misses a thread that starts and ends inside the window.
namespace thread_start_counter
{
void start();
long stop();
}
