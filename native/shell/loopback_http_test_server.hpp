// A loopback HTTP server for the shell's tests: one request per connection,
// answered on its own thread by the handler the test gives.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace tovrane::testing {

class LoopbackHttpServer {
 public:
  using Request = boost::beast::http::request<boost::beast::http::string_body>;
  using Response = boost::beast::http::response<boost::beast::http::string_body>;
  // Gets each request and a 200 response to fill in; the server finishes and sends it.
  using Handler = std::function<void(const Request&, Response&)>;

  explicit LoopbackHttpServer(Handler handler)
      : handler_(std::move(handler)), acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this] {
      for (;;) {
        boost::asio::ip::tcp::socket socket(io_);
        boost::beast::error_code error;
        acceptor_.accept(socket, error);
        if (error || stopping_) return;
        boost::beast::flat_buffer buffer;
        Request request;
        boost::beast::http::read(socket, buffer, request, error);
        if (error) continue;
        Response response{boost::beast::http::status::ok, 11};
        handler_(request, response);
        response.keep_alive(false);
        response.prepare_payload();
        boost::beast::http::write(socket, response, error);
      }
    });
  }
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;
  ~LoopbackHttpServer() {
    stopping_ = true;
    boost::beast::error_code ignored;
    boost::asio::ip::tcp::socket poke(io_);
    poke.connect(acceptor_.local_endpoint(), ignored);
    thread_.join();
  }

  std::string port() const { return std::to_string(acceptor_.local_endpoint().port()); }
  std::string base() const { return "http://127.0.0.1:" + port(); }

 private:
  Handler handler_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
};

}  // namespace tovrane::testing
