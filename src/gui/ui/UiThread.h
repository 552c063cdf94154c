// Handing work from a worker thread to the user-interface thread.
#pragma once

#include <functional>

namespace vantrel::gui {

// Queues fn to run on the user-interface thread. Callable from any thread; dropped when the application is gone.
void PostToUi(std::function<void()> fn);

}  // namespace vantrel::gui
