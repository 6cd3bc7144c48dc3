#pragma once
// The process's async runtime: one io_context served by a small thread pool, one served by a
// thread of its own, and a pool for blocking work (SQLite, files, blocking HTTP) that must not
// hold up the io_contexts' threads.
#include <chrono>
#include <functional>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace zv::rt {

// The runtime's io_context; its threads start on first use. Coroutines of asynchronous commands,
// the session engine and the servers run here.
boost::asio::io_context& io();

// A second io_context, run by one thread of its own, for a connection whose every message passes
// through several tasks (the relay link's socket, bridge and writer): on the pool each hand-over
// may wake another thread, here it is a turn of the same loop.
boost::asio::io_context& link_io();

// Runs f on one of the io_context's threads.
void post(std::function<void()> f);

// Runs f on the blocking pool.
void post_blocking(std::function<void()> f);

// Runs every task once and returns when all are done. The calling thread works through them
// together with up to `helpers` threads of the blocking pool; what no helper has taken yet runs
// here, so a busy pool never makes it slower than running them in turn. The first exception a
// task throws is thrown here once all are done.
void side_by_side(const std::vector<std::function<void()>>& tasks, unsigned helpers);

// The CPU time the calling thread has used.
std::chrono::nanoseconds thread_cpu_time();
// The CPU time helpers spent on the side_by_side calls this thread made: with the thread's own,
// what its work cost in all.
std::chrono::nanoseconds helpers_cpu_time();

// Stops both pools and joins their threads; work not yet started is dropped. Called once at exit.
void shutdown();

}  // namespace zv::rt
