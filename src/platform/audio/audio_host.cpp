/*
 * Maps each sample format to its short name and to its byte width. InputData::as compares that
 * width against sizeof(T) before handing out a typed span, so both switches must cover every
 * enumerator.
 */
#include "platform/audio/audio_host.h"

namespace trelvik::platform::audio {

std::string_view sample_format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8: return "i8";
    case SampleFormat::I16: return "i16";
    case SampleFormat::I24: return "i24";
    case SampleFormat::I32: return "i32";
    case SampleFormat::I64: return "i64";
    case SampleFormat::U8: return "u8";
    case SampleFormat::U16: return "u16";
    case SampleFormat::U24: return "u24";
    case SampleFormat::U32: return "u32";
    case SampleFormat::U64: return "u64";
    case SampleFormat::F32: return "f32";
    case SampleFormat::F64: return "f64";
    case SampleFormat::DsdU8: return "dsd_u8";
    case SampleFormat::DsdU16: return "dsd_u16";
    case SampleFormat::DsdU32: return "dsd_u32";
  }
  // Reached only for a value outside the enumeration, such as one cast from a stray byte.
  return "?";
}

std::size_t sample_format_size(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8:
    case SampleFormat::U8:
    case SampleFormat::DsdU8: return 1;
    case SampleFormat::I16:
    case SampleFormat::U16:
    case SampleFormat::DsdU16: return 2;
    // Packed 24-bit samples take three bytes, not a padded four.
    case SampleFormat::I24:
    case SampleFormat::U24: return 3;
    case SampleFormat::I32:
    case SampleFormat::U32:
    case SampleFormat::F32:
    case SampleFormat::DsdU32: return 4;
    case SampleFormat::I64:
    case SampleFormat::U64:
    case SampleFormat::F64: return 8;
  }
  // An unknown format has width 0, which no sizeof(T) matches, so InputData::as gives an empty
  // span.
  return 0;
}

}  // namespace trelvik::platform::audio
