#pragma once

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace intake {

// Counts what a chunked body carries besides its content, the chunk extensions and the trailer
// fields, toward the header cap, against what the header block left of it. Its call operator is
// the parser's chunk header callback, which sees each chunk's extensions. The trailer fields,
// which the parser adds to the request's fields after those of its header, are counted once
// the body is in, each as its line "name: value" would be; until then the read buffer's limit
// bounds them, for the parser waits for the trailer section whole before it reads it.
class ChunkMetadataLimit {
 public:
  ChunkMetadataLimit(std::size_t allowance, const boost::beast::http::fields& header)
      : left_(allowance), header_fields_(std::distance(header.begin(), header.end())) {}

  void operator()(std::uint64_t, boost::beast::string_view extensions,
                  boost::system::error_code& error) {
    if (extensions.size() > left_) {
      error = boost::beast::http::error::header_limit;
      return;
    }
    left_ -= extensions.size();
  }

  // header_limit when the trailer fields among the request's `fields` are more than is left.
  boost::system::error_code check_trailer(const boost::beast::http::fields& fields) const {
    std::size_t used = 0;
    std::ptrdiff_t index = 0;
    for (const auto& field : fields) {
      if (index++ < header_fields_) continue;
      used += field.name_string().size() + field.value().size() + 4;  // ": " and CRLF
    }
    if (used > left_) return boost::beast::http::error::header_limit;
    return {};
  }

 private:
  std::size_t left_;
  std::ptrdiff_t header_fields_;
};

}  // namespace intake
