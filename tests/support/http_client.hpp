/*
 * Blocking Boost.Beast helpers that let tests speak HTTP/1.1 to a server on the loopback address.
 * HttpConnection owns its io_context, socket and read buffer, so raw writes and several requests
 * on one connection share that buffer. read_answer turns each response into an HttpAnswer with
 * lower-cased header names, which is the form has() and header() expect. http_request wraps one
 * exchange on a new connection, and can_connect and free_port probe ports.
 */
#pragma once

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <map>
#include <string>

#include "shell/core/ascii.hpp"

namespace testing_support {

struct HttpAnswer {
  unsigned status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // names in lower case

  bool has(const std::string& name) const { return headers.count(name) != 0; }
  std::string header(const std::string& name) const {
    auto found = headers.find(name);
    // A missing header reads as an empty string, the same as a present empty one.
    return found == headers.end() ? std::string() : found->second;
  }
};

inline HttpAnswer to_answer(
    const boost::beast::http::response<boost::beast::http::string_body>& response) {
  HttpAnswer answer;
  answer.status = response.result_int();
  answer.body = response.body();
  for (const auto& field : response) {
    answer.headers[shell::ascii_lowercase(field.name_string())] = std::string(field.value());
  }
  return answer;
}

// A blocking HTTP/1.1 client connection to 127.0.0.1:`port`.
class HttpConnection {
 public:
  explicit HttpConnection(std::uint16_t port) : socket_(context_) {
    socket_.connect({boost::asio::ip::address_v4::loopback(), port});
  }

  boost::asio::ip::tcp::socket& socket() { return socket_; }

  void send_raw(const std::string& bytes) {
    boost::asio::write(socket_, boost::asio::buffer(bytes));
  }

  HttpAnswer read_answer() {
    boost::beast::http::response<boost::beast::http::string_body> response;
    // buffer_ lives across reads, so bytes the server sent past one response stay there for the
    // next read.
    boost::beast::http::read(socket_, buffer_, response);
    return to_answer(response);
  }

  // True when the server has closed the connection (a read meets the end of the stream).
  bool closed_by_peer() {
    char byte;
    boost::system::error_code error;
    socket_.read_some(boost::asio::buffer(&byte, 1), error);
    // Any other error, or a byte actually read, counts as still open; on a blocking socket the
    // call waits until the peer sends or closes.
    return error == boost::asio::error::eof || error == boost::asio::error::connection_reset;
  }

  HttpAnswer request(const std::string& method, const std::string& target,
                     const std::map<std::string, std::string>& headers, const std::string& body) {
    namespace http = boost::beast::http;
    http::request<http::string_body> request(http::string_to_verb(method), target, 11);
    // An unrecognised verb is kept as the raw method text, so tests can send nonstandard methods.
    if (request.method() == http::verb::unknown) request.method_string(method);
    request.set(http::field::host, "127.0.0.1");
    for (const auto& [name, value] : headers) request.set(name, value);
    request.body() = body;
    // prepare_payload sets Content-Length, which is 0 for an empty POST; other requests with an
    // empty body are sent without it.
    if (!body.empty() || method == "POST") request.prepare_payload();
    http::write(socket_, request);
    return read_answer();
  }

 private:
  boost::asio::io_context context_;
  boost::asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
};

// One request on a fresh connection.
inline HttpAnswer http_request(std::uint16_t port, const std::string& method,
                               const std::string& target,
                               const std::map<std::string, std::string>& headers = {},
                               const std::string& body = "") {
  HttpConnection connection(port);
  return connection.request(method, target, headers, body);
}

inline bool can_connect(std::uint16_t port) {
  boost::asio::io_context context;
  boost::asio::ip::tcp::socket socket(context);
  boost::system::error_code error;
  socket.connect({boost::asio::ip::address_v4::loopback(), port}, error);
  return !error;
}

// A port on 127.0.0.1 that nothing listens on right now.
inline std::uint16_t free_port() {
  boost::asio::io_context context;
  boost::asio::ip::tcp::acceptor acceptor(context, {boost::asio::ip::address_v4::loopback(), 0});
  // Binding port 0 lets the system choose an unused port; the acceptor closes on return, which
  // frees the port for the caller.
  return acceptor.local_endpoint().port();
}

}  // namespace testing_support
