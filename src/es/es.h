#pragma once

// Elementary-stream headers: what a stream of a program or system stream holds, told from its
// key (stream id, private stream 1 substream id) and from the first bytes of its payload.
// Pure functions over bytes: no I/O, no state, no allocation beyond the returned strings.
// Every parser reads only inside the span it is given, whatever the bytes are.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "es/lpcm.h"

namespace es {

enum class Kind { video, audio, subtitle, data, padding, navigation };

// "video", "audio", "subtitle", "data", "padding", "navigation".
const char* kind_name(Kind kind);

// What the headers say about a stream. 0 or empty means not known.
struct Facts {
  int width = 0;
  int height = 0;
  // MPEG-2 video: the display aspect ratio code as "1:1" (square samples), "4:3", "16:9" or
  // "2.21:1". MPEG-1 video codes the shape of one pel instead and leaves it empty.
  std::string aspect_ratio;
  int frame_rate_num = 0;  // frames per second as a reduced fraction: 25/1, 30000/1001
  int frame_rate_den = 0;
  std::int64_t bit_rate = 0;  // bits per second
  int sample_rate = 0;        // Hz
  int channels = 0;           // as decoders count them, a low-frequency channel included
  int bits_per_sample = 0;    // LPCM only
};

struct StreamInfo {
  Kind kind = Kind::data;
  // ffprobe's codec_name ("mpeg1video", "mpeg2video", "mp1", "mp2", "mp3", "ac3", "eac3",
  // "dts", "pcm_dvd", "dvd_subtitle"), or nullptr when not known. A static string.
  const char* codec = nullptr;
  // File name extension for the stream written out, without the dot: "m1v", "m2v", "mp1",
  // "mp2", "mp3", "ac3", "eac3", "dts", "wav", "sup", or "bin" for anything else. Static.
  const char* extension = "bin";
  Facts facts;
};

// Tells what a stream is from its key and its first payload bytes.
//
// `stream_id` is 0xbc..0xff. `substream` is the private stream 1 substream id (the first
// payload byte of a 0xbd packet after an MPEG-2 pack), or -1 when the stream is not split into
// substreams (0xbd after an MPEG-1 pack, and every other stream id).
// `first` is the beginning of the payload as it is written out (for a substream: after the
// substream header). `lpcm_header` is the three LPCM bytes of substreams 0xa0-0xa7 (see
// parse_lpcm_header), empty otherwise.
//
// By key:
//   0xe0-0xef      video. A sequence header in `first` (parse_mpeg_video): mpeg2video/m2v
//                  when a sequence extension follows it, else mpeg1video/m1v; with the facts.
//                  No sequence header: codec nullptr, "bin".
//   0xc0-0xdf      audio. The first MPEG audio frame header (parse_mpeg_audio): mp1, mp2 or
//                  mp3 by layer, with the facts. None: codec nullptr, "bin".
//   0xbd, substream:
//     0x20-0x3f    subtitle, dvd_subtitle, "sup". The bytes are not looked at.
//     0x80-0x87    audio. parse_ac3: ac3/"ac3" or eac3/"eac3" by bsid, with the facts. No
//                  frame found: still ac3/"ac3" (the substream id says so), no facts.
//     0x88-0x8f    audio, dts/"dts"; the facts when parse_dts finds a core frame.
//     0x90-0x9f    audio (SDDS), codec nullptr, "bin".
//     0xa0-0xa7    audio, pcm_dvd; the facts from `lpcm_header`, bit_rate = sample rate x
//                  channels x bits. "wav" when the header gives a format (what a WAV header
//                  needs), else "bin" and no facts.
//     others       data, codec nullptr, "bin".
//   0xbd, -1       data, codec nullptr, "bin"; except when `first` begins (at offset 0)
//                  with an AC-3 family frame that parse_ac3 accepts: then audio, ac3 or eac3,
//                  as for substreams 0x80-0x87. A private stream that is not split has no
//                  agreed content, so only a frame right at the start is taken as a sign.
//   0xbe           padding, codec nullptr, "bin".
//   0xbf           navigation (private stream 2: DVD navigation packets), nullptr, "bin".
//   0xbc, 0xf0-0xff, and any key outside 0xbc..0xff: data, codec nullptr, "bin".
StreamInfo recognise(int stream_id, int substream, std::span<const std::uint8_t> first,
                     std::span<const std::uint8_t> lpcm_header = {});

// The individual parsers. Each searches `bytes` for the first valid header, as a stream may
// start anywhere, and returns nullopt when there is none. `offset` is where the header found
// starts in `bytes`.

// MPEG-1 / MPEG-2 video: the first complete sequence header. After its start code
// 0x000001b3:
//
//   horizontal_size(12) vertical_size(12) | aspect_ratio(4) frame_rate_code(4) |
//   bit_rate(18) 1 vbv_buffer_size(10) constrained(1) load_intra(1) [intra matrix(512)]
//   load_non_intra(1) [non-intra matrix(512)]
//
// A size of 0, aspect ratio code 0 or frame rate code 0 (forbidden values) makes a header
// invalid and the search goes on. The stream is MPEG-2 when the next start code after the
// header (zero bytes may come first) is a sequence extension, 0x000001b5 then:
//
//   extension_id(4)=1 profile_and_level(8) progressive(1) chroma_format(2) |
//   horizontal_size_ext(2) vertical_size_ext(2) bit_rate_ext(12) 1 vbv_buffer_size_ext(8) |
//   low_delay(1) frame_rate_ext_n(2) frame_rate_ext_d(5)
//
// whose size and bit rate bits go on top of the header's, and which scales the frame rate by
// (n + 1) / (d + 1). When `bytes` ends before that start code can be seen whole with its six
// bytes, the stream counts as MPEG-1.
struct VideoHeader {
  std::size_t offset = 0;
  bool mpeg2 = false;
  int width = 0;
  int height = 0;
  int aspect_ratio_code = 0;  // 1..15
  int frame_rate_code = 0;    // 1..15; 1..8 are defined
  // Reduced; 0/0 for the undefined frame rate codes 9..15.
  int frame_rate_num = 0;
  int frame_rate_den = 0;
  // bit_rate (with bit_rate_ext on top) x 400 bits per second. For MPEG-2 it is an upper
  // bound. The value 0x3ffff with no extension bits means "variable" (MPEG-1) and is what
  // encoders write when they state nothing: 0.
  std::int64_t bit_rate = 0;
};
std::optional<VideoHeader> parse_mpeg_video(std::span<const std::uint8_t> bytes);

// The display aspect ratio an MPEG-2 aspect_ratio_information code names ("1:1", "4:3",
// "16:9", "2.21:1"), or "" for the reserved codes.
const char* mpeg2_aspect_ratio(int aspect_ratio_code);

enum class AudioFormat { mpeg_audio, ac3, eac3, dts };

struct AudioHeader {
  AudioFormat format = AudioFormat::mpeg_audio;
  std::size_t offset = 0;
  int frame_size = 0;         // bytes, the header included
  int sample_rate = 0;        // Hz
  int channels = 0;           // a low-frequency channel included
  std::int64_t bit_rate = 0;  // bits per second, 0 when not stated
  // MPEG audio only: version 10 (MPEG-1), 20 (MPEG-2) or 25 (MPEG-2.5, the low-rate
  // extension) and layer 1..3; 0 for the other formats.
  int mpeg_version_x10 = 0;
  int layer = 0;
  int bsid = 0;  // AC-3 family only: bit stream id, 0..10 AC-3, 11..16 E-AC-3
};

// ffprobe's codec name for a header: "mp1", "mp2", "mp3", "ac3", "eac3", "dts".
const char* codec_name(const AudioHeader& header);

// MPEG audio frame header (32 bits):
//
//   sync(11)=0x7ff version(2) layer(2) protection_absent(1) | bitrate_index(4)
//   sampling_frequency(2) padding(1) private(1) | mode(2) mode_extension(2) copyright(1)
//   original(1) emphasis(2)
//
// version 00 = MPEG-2.5, 10 = MPEG-2, 11 = MPEG-1 (01 reserved); layer 01 = III, 10 = II,
// 11 = I (00 reserved). bitrate_index 15 and sampling_frequency 3 are invalid; bitrate_index
// 0 (free format) is refused as well, since such a frame's length cannot be told from its
// header. A header counts when the frame after it either lies beyond the end of `bytes` or
// begins with a valid header of the same version, layer and sampling frequency; so a stray
// 0xfff inside audio data is passed over. channels: 1 for mode 3 (single channel), else 2.
std::optional<AudioHeader> parse_mpeg_audio(std::span<const std::uint8_t> bytes);

// AC-3 and E-AC-3 sync frame headers. Both start with sync 0x0b77 and keep the 5-bit bsid at
// the same place, which tells them apart; bsid > 16 is invalid. AC-3 (bsid <= 10):
//
//   sync(16) crc1(16) | fscod(2) frmsizecod(6) | bsid(5) bsmod(3) | acmod(3)
//   [cmixlev(2) when acmod is 3, 5 or 7] [surmixlev(2) when acmod is 4..7]
//   [dsurmod(2) when acmod is 2] lfeon(1)
//
// fscod 0, 1, 2 = 48000, 44100, 32000 Hz (3 invalid); frmsizecod 0..37 gives the bit rate
// (32..640 kbit/s) and the frame length. bsid 9 and 10 halve and quarter the sample rate
// and the bit rate. E-AC-3 (bsid 11..16):
//
//   sync(16) | strmtyp(2) substreamid(3) frmsiz(11) | fscod(2) [fscod2(2) when fscod is 3,
//   else numblkscod(2)] acmod(3) lfeon(1) | bsid(5) ...
//
// strmtyp 3 is invalid; the frame is (frmsiz + 1) x 2 bytes, at least 8; fscod 3 with fscod2 0, 1,
// 2 = 24000, 22050, 16000 Hz and six blocks (fscod2 3 invalid); numblkscod 0..3 = 1, 2, 3, 6 blocks
// of 256 samples; the bit rate is frame bits x sample rate / samples. Dependent E-AC-3 frames
// (strmtyp 1) carry extra channels of the frame before and are passed over.
// channels: acmod 0..7 = 2 (two mono programmes), 1, 2, 3, 3, 4, 4, 5, plus lfeon.
// The next-frame check is that of parse_mpeg_audio (same format and sample rate).
std::optional<AudioHeader> parse_ac3(std::span<const std::uint8_t> bytes);

// DTS core frame header, in its 16-bit big-endian form (sync 0x7ffe8001, as on DVD; the
// little-endian and 14-bit forms are not looked for):
//
//   sync(32) | frame_type(1) deficit_samples(5)=31 crc_present(1) npcm_blocks(7)
//   frame_size(14) amode(6) sample_rate(4) bit_rate(5) 0 drc(1) timestamp(1) aux(1) hdcd(1)
//   ext_audio_type(3) ext_audio(1) aspf(1) lfe(2)
//
// npcm_blocks + 1 must be a multiple of 8, frame_size + 1 (the frame's length) at least 96,
// amode 0..9 (1, 2, 2, 2, 2, 3, 3, 4, 4, 5 channels), the sample rate code one of 1, 2, 3,
// 6, 7, 8, 11, 12, 13, 14, 15 (8000 .. 192000 Hz), lfe 0..2 (1 and 2 add a channel). Bit rate
// codes 29..31 (open, variable, lossless) give 0. The next-frame check is that of
// parse_mpeg_audio (same sample rate and amode).
std::optional<AudioHeader> parse_dts(std::span<const std::uint8_t> bytes);

}  // namespace es
