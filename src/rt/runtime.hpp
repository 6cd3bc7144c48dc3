#pragma once
// The process's async runtime: one io_context served by a small thread pool, and a pool for
// blocking work (SQLite, files, blocking HTTP) that must not hold up the io_context's threads.
#include <functional>

namespace boost::asio {
class io_context;
}

namespace zv::rt {

// The runtime's io_context; its threads start on first use. Coroutines of asynchronous commands,
// the session engine and the servers run here.
boost::asio::io_context& io();

// Runs f on one of the io_context's threads.
void post(std::function<void()> f);

// Runs f on the blocking pool.
void post_blocking(std::function<void()> f);

// Stops both pools and joins their threads; work not yet started is dropped. Called once at exit.
void shutdown();

}  // namespace zv::rt
