// A bare Boost.Beast WebSocket server for comparison with the agent's server: one thread per
// connection, a greeting on connect, and for every text message the two replies a "ping" gets from the
// agent (of the same sizes), written without any dispatcher, handler or GUI thread in between.
// Usage: kestrane_bench_echo <port>; serves until stdin closes.

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <iostream>
#include <string>
#include <thread>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

void Serve(tcp::socket socket) {
  try {
    // Two small frames per request: without this, Nagle's algorithm waits for the client's delayed ACK.
    socket.set_option(tcp::no_delay(true));
    websocket::stream<tcp::socket> ws(std::move(socket));
    ws.accept();
    ws.text(true);
    ws.write(asio::buffer(std::string(R"({ "connection" : "CONNECTED" })")));
    beast::flat_buffer buffer;
    const std::string pong = R"({ "id" : "00-000000", "type" : "message", "data" : { "pong" : null } })";
    const std::string last = R"({ "id" : "00-000000", "type" : "message", "last" : true })";
    for (;;) {
      ws.read(buffer);
      buffer.consume(buffer.size());
      ws.write(asio::buffer(pong));
      ws.write(asio::buffer(last));
    }
  } catch (const std::exception&) {
    // The client went away.
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: kestrane_bench_echo <port>\n";
    return 2;
  }
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"),
                                           static_cast<unsigned short>(std::stoi(argv[1]))));
  std::cout << "listening " << acceptor.local_endpoint().port() << std::endl;
  std::thread accepting([&] {
    for (;;) {
      boost::system::error_code error;
      tcp::socket socket(io);
      acceptor.accept(socket, error);
      if (error) return;
      std::thread(Serve, std::move(socket)).detach();
    }
  });
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  boost::system::error_code ignored;
  acceptor.close(ignored);
  accepting.join();
  return 0;
}
