#pragma once
// The answer to a connection the server has no room for: TLS when the server uses it, the request
// headers, "503 Service Unavailable" and the end of the connection, all on the caller's io_context so
// that a refused page costs no thread. A peer that stays silent is dropped after `seconds`.

#include <functional>
#include <memory>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

namespace kestrane {

// tls must outlive the io_context. done runs once the answer is over, or when the io_context drops it.
void AnswerBusy(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context* tls, int seconds,
                std::function<void()> done);

}  // namespace kestrane
