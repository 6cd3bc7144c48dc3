#pragma once
// Reads a request body and ends it when it comes slower than the transfer rules allow, so slow
// senders cannot hold the transfer slots for long. Included by the .cpp files of the servers only.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <algorithm>
#include <chrono>
#include <optional>

#include "server/transfer_slots.hpp"

namespace zv::server::body_pace {

// `limit` bounds the whole body: each read waits at most the grace and never past it.
template <class Stream, class Parser>
boost::asio::awaitable<boost::beast::error_code> read(Stream& stream, boost::beast::flat_buffer& buffer, Parser& parser,
                                                      std::chrono::steady_clock::duration limit) {
  constexpr auto use_tuple = boost::asio::as_tuple(boost::asio::use_awaitable);
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + limit;
  std::optional<std::uint64_t> declared;
  if (const auto length = parser.content_length()) declared = *length;
  std::uint64_t received = 0;
  while (!parser.is_done()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) co_return boost::beast::error::timeout;
    boost::beast::get_lowest_layer(stream).expires_after(
        std::min<std::chrono::steady_clock::duration>(transfer_slots::kPaceGrace, deadline - now));
    auto [ec, n] = co_await boost::beast::http::async_read_some(stream, buffer, parser, use_tuple);
    if (ec) co_return ec;
    received += n;
    if (!transfer_slots::keeps_pace(received, std::chrono::steady_clock::now() - start, declared, limit))
      co_return boost::beast::error::timeout;
  }
  co_return boost::beast::error_code{};
}

}  // namespace zv::server::body_pace
