/*
 * Reads a RIFF/WAVE file as a stream of mono floats. open walks the chunks in file order, records
 * the format fields from "fmt ", and at the first "data" chunk hands the open file to a WavReader,
 * positioned at the samples. read then pulls whole frames, never past the byte count the data
 * chunk declared, and averages the channels of each frame.
 */
#include "wav_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace trelvik::bench {
namespace {

std::uint32_t le32(const unsigned char* p) {
  // The top byte is widened before shifting so bit 31 is not shifted into a signed int.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

std::unique_ptr<WavReader> WavReader::open(const std::string& path, std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    error = path + ": " + std::strerror(errno);
    return nullptr;
  }
  auto fail = [&](const char* why) {
    std::fclose(file);
    error = path + ": " + why;
    return nullptr;
  };
  unsigned char header[12];
  if (std::fread(header, 1, 12, file) != 12 || std::memcmp(header, "RIFF", 4) != 0 ||
      std::memcmp(header + 8, "WAVE", 4) != 0)
    return fail("not a RIFF/WAVE file");
  std::uint32_t rate = 0;
  std::uint16_t channels = 0, bits = 0, format = 0;
  for (;;) {
    unsigned char chunk[8];
    if (std::fread(chunk, 1, 8, file) != 8) return fail("no data chunk");
    const std::uint32_t size = le32(chunk + 4);
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      unsigned char fmt[16];
      if (size < 16 || std::fread(fmt, 1, 16, file) != 16) return fail("short fmt chunk");
      format = le16(fmt);
      channels = le16(fmt + 2);
      rate = le32(fmt + 4);
      bits = le16(fmt + 14);
      // Skips the rest of a longer fmt chunk, plus the pad byte RIFF adds after odd-sized chunks.
      if (size > 16) std::fseek(file, static_cast<long>(size - 16 + (size & 1)), SEEK_CUR);
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (format != 1 && format != 0xFFFE) return fail("not PCM");
      // The format is checked only on reaching data, so a file with data before fmt fails here
      // with bits still 0.
      if (bits != 16 || channels == 0 || rate == 0) return fail("only 16-bit PCM is read");
      // sox and ffmpeg may leave the size at its maximum when writing to a pipe.
      return std::make_unique<WavReader>(file, rate, channels, size);
    } else {
      std::fseek(file, static_cast<long>(size + (size & 1)), SEEK_CUR);
    }
  }
}

WavReader::~WavReader() { std::fclose(file_); }

bool WavReader::read(std::size_t frames, std::vector<float>& out) {
  out.clear();
  const std::uint64_t frame_bytes = 2ull * channels_;
  // Partial trailing frames are never read: stereo with 10 bytes left gives 10 / 4 = 2 frames.
  const std::size_t wanted = static_cast<std::size_t>(
      std::min<std::uint64_t>(frames, remaining_ / frame_bytes));
  if (wanted == 0) return false;
  raw_.resize(wanted * channels_);
  const std::size_t got = std::fread(raw_.data(), frame_bytes, wanted, file_);
  remaining_ -= got * frame_bytes;
  out.reserve(got);
  for (std::size_t i = 0; i < got; ++i) {
    float sum = 0;
    for (std::uint16_t c = 0; c < channels_; ++c) sum += static_cast<float>(raw_[i * channels_ + c]);
    // Summed channels are divided by 32768 per channel: two channels at -32768 give -65536 / 65536
    // = -1.
    out.push_back(sum / (32768.0f * static_cast<float>(channels_)));
  }
  return got > 0;
}

}  // namespace trelvik::bench
