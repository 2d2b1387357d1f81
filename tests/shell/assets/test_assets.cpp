/*
 * Compresses each added file with Brotli and enters it in the table under its key. The key and the
 * data live in heap strings held by storage_, whose addresses stay fixed as the vector grows, so
 * any view the table keeps into them stays valid for the object's life.
 */
#include "test_assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

namespace shell::testing {

void TestAssets::add(std::string key, std::string_view plain) {
  // The buffer starts at Brotli's worst-case size plus slack. BrotliEncoderCompress writes the
  // real length back into size, and the resize below trims the buffer to it.
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size()) + 16;
  auto compressed = std::make_unique<std::string>(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW,
                                    BROTLI_MODE_GENERIC, plain.size(),
                                    reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(compressed->data())));
  compressed->resize(size);
  auto stored_key = std::make_unique<std::string>(std::move(key));
  table_[*stored_key] = *compressed;
  storage_.push_back(std::move(stored_key));
  storage_.push_back(std::move(compressed));
}

}  // namespace shell::testing
