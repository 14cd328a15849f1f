/*
 * Encodes mono float audio to MP3 with LAME and writes the bytes to a descriptor through a small
 * buffer. create or into_descriptor builds the encoder with make_encoder and bundles it with a
 * BufferedFile into a State the writer owns. write_samples encodes each block into a staging
 * vector and hands the bytes to the buffer. flush pushes the buffered bytes out, and finish drains
 * the encoder's last frames and writes everything. Every method expects state_ to be set, which a
 * move and finish both leave empty.
 */
#include "audio/mp3_writer.h"

#include <lame/lame.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "audio/io_error.h"
#include "audio/private_file.h"

namespace trelvik::audio {

// Codes not listed fall through to Other with the number, so a message never drops the code.
std::string lame_setup_error_name(int result) {
  switch (result) {
    case -1: return "Generic";
    case -10: return "NoMem";
    case -11: return "BadBRate";
    case -12: return "BadSampleFreq";
    case -13: return "InternalError";
    default: return "Other(" + std::to_string(result) + ")";
  }
}

std::string lame_encode_error_name(int result) {
  switch (result) {
    case -1: return "BufferTooSmall";
    case -2: return "NoMem";
    case -3: return "InvalidState";
    case -4: return "PsychoAcoustic";
    default: return "Other(" + std::to_string(result) + ")";
  }
}

namespace {

constexpr int kChannels = 1;
constexpr int kInputRate = 48000;
constexpr int kBitRateKbps = 64;
constexpr int kQuality = 5;
constexpr std::size_t kFinalFramesBound = 7200;  // LAME's bound for what a flush gives back

// Writes all of `data` to `fd`; returns 0 or the errno of the failure, with `written` telling
// how much reached the file.
int write_all(int fd, const unsigned char* data, std::size_t size, std::size_t& written) {
  // Reset first, so the caller's count covers only this call, including on an early error return.
  written = 0;
  while (written < size) {
    const ssize_t n = ::write(fd, data + written, size - written);
    if (n < 0) {
      // An interrupted write is retried without counting anything.
      if (errno == EINTR) continue;
      return errno;
    }
    // A write that accepts nothing would loop forever, so it is reported as EIO.
    if (n == 0) return EIO;
    written += static_cast<std::size_t>(n);
  }
  return 0;
}

// The MP3 file behind a write buffer of 8 KiB. Bytes that a failed write could not hand over
// stay buffered, so a later flush may still try them.
class BufferedFile {
 public:
  explicit BufferedFile(int fd) : fd_(fd) { buffer_.reserve(Mp3Writer::kFileBufferSize); }
  BufferedFile(const BufferedFile&) = delete;
  BufferedFile& operator=(const BufferedFile&) = delete;
  ~BufferedFile() {
    (void)flush();  // release always writes what is left; errors have nowhere to go
    ::close(fd_);
  }

  // 0 or an errno.
  int write(const unsigned char* data, std::size_t size) {
    // Flushing first keeps byte order; if that flush fails, the new data is neither buffered nor
    // written.
    if (buffer_.size() + size > Mp3Writer::kFileBufferSize) {
      if (int error = flush()) return error;
    }
    // A direct write only happens with an empty buffer, because a nonempty one always triggers the
    // flush above. For example, 100 buffered bytes plus a 9000-byte block flush the 100 bytes
    // first, then write the 9000 directly.
    if (size >= Mp3Writer::kFileBufferSize) {
      std::size_t written = 0;
      return write_all(fd_, data, size, written);
    }
    buffer_.insert(buffer_.end(), data, data + size);
    return 0;
  }

  int flush() {
    std::size_t written = 0;
    const int error = write_all(fd_, buffer_.data(), buffer_.size(), written);
    // Only the bytes that reached the file are dropped, so the rest stay at the front for the next
    // flush.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(written));
    return error;
  }

 private:
  int fd_;
  std::vector<unsigned char> buffer_;
};

// With this deleter, the unique_ptr calls lame_close on every exit from make_encoder and State.
struct LameCloser {
  void operator()(lame_global_flags* gfp) const { lame_close(gfp); }
};
using LameHandle = std::unique_ptr<lame_global_flags, LameCloser>;

std::expected<void, std::string> check_setup(int result, std::string_view what) {
  if (result >= 0) return {};
  return std::unexpected("Codificador: " + std::string(what) + " (" +
                         lame_setup_error_name(result) + ")");
}

// Settings are applied one by one and the first failure names the setting. lame_init_params then
// validates them together; on any early return the handle closes the encoder.
std::expected<LameHandle, std::string> make_encoder() {
  LameHandle gfp(lame_init());
  if (!gfp) return std::unexpected(std::string("No se pudo inicializar el codificador de audio."));
  lame_global_flags* g = gfp.get();
  if (auto r = check_setup(lame_set_num_channels(g, kChannels), "canales"); !r)
    return std::unexpected(r.error());
  if (auto r = check_setup(lame_set_in_samplerate(g, kInputRate), "frecuencia"); !r)
    return std::unexpected(r.error());
  if (auto r = check_setup(lame_set_brate(g, kBitRateKbps), "bitrate"); !r)
    return std::unexpected(r.error());
  if (auto r = check_setup(lame_set_mode(g, MONO), "modo"); !r) return std::unexpected(r.error());
  if (auto r = check_setup(lame_set_quality(g, kQuality), "calidad"); !r)
    return std::unexpected(r.error());
  if (auto r = check_setup(lame_set_bWriteVbrTag(g, 0), "cabecera"); !r)
    return std::unexpected(r.error());
  if (int r = lame_init_params(g); r < 0)
    return std::unexpected("No se pudo preparar el codificador de audio (" +
                           lame_setup_error_name(r) + ")");
  return gfp;
}

}  // namespace

// Member order matters: the encoder is closed before the file is flushed and closed.
struct Mp3Writer::State {
  // Members are built in declaration order (file, staging, encoder) and destroyed in reverse.
  State(LameHandle encoder, int fd) : file(fd), encoder(std::move(encoder)) {}
  BufferedFile file;
  std::vector<unsigned char> staging;
  LameHandle encoder;
  std::uint64_t samples_written = 0;

  // Staging only grows, so later blocks reuse the allocation.
  void grow_staging(std::size_t at_least) {
    if (staging.size() < at_least) staging.resize(at_least);
  }
};

Mp3Writer::Mp3Writer(std::unique_ptr<State> state) : state_(std::move(state)) {}
Mp3Writer::Mp3Writer(Mp3Writer&&) noexcept = default;
Mp3Writer& Mp3Writer::operator=(Mp3Writer&&) noexcept = default;
Mp3Writer::~Mp3Writer() = default;

std::expected<Mp3Writer, std::string> Mp3Writer::create(const std::filesystem::path& path) {
  // The encoder first: when it cannot be set up, no file is left behind.
  auto encoder = make_encoder();
  if (!encoder) return std::unexpected(encoder.error());
  auto fd = create_private_file(path);
  if (!fd)
    return std::unexpected("No se pudo crear el archivo de la grabación: " +
                           os_error_text(fd.error()));
  return Mp3Writer(std::make_unique<State>(std::move(*encoder), *fd));
}

// The writer takes ownership of fd: it is closed here if the encoder fails, otherwise by
// BufferedFile.
std::expected<Mp3Writer, std::string> Mp3Writer::into_descriptor(int fd) {
  auto encoder = make_encoder();
  if (!encoder) {
    ::close(fd);
    return std::unexpected(encoder.error());
  }
  return Mp3Writer(std::make_unique<State>(std::move(*encoder), fd));
}

std::expected<void, std::string> Mp3Writer::write_samples(std::span<const float> samples) {
  State& s = *state_;
  const std::size_t n = samples.size();
  // The output bound is n plus a quarter of n rounded up, plus the flush bound. For example, 4800
  // samples need 4800 + 1200 + 7200 = 13200 bytes.
  s.grow_staging(n + (n + 3) / 4 + kFinalFramesBound);
  // Only one sample buffer is passed because the encoder is set to a single channel.
  const int encoded = lame_encode_buffer_ieee_float(
      s.encoder.get(), samples.data(), nullptr, static_cast<int>(n), s.staging.data(),
      static_cast<int>(s.staging.size()));
  if (encoded < 0)
    return std::unexpected("No se pudo codificar el audio (" + lame_encode_error_name(encoded) +
                           ")");
  if (int error = s.file.write(s.staging.data(), static_cast<std::size_t>(encoded)))
    return std::unexpected("No se pudo escribir la grabación: " + os_error_text(error));
  // The count only grows once both the encode and the write to the buffer have succeeded.
  s.samples_written += n;
  return {};
}

std::expected<void, std::string> Mp3Writer::flush() {
  if (int error = state_->file.flush()) return std::unexpected(os_error_text(error));
  return {};
}

std::uint64_t Mp3Writer::samples_written() const { return state_->samples_written; }

std::expected<double, std::string> Mp3Writer::finish() && {
  // Whatever happens below, the state (encoder, then file) is released on leaving.
  std::unique_ptr<State> owned = std::move(state_);
  State& s = *owned;
  // The flush output fits in kFinalFramesBound bytes, which also covers a writer that never got
  // any samples.
  s.grow_staging(kFinalFramesBound);
  const int encoded = lame_encode_flush_nogap(s.encoder.get(), s.staging.data(),
                                              static_cast<int>(s.staging.size()));
  if (encoded < 0)
    return std::unexpected("No se pudo cerrar el audio (" + lame_encode_error_name(encoded) + ")");
  if (int error = s.file.write(s.staging.data(), static_cast<std::size_t>(encoded)))
    return std::unexpected("No se pudo escribir el final de la grabación: " +
                           os_error_text(error));
  if (int error = s.file.flush())
    return std::unexpected("No se pudo guardar la grabación: " + os_error_text(error));
  // Seconds are samples over 48000; for example, 96000 samples give 2.0.
  return static_cast<double>(s.samples_written) / static_cast<double>(kInputRate);
}

}  // namespace trelvik::audio
