#pragma once
// Reads a request body and ends it when it comes slower than the transfer rules allow, so slow
// senders cannot hold the transfer slots for long. Included by the .cpp files of the servers only.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "server/transfer_slots.hpp"

namespace zv::server::body_pace {

template <class Stream, class Parser>
boost::asio::awaitable<boost::beast::error_code> read(Stream& stream, boost::beast::flat_buffer& buffer,
                                                      Parser& parser) {
  constexpr auto use_tuple = boost::asio::as_tuple(boost::asio::use_awaitable);
  const auto start = std::chrono::steady_clock::now();
  std::uint64_t received = 0;
  while (!parser.is_done()) {
    boost::beast::get_lowest_layer(stream).expires_after(transfer_slots::kPaceGrace);
    auto [ec, n] = co_await boost::beast::http::async_read_some(stream, buffer, parser, use_tuple);
    if (ec) co_return ec;
    received += n;
    if (!transfer_slots::keeps_pace(received, std::chrono::steady_clock::now() - start))
      co_return boost::beast::error::timeout;
  }
  co_return boost::beast::error_code{};
}

}  // namespace zv::server::body_pace
