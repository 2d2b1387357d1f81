#pragma once

#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/verb.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "intake/chunk_metadata_limit.hpp"

namespace intake {

// What the server judges a request's header by, taken from it as it is parsed.
struct RequestHead {
  boost::beast::http::verb method = boost::beast::http::verb::unknown;
  std::string target;
  unsigned version = 11;
  std::size_t hosts = 0;
  std::string host;  // the first Host field's value
  bool transfer_encoding = false;
  int chunked = 0;                 // "chunked" codings in all the Transfer-Encoding fields
  bool other_coding = false;       // a coding other than chunked among them
  bool json_content_type = false;  // the first Content-Type names JSON
  std::optional<std::uint64_t> content_length;
  bool expects_continue = false;  // the first Expect field asks for "100-continue"
};

// Reads one request with Beast's parser, keeping of its header only what the server's checks
// read, and its body as a string. A measured fast path (bench/README.md "Intake server against
// nginx"): Beast's own request parser keeps every field in a tree of nodes allocated one by
// one and looked up by name, which cost more than the checks that read them.
class RequestParser final : public boost::beast::http::basic_parser<true> {
 public:
  const RequestHead& head() const { return head_; }
  const std::string& body() const { return body_; }

  // Counts what a chunked body carries besides its content against `limit`.
  void limit_chunk_metadata(ChunkMetadataLimit& limit) { chunk_metadata_ = &limit; }

 private:
  using error_code = boost::system::error_code;
  using string_view = boost::beast::string_view;

  void on_request_impl(boost::beast::http::verb method, string_view method_string,
                       string_view target, int version, error_code& error) override;
  void on_response_impl(int, string_view, int, error_code&) override {}
  void on_field_impl(boost::beast::http::field name, string_view name_string, string_view value,
                     error_code& error) override;
  void on_header_impl(error_code& error) override;
  void on_body_init_impl(const boost::optional<std::uint64_t>& content_length,
                         error_code& error) override;
  std::size_t on_body_impl(string_view body, error_code& error) override;
  void on_chunk_header_impl(std::uint64_t size, string_view extensions, error_code& error) override;
  std::size_t on_chunk_body_impl(std::uint64_t remain, string_view body,
                                 error_code& error) override;
  void on_finish_impl(error_code&) override {}

  RequestHead head_;
  bool content_type_seen_ = false;
  bool expect_seen_ = false;
  std::string body_;
  ChunkMetadataLimit* chunk_metadata_ = nullptr;
};

}  // namespace intake
