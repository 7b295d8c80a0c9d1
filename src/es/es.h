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

#include "es/codec.h"
#include "es/lpcm.h"

namespace es {

// What the headers say about a stream. 0 or empty means not known. The names after the
// first block are ffprobe's keys, and their values are written as ffprobe writes them.
struct Facts {
  int width = 0;
  int height = 0;
  // MPEG-2 video: the display aspect ratio code as "1:1" (square samples), "4:3", "16:9" or
  // "2.21:1". MPEG-1 video codes the shape of one pel instead and leaves it empty.
  std::string aspect_ratio;
  int frame_rate_num = 0;  // r_frame_rate, frames per second as a reduced fraction: 25/1, 30000/1001
  int frame_rate_den = 0;
  // The header's bit rate, bits per second: MPEG video's and DTS's stated figure (for MPEG-2 an
  // upper bound), MPEG audio's and AC-3's frame bit rate. Listed as max_bit_rate.
  std::int64_t bit_rate = 0;
  int sample_rate = 0;      // Hz
  int channels = 0;         // as decoders count them, a low-frequency channel included
  int bits_per_sample = 0;  // LPCM only

  // profile: ffprobe's name of the profile ("High", "Main", "Constrained Baseline",
  // "Simple Profile", "LC", "HE-AAC", "DTS"...).
  std::string profile;
  // level: ffprobe's number (H.264 level_idc: 40 for 4.0; HEVC general_level_idc: 120 for 4;
  // MPEG-2 the level code: 8 for Main; MPEG-4 visual the level). nullopt: not known.
  std::optional<int> level;
  int sar_num = 0;  // sample_aspect_ratio, reduced (1:1, 64:45, 16:11...)
  int sar_den = 0;
  int dar_num = 0;  // display_aspect_ratio, reduced: width x SAR : height
  int dar_den = 0;
  // field_order: "progressive", "tt", "bb", "tb" or "bt"; empty when the headers read do
  // not tell (see video_facts for what each codec's headers tell).
  std::string field_order;
  // channel_layout: ffprobe's name of the layout ("mono", "stereo", "5.1(side)"...).
  std::string channel_layout;
  int bits_per_raw_sample = 0;  // bits_per_raw_sample: video bit depth, LPCM sample bits

};

// True when `b` tells another picture size, frame rate, aspect ratio, profile, sample rate,
// channel count or channel layout than `a`, counting only the facts both know: the changes a
// listing reports.
bool facts_differ(const Facts& a, const Facts& b);

struct StreamInfo {
  Kind kind = Kind::data;
  Codec codec = Codec::unknown;
  // File name extension for the stream written out, without the dot: the codec's (see
  // codec.h), or "bin" where the bytes as they go out are not the codec's bare stream (DVD
  // LPCM of no known format, raw MPEG-4 audio...). Static.
  const char* extension = "bin";
  Facts facts;

  // The codec with its table's kind and extension, no facts.
  static StreamInfo of(Codec c) {
    const CodecEntry& e = codec_entry(c);
    return StreamInfo{e.kind, c, e.extension, {}};
  }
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
//                  when a sequence extension follows it, else mpeg1video/m1v; with its facts.
//                  No sequence header: the codec find_video_codec finds, h264/"h264",
//                  hevc/"hevc" or mpeg4/"m4v", with its header's facts. Neither: codec
//                  unknown, "bin".
//   0xc0-0xdf      audio. An ADTS frame at offset 0 (parse_adts): aac/"aac". Else the first
//                  MPEG audio frame header (parse_mpeg_audio): mp1, mp2 or
//                  mp3 by layer, with the facts. None: codec unknown, "bin".
//   0xbd, substream:
//     0x20-0x3f    subtitle, dvd_subtitle, "sub". The bytes are not looked at.
//     0x80-0x87    audio. parse_ac3: ac3/"ac3" or eac3/"eac3" by bsid, with the facts. No
//                  frame found: still ac3/"ac3" (the substream id says so), no facts.
//     0x88-0x8f    audio, dts/"dts"; the facts when parse_dts finds a core frame.
//     0x90-0x9f    audio (SDDS), codec unknown, "bin".
//     0xa0-0xa7    audio, pcm_dvd; the facts from `lpcm_header`, bit_rate = sample rate x
//                  channels x bits. "wav" when the header gives a format (what a WAV header
//                  needs), else "bin" and no facts.
//     others       data, codec unknown, "bin".
//   0xbd, -1       data, codec unknown, "bin"; except when `first` begins (at offset 0)
//                  with an AC-3 family frame that parse_ac3 accepts: then audio, ac3 or eac3,
//                  as for substreams 0x80-0x87. A private stream that is not split has no
//                  agreed content, so only a frame right at the start is taken as a sign.
//   0xbe           padding, codec unknown, "bin".
//   0xbf           navigation (private stream 2: DVD navigation packets), nullptr, "bin".
//   0xbc, 0xf0-0xff, and any key outside 0xbc..0xff: data, codec unknown, "bin".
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
// bytes, the stream counts as MPEG-1. The facts (see video_facts) come from the header, the
// extensions after it and the first picture's coding extension, as far as `bytes` holds them;
// those of an MPEG-1 header but its size only once the start code after it shows that no
// sequence extension follows to change them.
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
  // The stream's facts as ffprobe shows them (see video_facts): the size, frame rate and bit
  // rate above, and the rest as the headers tell them.
  Facts facts;
};
std::optional<VideoHeader> parse_mpeg_video(std::span<const std::uint8_t> bytes);

// The display aspect ratio an MPEG-2 aspect_ratio_information code names ("1:1", "4:3",
// "16:9", "2.21:1"), or "" for the reserved codes.
const char* mpeg2_aspect_ratio(int aspect_ratio_code);

enum class AudioFormat { mpeg_audio, ac3, eac3, dts, aac, aac_latm };

struct AudioHeader {
  AudioFormat format = AudioFormat::mpeg_audio;
  std::size_t offset = 0;
  int frame_size = 0;         // bytes, the header included
  int sample_rate = 0;        // Hz; 0 when not known (AAC only)
  int channels = 0;           // a low-frequency channel included; 0 when not known (AAC only)
  std::int64_t bit_rate = 0;  // bits per second, 0 when not stated
  // MPEG audio only: version 10 (MPEG-1), 20 (MPEG-2) or 25 (MPEG-2.5, the low-rate
  // extension) and layer 1..3; 0 for the other formats.
  int mpeg_version_x10 = 0;
  int layer = 0;
  int bsid = 0;  // AC-3 family only: bit stream id, 0..10 AC-3, 11..16 E-AC-3
  // The loudspeakers, as ffmpeg's channel bits (kFrontLeft...; see channel_layout_name), as a
  // decoder lays them out: 0 when not known (AAC with a program_config_element).
  std::uint64_t channel_mask = 0;
  // ffprobe's profile name, "" where it prints none (MPEG audio, AC-3, E-AC-3): AAC "Main",
  // "LC", "SSR", "LTP", "HE-AAC" (an AudioSpecificConfig of SBR or PS), "LD", "ELD"; DTS "DTS",
  // "DTS-ES" (the XCh or XXCh extension flagged), "DTS 96/24" (X96 flagged). Static.
  const char* profile = "";
  // The samples the frame decodes to, at `sample_rate`: MPEG audio 384 (layer I), 1152 (II, and
  // III of MPEG-1) or 576 (III of MPEG-2 and 2.5); AC-3 1536; E-AC-3 256 per block; DTS
  // 32 per PCM block; ADTS 1024 per raw data block; LATM 1024 at the core rate, so 2048 at the
  // rate of SBR. 0 when not known (an LATM frame without a StreamMuxConfig).
  int samples = 0;
};

// The codec of a header: mp1, mp2, mp3, ac3, eac3, dts, aac, aac_latm.
Codec codec_of(const AudioHeader& header);

// ffmpeg's channel bits, in its order, which is the order ffprobe names them in.
inline constexpr std::uint64_t kFrontLeft = 1ull << 0;
inline constexpr std::uint64_t kFrontRight = 1ull << 1;
inline constexpr std::uint64_t kFrontCenter = 1ull << 2;
inline constexpr std::uint64_t kLowFrequency = 1ull << 3;
inline constexpr std::uint64_t kBackLeft = 1ull << 4;
inline constexpr std::uint64_t kBackRight = 1ull << 5;
inline constexpr std::uint64_t kFrontLeftOfCenter = 1ull << 6;
inline constexpr std::uint64_t kFrontRightOfCenter = 1ull << 7;
inline constexpr std::uint64_t kBackCenter = 1ull << 8;
inline constexpr std::uint64_t kSideLeft = 1ull << 9;
inline constexpr std::uint64_t kSideRight = 1ull << 10;
inline constexpr std::uint64_t kTopCenter = 1ull << 11;
inline constexpr std::uint64_t kTopFrontLeft = 1ull << 12;
inline constexpr std::uint64_t kTopFrontCenter = 1ull << 13;
inline constexpr std::uint64_t kTopFrontRight = 1ull << 14;
inline constexpr std::uint64_t kTopBackLeft = 1ull << 15;
inline constexpr std::uint64_t kTopBackCenter = 1ull << 16;
inline constexpr std::uint64_t kTopBackRight = 1ull << 17;
inline constexpr std::uint64_t kDownmixLeft = 1ull << 29;
inline constexpr std::uint64_t kDownmixRight = 1ull << 30;
inline constexpr std::uint64_t kWideLeft = 1ull << 31;
inline constexpr std::uint64_t kWideRight = 1ull << 32;
inline constexpr std::uint64_t kSurroundDirectLeft = 1ull << 33;
inline constexpr std::uint64_t kSurroundDirectRight = 1ull << 34;
inline constexpr std::uint64_t kLowFrequency2 = 1ull << 35;
inline constexpr std::uint64_t kTopSideLeft = 1ull << 36;
inline constexpr std::uint64_t kTopSideRight = 1ull << 37;
inline constexpr std::uint64_t kBottomFrontCenter = 1ull << 38;
inline constexpr std::uint64_t kBottomFrontLeft = 1ull << 39;
inline constexpr std::uint64_t kBottomFrontRight = 1ull << 40;

// ffprobe's channel_layout for a channel mask: the name of the standard layout it is ("mono",
// "stereo", "2.1", "3.0", "3.0(back)", "4.0", "quad", "quad(side)", "3.1", "5.0", "5.0(side)",
// "4.1", "5.1", "5.1(side)", "6.0", ..., "7.1", "7.1(wide)", ...), else its channels in bit
// order as "N channels (FC+LFE)"; "" for 0.
std::string channel_layout_name(std::uint64_t mask);

// What an audio header tells, as Facts: sample_rate, channels, bit_rate, channel_layout and
// profile.
Facts audio_facts(const AudioHeader& header);

// What a DVD LPCM format tells, as ffprobe gives it for pcm_dvd: sample_rate, channels,
// bits_per_sample and bits_per_raw_sample (16, 20 or 24), bit_rate (rate x channels x bits)
// and channel_layout: ffmpeg's default layout for the count (1 mono, 2 stereo, 3 2.1, 4 4.0,
// 5 5.0, 6 5.1, 7 6.1, 8 7.1).
Facts lpcm_facts(const LpcmFormat& format);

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
// 0xfff inside audio data is passed over. channels: 1 for mode 3 (single channel), mono, else
// 2, stereo (dual channel too, as ffmpeg decodes it).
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
// (strmtyp 1) carry extra channels of the frame before and are passed over, but the loudspeakers
// of those that follow the frame found in `bytes` (their chanmap's, or without one their
// acmod's) are added to its own, as ffmpeg's decoder does.
// The loudspeakers by acmod 0..7, as ffmpeg lays them out: stereo (two mono programmes), mono,
// stereo, 3.0 (L C R), 3.0(back) (L R S), 4.0, quad(side), 5.0(side), plus LFE for lfeon; the
// channels are as many.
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
// amode 0..9 (mono, stereo for 1..4, 3.0, 3.0(back), 4.0, quad(side), 5.0(side)), the
// sample rate code one of 1, 2, 3,
// 6, 7, 8, 11, 12, 13, 14, 15 (8000 .. 192000 Hz), lfe 0..2 (1 and 2 add a channel). Bit rate
// codes 29..31 (open, variable, lossless) give 0. The next-frame check is that of
// parse_mpeg_audio (same sample rate and amode).
std::optional<AudioHeader> parse_dts(std::span<const std::uint8_t> bytes);

// AAC in ADTS frames (the header without its CRC, 56 bits):
//
//   syncword(12)=0xfff ID(1) layer(2)=0 protection_absent(1) | profile_ObjectType(2)
//   sampling_frequency_index(4) private(1) channel_configuration(3) original(1) home(1) |
//   copyright_id_bit(1) copyright_id_start(1) frame_length(13) buffer_fullness(11)
//   number_of_raw_data_blocks(2)
//
// sampling_frequency_index 0..12 = 96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
// 16000, 12000, 11025, 8000, 7350 Hz (13..15 invalid); frame_length, the header included, at
// least 7 (9 with the CRC, protection_absent 0). channels: channel_configuration 1..6 = 1..6
// (mono, stereo, 3.0, 4.0, 5.0, 5.1), 7 = 8 (7.1), 0 (a program_config_element says) = 0.
// profile by profile_ObjectType: Main, LC, SSR, LTP. The rate is the core's: a header does not
// tell SBR, which ffmpeg finds in the frames (and then gives twice the rate). bit_rate 0. The
// next-frame check is that of parse_mpeg_audio (same ID, profile, sampling frequency and channel
// configuration). The layer 00 keeps ADTS apart from MPEG audio, where it is reserved.
std::optional<AudioHeader> parse_adts(std::span<const std::uint8_t> bytes);
// parse_adts(bytes) when it finds the frame at offset 0, else nothing; looks at that offset only.
std::optional<AudioHeader> parse_adts_at_start(std::span<const std::uint8_t> bytes);

// AAC in LATM, as a LOAS AudioSyncStream (ffmpeg's "latm" format, a transport stream's
// stream_type 0x11): frames of
//
//   syncword(11)=0x2b7 audioMuxLengthBytes(13) AudioMuxElement(audioMuxLengthBytes bytes)
//
// frame_size = 3 + audioMuxLengthBytes, and audioMuxLengthBytes 0 is refused. A frame whose
// AudioMuxElement carries a StreamMuxConfig (useSameStreamMux 0) is refused when that config
// is reserved (audioMuxVersionA 1) or its AudioSpecificConfig has object type 0 or a reserved
// sampling frequency index. The facts come from the first StreamMuxConfig in the chain of
// frames from the one found, when it describes one programme of one layer and lies whole inside
// its frame and `bytes`: the sample rate by samplingFrequencyIndex (for SBR and PS, object types
// 5 and 29, the extension's: the rate decoded), 0 when given explicitly; the channels by
// channelConfiguration 1..7 as for ADTS, else 0, but a mono LC core with SBR, or any with PS,
// is stereo, as ffmpeg decodes it; the profile by the object type. No such config:
// sample_rate, channels and samples 0.
// bit_rate 0. The next-frame check is that of parse_mpeg_audio, on the syncword alone.
std::optional<AudioHeader> parse_latm(std::span<const std::uint8_t> bytes);

// ---- Video other than MPEG-1/2 ----------------------------------------------------------

enum class VideoCodec { h264, hevc, mpeg4_visual };

struct VideoCodecHeader {
  VideoCodec codec = VideoCodec::h264;
  std::size_t offset = 0;  // of the 00 00 01 of the start code (a zero before it not counted)
  // H.264: profile_idc and level_idc. HEVC: general_profile_idc (0 when only the compatibility
  // flags name the profile) and general_level_idc. MPEG-4 visual: the two halves of the
  // profile_and_level_indication byte; 0 and 0 when found from a video object layer.
  int profile = 0;
  int level = 0;
  int width = 0;  // the picture shown, after cropping; 0 when not read
  int height = 0;
  // The stream's facts as ffprobe shows them (see video_facts), as far as the bytes tell them;
  // those of an SPS's VUI only when the SPS lies whole inside them.
  Facts facts;
};

// The codec of a header: h264, hevc or mpeg4.
Codec codec_of(const VideoCodecHeader& header);

// H.264: the first sequence parameter set NAL unit that checks out. After a start code
// 00 00 01 (or 00 00 00 01), the NAL header byte: forbidden_zero_bit(1)=0 nal_ref_idc(2)
// nonzero nal_unit_type(5)=7, then, with the emulation prevention bytes (the 03 of 00 00 03)
// taken out, up to the next start code:
//
//   profile_idc(8) constraint_set0..5(6) reserved_zero(2)=0 level_idc(8) sps_id ue(v)
//   [chroma_format_idc ue(v) [separate_colour_plane(1)] bit_depth_luma_minus8 ue(v)
//    bit_depth_chroma_minus8 ue(v) qpprime_bypass(1) scaling_matrix_present(1) [lists]]
//   log2_max_frame_num_minus4 ue(v) pic_order_cnt_type ue(v) [its fields]
//   max_num_ref_frames ue(v) gaps(1) pic_width_in_mbs_minus1 ue(v)
//   pic_height_in_map_units_minus1 ue(v) frame_mbs_only(1) [mb_adaptive(1)] direct_8x8(1)
//   frame_cropping(1) [left right top bottom ue(v)] vui_parameters_present(1)
//
// profile_idc one of 66, 77, 88, 100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135
// (the bracketed chroma fields for all but 66, 77, 88); level_idc one of 9..13, 20..22, 30..32,
// 40..42, 50..52, 60..62; sps_id <= 31; chroma_format_idc <= 3; bit depths minus 8 <= 6;
// log2_max_frame_num_minus4 and log2_max_pic_order_cnt_lsb_minus4 <= 12; pic_order_cnt_type
// <= 2 with at most 255 offsets in a cycle; max_num_ref_frames <= 16; the width and height in
// macroblocks (map units) at most 1024; every field up to vui_parameters_present inside the
// unit; and a picture left after cropping. Any other: not an SPS, the search goes on. Since
// 0x27, 0x47 and 0x67 are MPEG-1/2 slice start codes too, it is the whole of this that tells.
// width and height: the picture after cropping.
std::optional<VideoCodecHeader> find_h264(std::span<const std::uint8_t> bytes);

// HEVC: the first video or sequence parameter set NAL unit that checks out. After a start
// code, the NAL header: forbidden_zero_bit(1)=0 nal_unit_type(6)=32 (VPS) or 33 (SPS)
// nuh_layer_id(6)=0 nuh_temporal_id_plus1(3)=1, then without emulation prevention bytes:
//
//   VPS: vps_id(4) base_layer_internal(1) base_layer_available(1) max_layers_minus1(6)
//        max_sub_layers_minus1(3) temporal_id_nesting(1) reserved(16)=0xffff
//        profile_tier_level
//   SPS: vps_id(4) max_sub_layers_minus1(3) temporal_id_nesting(1) profile_tier_level
//        sps_id ue(v) chroma_format_idc ue(v) [separate_colour_plane(1)]
//        pic_width_in_luma_samples ue(v) pic_height_in_luma_samples ue(v)
//        conformance_window(1) [left right top bottom ue(v)]
//   profile_tier_level: profile_space(2)=0 tier(1) profile_idc(5) compatibility_flags(32)
//        source flags(4) constraint flags(43) inbld(1) level_idc(8)
//        [sub-layer presence flags and the sub-layers' profiles and levels]
//
// max_sub_layers_minus1 <= 6; the profile one of 1..11, by profile_idc or by one of the
// compatibility flags 1..11; level_idc 30 times one of the levels 1, 2, 2.1, 3, 3.1, 4, 4.1,
// 5, 5.1, 5.2, 6, 6.1, 6.2; for an SPS sps_id <= 15, chroma_format_idc <= 3, the sizes
// nonzero multiples of 8 up to 16888 and a picture left inside the conformance window; every
// field read inside the unit. width and height: the SPS's picture inside its conformance
// window; for a VPS, those of the first SPS after it that checks out (0 when none does).
std::optional<VideoCodecHeader> find_hevc(std::span<const std::uint8_t> bytes);

// MPEG-4 visual (ffmpeg's "mpeg4", an m4v stream): the first of
//   - a visual_object_sequence start code 00 00 01 b0 followed by a profile_and_level_indication
//     that names a defined profile and level, or
//   - a video_object_layer start code 00 00 01 20..2f whose header (see mpeg4_visual.cpp)
//     checks out: video_object_type_indication 1..0x12, verid 1, 2, 4 or 5, aspect_ratio_info
//     1..5 or 15 with a nonzero pel shape, chroma_format 4:2:0, every marker bit 1, a nonzero
//     vop_time_increment_resolution, and for a rectangular layer a nonzero width and height;
//     and that a VOP start code 00 00 01 b6 follows somewhere in `bytes` (0xb0 and 0xb6 are
//     reserved in MPEG-1/2 video, and H.264 and HEVC never begin a NAL unit with them).
// width and height: those of the layer (for a visual_object_sequence, the first layer after it
// that checks out), 0 when it is not rectangular or there is none.
std::optional<VideoCodecHeader> find_mpeg4_visual(std::span<const std::uint8_t> bytes);

// Of find_h264, find_hevc and find_mpeg4_visual, the header found at the lowest offset (MPEG-4
// visual when two start at the same place); nullopt when none finds one. MPEG-1/2 video is not
// looked for: parse_mpeg_video first, as recognise does.
std::optional<VideoCodecHeader> find_video_codec(std::span<const std::uint8_t> bytes);

// ---- The facts of a video stream's first header --------------------------------------------

// The facts of the first header of `codec`'s stream that lies whole inside `bytes` (what comes
// after it shows it whole: the start code after it, or an MPEG-2 header's sequence extension),
// as ffprobe -show_streams gives them for the stream; nullopt when none does, and for the codecs
// not below. The headers:
//   mpeg1video,   a sequence header, with its sequence extension for MPEG-2 (for mpeg2video, a
//   mpeg2video    header without one gives nullopt), then the sequence display extension and
//                 the first picture's coding extension when they follow in `bytes`;
//   h264          an SPS, then the PPSs, SEI and first slice after it for the field order;
//   hevc          an SPS, with the timing of the VPS it names when that VPS comes before it in
//                 `bytes`, then the first picture's SEI;
//   mpeg4         a video object layer, with the profile and level of a visual object
//                 sequence before it in `bytes`.
// A fact the bytes do not tell is left unset, never guessed:
//   width, height  the picture shown (after H.264's cropping, HEVC's conformance window).
//   frame rate     r_frame_rate. MPEG-1/2: as parse_mpeg_video. H.264: time_scale /
//                  (2 x num_units_in_tick) of the VUI, for progressive and interlaced streams
//                  alike. HEVC: time_scale / num_units_in_tick, the VPS's before the VUI's.
//                  MPEG-4: vop_time_increment_resolution / fixed_vop_time_increment when the
//                  VOP rate is fixed (else ffprobe goes by the time stamps). None above 90000
//                  a second, where ffprobe shows its clock's rate.
//   bit_rate       MPEG-1/2: as parse_mpeg_video. Other codecs: none.
//   profile, level MPEG-2: the profile_and_level_indication's profile ("Main", "High",
//                  "4:2:2"...) and level code (8 for Main). H.264: profile_idc with its
//                  constraint flags ("Constrained Baseline", "High 10 Intra"...) and
//                  level_idc. HEVC: general_profile_idc, or the first compatibility flag when
//                  it is 0 ("Main", "Main 10", "Main Still Picture", "Rext"), and
//                  general_level_idc. MPEG-4: the visual object sequence's profile ("Simple
//                  Profile", "Advanced Simple Profile"...) and level (Simple's level 8 is 0).
//                  MPEG-1: none. A profile ffmpeg has no name for is given by its number,
//                  as ffprobe shows it ("83", "6").
//   sar, dar       MPEG-1: the pel aspect code's ratio as ffmpeg rounds it (code 3: 64:45).
//                  MPEG-2: the display shape over the picture's (over the display extension's
//                  size instead when that gives exactly 4:3 or 16:9). H.264, HEVC: the VUI's
//                  aspect_ratio_idc or Extended_SAR. MPEG-4: aspect_ratio_info or par_width :
//                  par_height. dar is width x sar : height.
//   field_order    That of the first picture. MPEG-2: "progressive" for a progressive
//                  sequence or frame, else "tt" or "bb" by top_field_first. H.264: by the
//                  pic_struct of its picture timing SEI when the VUI has them, else by its
//                  picture order counts ("progressive" at once for a frame-only stream without
//                  pic_struct); nothing for a field picture. HEVC: ffmpeg reads a field
//                  picture's pic_struct as a field order, so a top field gives "progressive"
//                  and a bottom field "tt"; nothing for the rest. MPEG-1, MPEG-4: none
//                  (ffprobe says "unknown").
//   bits_per_raw_sample  H.264: the luma bit depth. Others: none.
//   aspect_ratio   MPEG-2 only, as recognise gives it.
// Called at the start of every PES packet of a video stream to notice a change of picture, it
// looks only for `codec`'s start codes and allocates nothing when it finds no header.
std::optional<Facts> video_facts(Codec codec, std::span<const std::uint8_t> bytes);

// ---- Payloads whose container does not name the codec ------------------------------------

// What the start of a PES payload `first` plainly holds, for a stream whose container does not
// tell (a transport stream's stream_type 0x06 without a telling descriptor, an unknown
// stream_type): audio, with the facts, when one of parse_adts ("aac", "aac"), parse_latm
// ("aac_latm", "latm"), parse_ac3 ("ac3"/"eac3", same), parse_dts ("dts", "dts") or
// parse_mpeg_audio ("mp1"/"mp2"/"mp3", same), tried in this order, finds its frame at offset 0
// (an audio PES packet starts with a frame) -- so the frame after it, when `bytes` holds its
// header, agrees with it. Else nullopt.
std::optional<StreamInfo> recognise_audio_payload(std::span<const std::uint8_t> first);

// The video counterpart: what recognise gives for a video stream id (0xe0) when it finds a
// codec (MPEG-1/2 video, then find_video_codec), anywhere in `first`; nullopt when it finds
// none.
std::optional<StreamInfo> recognise_video_payload(std::span<const std::uint8_t> first);

}  // namespace es
