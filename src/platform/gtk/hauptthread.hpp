#pragma once
// Hands work to GTK's main loop: every GTK call of the backend runs on the main thread.
#include <functional>
#include <future>
#include <memory>

namespace zv::platform::gtk {

bool ist_hauptthread();

// Runs `f` on the main thread: at once when called there, otherwise queued in call order.
void auf_hauptthread(std::function<void()> f);

// Runs `f` on the main thread and waits for its result (at once when called there).
template <typename T>
T auf_hauptthread_warten(std::function<T()> f) {
  if (ist_hauptthread()) return f();
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  auf_hauptthread([promise, f = std::move(f)] { promise->set_value(f()); });
  return future.get();
}

}  // namespace zv::platform::gtk
