#pragma once
// The process's async runtime: one io_context served by a small thread pool, two served by a
// thread of its own each, and a pool for blocking work (SQLite, files, blocking HTTP) that must not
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

// A second io_context, run by one thread of its own, for the relay link's socket: its reads and
// writes never wait behind the pool's work.
boost::asio::io_context& link_io();

// A third io_context with one thread of its own for the relay link's bridge and its sealing
// writer. Every message passes through both (on the pool each hand-over may wake another thread,
// here it is a turn of the same loop); apart from the socket's thread, each of the two is busy for
// half as long in a burst of answers, so neither becomes the burst's slowest stage.
boost::asio::io_context& bridge_io();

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
