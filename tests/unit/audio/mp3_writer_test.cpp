/*
 * Tests Mp3Writer: create makes or empties the output file, write_samples encodes float samples
 * through LAME and counts them, and encoded bytes are buffered until flush or finish. finish
 * consumes the writer and returns the duration derived from the sample count. The tests also check
 * how LAME result codes map to names and the error text when the file cannot be created.
 */
#include "audio/mp3_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <vector>

#include "unit/audio/temp_folder.h"

namespace trelvik::audio {
namespace {

std::vector<unsigned char> file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A 0.3-amplitude sine sampled at 48 kHz.
std::vector<float> tone(std::size_t n, double hz = 440.0) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i)
    v[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * hz * static_cast<double>(i) / 48000.0));
  return v;
}

TEST(Mp3Writer, LameResultCodesHaveTheirNames) {
  struct Case {
    int code;
    const char* setup;
    const char* encode;
  };
  // One code can map to different names in the two tables: −1 is "Generic" for setup but
  // "BufferTooSmall" for encoding. A code absent from a table gives "Other(n)".
  for (const auto& c : {Case{-1, "Generic", "BufferTooSmall"}, Case{-2, "Other(-2)", "NoMem"},
                        Case{-3, "Other(-3)", "InvalidState"},
                        Case{-4, "Other(-4)", "PsychoAcoustic"}, Case{-5, "Other(-5)", "Other(-5)"},
                        Case{-10, "NoMem", "Other(-10)"}, Case{-11, "BadBRate", "Other(-11)"},
                        Case{-12, "BadSampleFreq", "Other(-12)"},
                        Case{-13, "InternalError", "Other(-13)"}}) {
    EXPECT_EQ(lame_setup_error_name(c.code), c.setup) << c.code;
    EXPECT_EQ(lame_encode_error_name(c.code), c.encode) << c.code;
  }
}

TEST(Mp3Writer, CreateReportsTheSystemError) {
  testing::TempFolder dir;
  // The parent folder does not exist, so creation fails with ENOENT. The message appends the
  // system's own text and "(os error 2)".
  auto writer = Mp3Writer::create(dir / "missing/x.mp3");
  ASSERT_FALSE(writer);
  EXPECT_EQ(writer.error(),
            "No se pudo crear el archivo de la grabación: No existe el fichero o el directorio (os error 2)");
}

TEST(Mp3Writer, CountsTheSamplesHandedToTheEncoder) {
  testing::TempFolder dir;
  auto writer = Mp3Writer::create(dir / "a.mp3");
  ASSERT_TRUE(writer) << writer.error();
  const auto block = tone(9600);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(writer->write_samples(block));
  // An empty span succeeds and adds nothing to the count: 5 × 9600 = 48000.
  EXPECT_TRUE(writer->write_samples({}));
  EXPECT_EQ(writer->samples_written(), 48000u);
  // finish takes the writer as an rvalue; 48000 samples give exactly 1.0 s.
  auto seconds = std::move(*writer).finish();
  ASSERT_TRUE(seconds) << seconds.error();
  EXPECT_EQ(*seconds, 1.0);
  // One second is 41.7 frames of 192 bytes (64 kbit/s, 1,152 samples at 48 kHz); the encoder's
  // delay and the padding of the last frame add a frame or two.
  const auto size = std::filesystem::file_size(dir / "a.mp3");
  EXPECT_GE(size, 41 * 192u);
  EXPECT_LE(size, 45 * 192u);
}

TEST(Mp3Writer, EmptiesAnExistingFile) {
  testing::TempFolder dir;
  const auto path = dir / "a.mp3";
  // 100000 bytes of old content, so creating the writer must truncate the file to zero.
  std::ofstream(path, std::ios::binary) << std::string(100000, 'x');
  auto writer = Mp3Writer::create(path);
  ASSERT_TRUE(writer);
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
  ASSERT_TRUE(writer->write_samples(tone(9600)));
  ASSERT_TRUE(std::move(*writer).finish());
  const auto bytes = file_bytes(path);
  ASSERT_GT(bytes.size(), 2u);
  EXPECT_LT(bytes.size(), 100000u);
  // An MPEG frame begins with a sync of eleven set bits: 0xFF, then the top three bits of the next
  // byte.
  EXPECT_EQ(bytes[0], 0xFF);  // starts with a frame header, not with the old content
  EXPECT_EQ(bytes[1] & 0xE0, 0xE0);
}

// A writer dropped without finish keeps the frames encoded so far: the file is a strict prefix
// of the one the same audio gives when finished.
TEST(Mp3Writer, ReleaseWithoutFinishingLacksOnlyTheLastFrames) {
  testing::TempFolder dir;
  const auto samples = tone(3 * 48000, 1000.0);
  {
    auto finished = Mp3Writer::create(dir / "finished.mp3");
    ASSERT_TRUE(finished);
    ASSERT_TRUE(finished->write_samples(samples));
    ASSERT_TRUE(std::move(*finished).finish());
  }
  {
    auto released = Mp3Writer::create(dir / "released.mp3");
    ASSERT_TRUE(released);
    ASSERT_TRUE(released->write_samples(samples));
  }
  const auto full = file_bytes(dir / "finished.mp3");
  const auto partial = file_bytes(dir / "released.mp3");
  // The frames encoded before destruction reach the file even though finish was never called.
  ASSERT_GT(partial.size(), 0u);
  ASSERT_LT(partial.size(), full.size());
  EXPECT_TRUE(std::equal(partial.begin(), partial.end(), full.begin()));
}

TEST(Mp3Writer, FlushPutsBufferedBytesInTheFile) {
  testing::TempFolder dir;
  auto writer = Mp3Writer::create(dir / "a.mp3");
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->write_samples(tone(48000)));  // about 8,000 bytes: under the buffer
  const auto before = std::filesystem::file_size(dir / "a.mp3");
  ASSERT_TRUE(writer->flush());
  const auto after = std::filesystem::file_size(dir / "a.mp3");
  // Nothing reaches the file before flush; after it, the buffered bytes of one second are there.
  EXPECT_EQ(before, 0u);
  EXPECT_GT(after, 7000u);
}

}  // namespace
}  // namespace trelvik::audio
