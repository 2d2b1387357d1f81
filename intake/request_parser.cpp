/*
 * Fills a RequestHead and a body string from the callbacks of Beast's basic_parser as a request is
 * parsed. The request line sets the method, target and version, and a few header fields set counts
 * and flags. The end of the header copies the parsed Content-Length. Body content, whether plain
 * or chunked, is appended to one string. Chunk extensions reach the ChunkMetadataLimit only when
 * limit_chunk_metadata was called before the chunks come.
 */
#include "intake/request_parser.hpp"

#include <algorithm>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <string_view>

#include "intake/content_type.hpp"
#include "intake/http_answers.hpp"
#include "shell/core/ascii.hpp"

namespace intake {

namespace http = boost::beast::http;

void RequestParser::on_request_impl(http::verb method, string_view, string_view target, int version,
                                    error_code&) {
  head_.method = method;
  head_.target.assign(target.data(), target.size());
  head_.version = static_cast<unsigned>(version);
}

void RequestParser::on_field_impl(http::field name, string_view, string_view value, error_code&) {
  // A chunked body's trailer fields come after the header and are not part of it.
  if (is_header_done()) return;
  const std::string_view text(value.data(), value.size());
  switch (name) {
    case http::field::host:
      // Every Host field is counted but only the first value is kept, so a second Host shows only
      // as hosts above 1.
      if (head_.hosts++ == 0) head_.host = text;
      break;
    case http::field::transfer_encoding:
      head_.transfer_encoding = true;
      // token_list splits comma-separated codings: "gzip, chunked" gives chunked 1 and
      // other_coding true, and "chunked" in two fields gives chunked 2.
      for (const auto coding : http::token_list(value)) {
        if (shell::equals_ignoring_ascii_case(coding, "chunked")) {
          ++head_.chunked;
        } else {
          head_.other_coding = true;
        }
      }
      break;
    case http::field::content_type:
      // Only the first Content-Type decides the flag; later ones are ignored.
      if (!content_type_seen_) head_.json_content_type = is_json_content_type(text);
      content_type_seen_ = true;
      break;
    case http::field::expect:
      if (!expect_seen_) {
        head_.expects_continue = shell::equals_ignoring_ascii_case(text, "100-continue");
      }
      expect_seen_ = true;
      break;
    default:
      break;
  }
}

void RequestParser::on_header_impl(error_code&) {
  // content_length() is the parser's own parsed value, known once the header block is complete.
  if (const auto length = content_length()) head_.content_length = *length;
}

void RequestParser::on_body_init_impl(const boost::optional<std::uint64_t>& content_length,
                                      error_code&) {
  // The header's checks refuse a length above the body limit before the body is read; the bound
  // keeps a parser used without them from reserving more.
  if (content_length) body_.reserve(std::min<std::uint64_t>(*content_length, kBodyLimit));
}

std::size_t RequestParser::on_body_impl(string_view body, error_code&) {
  body_.append(body.data(), body.size());
  return body.size();
}

void RequestParser::on_chunk_header_impl(std::uint64_t size, string_view extensions,
                                         error_code& error) {
  // An error the limit sets here ends the parse with that error; without a limit set, extensions
  // are not looked at.
  if (chunk_metadata_) (*chunk_metadata_)(size, {extensions.data(), extensions.size()}, error);
}

// Chunk content goes into the same string as a plain body, so body() holds the content without its
// chunk framing either way.
std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, string_view body, error_code&) {
  body_.append(body.data(), body.size());
  return body.size();
}

}  // namespace intake
