// A thread starter that always refuses, as a system out of threads would.
#include "platform/thread.h"

bool platform_thread_start(std::thread &, std::function<void()>) { return false; }
