// A bare Boost.Beast WebSocket server for comparison with the agent's server: one thread per
// connection, a greeting on connect, and for every text message the two replies a "ping" gets from the
// agent (of the same sizes), written without any dispatcher, handler or GUI thread in between. With wss
// it speaks TLS through asio's own stream, set up with the agent's TLS settings and a certificate of a
// test authority written to <folder>/ca.pem.
// Usage: kestrane_bench_echo <port> [wss <folder>]; serves until stdin closes.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "fixtures/net/TestPki.h"
#include "server/connection/TlsContext.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

template <class Stream>
void Echo(websocket::stream<Stream>& ws) {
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
}

void Serve(tcp::socket socket, std::shared_ptr<asio::ssl::context> tls) {
  try {
    // Two small frames per request: without this, Nagle's algorithm waits for the client's delayed ACK.
    socket.set_option(tcp::no_delay(true));
    if (tls) {
      websocket::stream<asio::ssl::stream<tcp::socket>> ws(std::move(socket), *tls);
      ws.next_layer().handshake(asio::ssl::stream_base::server);
      ws.accept();
      Echo(ws);
    } else {
      websocket::stream<tcp::socket> ws(std::move(socket));
      ws.accept();
      Echo(ws);
    }
  } catch (const std::exception&) {
    // The client went away.
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool wss = argc == 4 && std::string(argv[2]) == "wss";
  if (argc != 2 && !wss) {
    std::cerr << "usage: kestrane_bench_echo <port> [wss <folder>]\n";
    return 2;
  }
  std::shared_ptr<asio::ssl::context> tls;
  if (wss) {
    const std::filesystem::path folder = argv[3];
    std::filesystem::create_directories(folder);
    const auto pki = kestrane::test::MakeTestPki(folder);
    std::filesystem::copy_file(pki.caFile, folder / "ca.pem", std::filesystem::copy_options::overwrite_existing);
    tls = kestrane::MakeServerTlsContext(*pki.server);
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
      std::thread(Serve, std::move(socket), tls).detach();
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
