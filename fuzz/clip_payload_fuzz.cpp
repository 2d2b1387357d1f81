// Feeds arbitrary bytes to decode_clip_payload. Every input must come back as a payload or an
// error with a description, and every accepted payload must survive encode → decode unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "intake/clip_payload.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const intake::ClipDecodeResult decoded = intake::decode_clip_payload(body);

  if (const auto* error = std::get_if<intake::ClipDecodeError>(&decoded)) {
    if (error->description.empty()) std::abort();
    return 0;
  }
  const auto& payload = std::get<intake::ClipPayload>(decoded);
  const intake::ClipDecodeResult again =
      intake::decode_clip_payload(intake::encode_clip_payload(payload));
  const auto* round_trip = std::get_if<intake::ClipPayload>(&again);
  if (!round_trip || *round_trip != payload) std::abort();
  return 0;
}
