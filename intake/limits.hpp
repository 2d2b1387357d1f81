#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace intake {

// Limits that keep a slow or hostile client from holding a connection for ever, or many of
// them. A browser extension posting a clip never comes near them.
//
// The header block, a chunked body's chunk extensions and its trailer fields together.
inline constexpr std::uint32_t kHeaderLimit = 16 * 1024;
// The largest request body the clip route reads.
inline constexpr std::uint64_t kBodyLimit = 2'097'152;
// What may wait unparsed in a connection's read buffer: a header block, or the last chunk of a
// chunked body with its trailer section, each within the header cap, and the framing around it.
// Body content is parsed out of the buffer as it comes, so it never piles up there.
inline constexpr std::size_t kReadBufferLimit = kHeaderLimit + 1024;

// A new connection, or one kept alive, waiting for the first byte of its next request.
inline constexpr std::chrono::seconds kIdleTimeout{30};
// A header block, from its first byte to its end.
inline constexpr std::chrono::seconds kHeaderTimeout{10};
inline constexpr std::chrono::seconds kBodyTimeout{60};
inline constexpr std::chrono::seconds kWriteTimeout{30};
// Once an instance drains, how long a connection may still wait on its peer (for the rest of a
// request) before it is answered that the server is stopping.
inline constexpr std::chrono::seconds kDrainTimeout{2};
// Once an instance drains, how long a connection kept alive after its last answer waits for its
// next request: a peer that sends one at once (it may be on its way already) has its answer, that
// the server is stopping, rather than a close.
inline constexpr std::chrono::milliseconds kDrainGrace{500};

// Open connections of one instance (a browser opens six at most to one server). At the cap, a
// new connection makes those that have waited longest on their peer (for their next request,
// the rest of one, or to take their answer) close; one that is answering a request is never
// closed for it. When every one is answering a request, the new connection is refused: it is
// answered 503 with a Retry-After at once, without its request being read.
inline constexpr std::size_t kMaxConnections = 512;
// Refused connections being answered at once: each goes when its peer has read the answer and
// closed, or after a short linger. Past them the accepts wait, and the listener's queue holds
// the connections. With the cap and the descriptors kept for the rest of the program it fits
// the common desktop limit of 1,024.
inline constexpr std::size_t kMaxRefusing = 128;
// Descriptors left for the rest of the process: the window, the web processes' channels, files,
// the runtime's own.
inline constexpr std::size_t kReservedDescriptors = 256;

}  // namespace intake
