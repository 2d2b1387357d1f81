#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace intake {

// Counts what a chunked body carries besides its content, the chunk extensions and the trailer
// fields, toward the header cap, against what the header block left of it. The parser waits for
// a trailer section whole before it reads it (the read buffer's limit bounds that wait); this
// count makes the cap exact.
class ChunkMetadataLimit {
 public:
  explicit ChunkMetadataLimit(const boost::beast::flat_buffer& buffer) : buffer_(buffer) {}

  void reset(std::size_t allowance) { left_ = allowance; }

  // The parser's chunk header callback.
  void operator()(std::uint64_t size, std::string_view extensions,
                  boost::system::error_code& error) {
    std::size_t used = extensions.size();
    if (size == 0) used += trailer_size(extensions);
    if (used > left_) {
      error = boost::beast::http::error::header_limit;
      return;
    }
    left_ -= used;
  }

 private:
  // The trailer's field lines follow the last chunk's line, whose extensions the parser hands
  // over as a view into the buffer it parses, up to the empty line that ends the section.
  std::size_t trailer_size(std::string_view last_chunk_extensions) const {
    const char* line_end = last_chunk_extensions.data() + last_chunk_extensions.size();
    const char* buffered_end = static_cast<const char*>(buffer_.data().data()) + buffer_.size();
    const std::string_view rest(line_end, static_cast<std::size_t>(buffered_end - line_end));
    // `rest` begins with the CRLF of the last chunk's line; the fields end where the empty line
    // begins, two bytes after the CRLF of the last field.
    const std::size_t empty_line = rest.find("\r\n\r\n");
    return empty_line == std::string_view::npos ? rest.size() : empty_line;
  }

  const boost::beast::flat_buffer& buffer_;
  std::size_t left_ = 0;
};

}  // namespace intake
