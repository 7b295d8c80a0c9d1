// libFuzzer target: the elementary-stream recognisers on the fuzzer's bytes.
// Byte 0 chooses the stream id (0xbc..0xff), byte 1 the substream of a 0xbd stream (0xff:
// not split), bytes 2..4 are the LPCM header and the rest is the payload. Checks, on every
// input:
//   - recognise() gives a kind that agrees with the key, a codec and an extension from the
//     documented lists, and facts that are never negative;
//   - each parser's header lies inside the bytes, with values from its tables, and the same
//     parser run on the bytes from that header on finds it again at offset 0;
//   - the payload-only recognisers agree with the parser that names their codec;
//   - the audio frame walk (AudioFrames) of the codec byte 1 chooses finds the same frames,
//     durations, facts and changes in the bytes whole as in pieces of the sizes the bytes
//     give, and with marks between pieces no more duration since a mark than in all.
//   - the pictures counted in the bytes, whole or in two pieces, are no more than their start
//     codes;
//   - video facts are well formed (ratios reduced and whole, a known field order), and
//     video_facts tells those of the header the codec's parser finds first;
//   - subpicture units and PGS display sets over packets cut from the bytes (each packet's
//     length, PTS flag and promise from its first bytes) come out the same fed whole or a byte
//     at a time, no more whole units than packets with a PTS.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <optional>
#include <span>
#include <string>

#include "check.h"
#include "es/audio_frames.h"
#include "es/es.h"
#include "es/pictures.h"
#include "es/subtitle_units.h"

namespace {

using Span = std::span<const std::uint8_t>;

bool one_of(const char* text, std::initializer_list<const char*> allowed) {
  for (const char* a : allowed) {
    if (text == nullptr ? a == nullptr : a != nullptr && std::strcmp(text, a) == 0) return true;
  }
  return false;
}

bool same(const es::AudioHeader& a, const es::AudioHeader& b) {
  return a.format == b.format && a.frame_size == b.frame_size && a.sample_rate == b.sample_rate &&
         a.channels == b.channels && a.bit_rate == b.bit_rate && a.layer == b.layer &&
         a.bsid == b.bsid && a.mpeg_version_x10 == b.mpeg_version_x10;
}

void check_video_facts(const es::Facts& f) {
  const auto ratio = [](int num, int den) {
    return num == 0 ? den == 0 : num > 0 && den > 0 && std::gcd(num, den) == 1;
  };
  check(ratio(f.sar_num, f.sar_den) && ratio(f.dar_num, f.dar_den) &&
            (f.sar_num == 0) == (f.dar_num == 0),
        "aspect ratios reduced, both or neither");
  check(ratio(f.frame_rate_num, f.frame_rate_den) && f.frame_rate_num <= 90000LL * f.frame_rate_den,
        "frame rate reduced, within a 90 kHz clock");
  check(one_of(f.field_order.c_str(), {"", "progressive", "tt", "bb"}), "field order named");
  check(!f.level || (*f.level >= 0 && *f.level <= 255), "level from a field");
  check(f.bits_per_raw_sample == 0 || (f.bits_per_raw_sample >= 8 && f.bits_per_raw_sample <= 14),
        "bit depth from the SPS");
  check(f.width >= 0 && f.height >= 0 && (f.width == 0) == (f.height == 0), "size well formed");
}

template <class Parse>
void check_audio(Span bytes, Parse parse, std::size_t header_bytes) {
  const std::optional<es::AudioHeader> h = parse(bytes);
  if (!h) return;
  check(h->offset < bytes.size() && bytes.size() - h->offset >= header_bytes,
        "audio header inside the bytes");
  check(h->frame_size >= static_cast<int>(header_bytes), "frame holds its header");
  const bool aac = h->format == es::AudioFormat::aac || h->format == es::AudioFormat::aac_latm;
  check((h->sample_rate >= 6000 && h->sample_rate <= 192000) ||
            (h->format == es::AudioFormat::aac_latm && h->sample_rate == 0),
        "sample rate from the tables");
  // E-AC-3: an independent frame's loudspeakers and those its dependents' channel maps add.
  check(aac ? h->channels >= 0 && h->channels <= 8 && h->channels != 7
        : h->format == es::AudioFormat::eac3 ? h->channels >= 1 && h->channels <= 22
                                             : h->channels >= 1 && h->channels <= 6,
        "channels from the tables");
  check(h->channels == std::popcount(h->channel_mask), "as many channels as loudspeakers");
  check(h->samples >= 0 && h->samples <= 16384 &&
            es::channel_layout_name(h->channel_mask).empty() == (h->channel_mask == 0),
        "samples and layout from the tables");
  check(h->bit_rate >= 0, "bit rate not negative");
  const std::optional<es::AudioHeader> again = parse(bytes.subspan(h->offset));
  check(again && again->offset == 0 && same(*h, *again), "found again from its offset");
}

template <class Find>
void check_video_codec(Span bytes, Find find, es::VideoCodec codec, std::size_t header_bytes) {
  const std::optional<es::VideoCodecHeader> h = find(bytes);
  if (!h) return;
  check(h->codec == codec, "the finder's codec");
  check(h->offset < bytes.size() && bytes.size() - h->offset >= header_bytes,
        "parameter set inside the bytes");
  check(bytes[h->offset] == 0 && bytes[h->offset + 1] == 0 && bytes[h->offset + 2] == 1,
        "found at a start code");
  check(h->width >= 0 && h->height >= 0 && h->width <= 16888 && h->height <= 16888 &&
            (h->width == 0) == (h->height == 0),
        "size well formed");
  check(h->profile >= 0 && h->profile <= 255 && h->level >= 0 && h->level <= 255,
        "profile and level from a byte");
  const std::optional<es::VideoCodecHeader> again = find(bytes.subspan(h->offset));
  check(again && again->offset == 0 && again->width == h->width && again->height == h->height &&
            again->profile == h->profile && again->level == h->level,
        "parameter set found again from its offset");
  check_video_facts(h->facts);
  check(h->facts.width == h->width && h->facts.height == h->height, "facts of the header's size");
}

bool same_picture(const es::Facts& a, const es::Facts& b) {
  return a.width == b.width && a.height == b.height && a.profile == b.profile &&
         a.level == b.level && a.sar_num == b.sar_num && a.sar_den == b.sar_den;
}

void check_first_header_facts(Span bytes) {
  for (const es::Codec codec : {es::Codec::mpeg1video, es::Codec::mpeg2video, es::Codec::h264,
                                es::Codec::hevc, es::Codec::mpeg4}) {
    const std::optional<es::Facts> f = es::video_facts(codec, bytes);
    if (f) check_video_facts(*f);
    if (codec == es::Codec::mpeg2video) {
      // The first sequence header, when it has its extension, is whole.
      const std::optional<es::VideoHeader> v = es::parse_mpeg_video(bytes);
      check(!v || !v->mpeg2 ||
                (f && same_picture(v->facts, *f) && v->facts.frame_rate_num == f->frame_rate_num &&
                 v->facts.field_order == f->field_order),
            "video_facts tells the first MPEG-2 sequence header's");
    }
    if (!f) continue;
    // An SPS that checks out but is not whole can only be the last unit in the bytes: the
    // first whole one is the first one.
    if (codec == es::Codec::h264) {
      const std::optional<es::VideoCodecHeader> h = es::find_h264(bytes);
      check(h && same_picture(h->facts, *f) && h->facts.frame_rate_num == f->frame_rate_num &&
                h->facts.field_order == f->field_order,
            "video_facts tells the first SPS's");
    } else if (codec == es::Codec::hevc) {
      const std::optional<es::VideoCodecHeader> h = es::find_hevc(bytes);
      check(h && same_picture(h->facts, *f), "video_facts tells the first SPS's picture");
    }
  }
}

void check_parsers(Span bytes) {
  if (const std::optional<es::VideoHeader> v = es::parse_mpeg_video(bytes)) {
    check(v->offset < bytes.size() && bytes.size() - v->offset >= 12,
          "sequence header inside the bytes");
    check(v->width > 0 && v->height > 0 && v->width < (1 << 14) && v->height < (1 << 14),
          "size from 12 + 2 bits");
    check(v->bit_rate >= 0 && (v->frame_rate_num > 0) == (v->frame_rate_den > 0),
          "bit rate and frame rate well formed");
    const std::optional<es::VideoHeader> again = es::parse_mpeg_video(bytes.subspan(v->offset));
    check(again && again->offset == 0 && again->width == v->width && again->mpeg2 == v->mpeg2 &&
              again->bit_rate == v->bit_rate,
          "sequence header found again from its offset");
    check_video_facts(v->facts);
  }
  check_audio(bytes, es::parse_mpeg_audio, 4);
  check_audio(bytes, es::parse_ac3, 7);
  check_audio(bytes, es::parse_dts, 11);
  check_audio(bytes, es::parse_adts, 7);
  check_audio(bytes, es::parse_latm, 3);
  check_video_codec(bytes, es::find_h264, es::VideoCodec::h264, 5);
  check_video_codec(bytes, es::find_hevc, es::VideoCodec::hevc, 6);
  check_video_codec(bytes, es::find_mpeg4_visual, es::VideoCodec::mpeg4_visual, 5);
  if (const std::optional<es::VideoCodecHeader> v = es::find_video_codec(bytes)) {
    check(es::codec_name(es::codec_of(*v)) != nullptr, "a finder's codec has a name");
  }
  if (const std::optional<es::StreamInfo> a = es::recognise_audio_payload(bytes)) {
    check(a->kind == es::Kind::audio && a->codec != es::Codec::unknown, "audio payload has a codec");
  }
  if (const std::optional<es::StreamInfo> v = es::recognise_video_payload(bytes)) {
    check(v->kind == es::Kind::video && v->codec != es::Codec::unknown, "video payload has a codec");
  }
  if (const std::optional<es::LpcmFormat> f = es::parse_lpcm_header(bytes)) {
    check(f->channels >= 1 && f->channels <= 8 &&
              (f->bits_per_sample == 16 || f->bits_per_sample == 20 || f->bits_per_sample == 24),
          "LPCM format from the tables");
  }
}

constexpr es::Codec kWalked[] = {es::Codec::mp2,  es::Codec::aac, es::Codec::aac_latm,
                                 es::Codec::ac3,  es::Codec::dts, es::Codec::mp3,
                                 es::Codec::eac3, es::Codec::mp1};
constexpr std::size_t kWalkedCount = sizeof kWalked / sizeof kWalked[0];

// The walk `choice` names: one of kWalked, or DVD LPCM of the format the header gives.
std::optional<es::LpcmFormat> lpcm_walk(std::uint8_t choice, Span lpcm_header) {
  if (choice % (kWalkedCount + 1) != kWalkedCount) return std::nullopt;
  return es::parse_lpcm_header(lpcm_header);
}
es::AudioFrames walk_of(std::uint8_t choice, Span lpcm_header) {
  if (const std::optional<es::LpcmFormat> f = lpcm_walk(choice, lpcm_header)) {
    return es::AudioFrames(*f);
  }
  return es::AudioFrames(kWalked[choice % (kWalkedCount + 1) % kWalkedCount]);
}

// The pictures of every video codec: never more than the start codes in the bytes, whole or
// in two pieces at the split the bytes choose.
void check_pictures(Span bytes) {
  std::size_t prefixes = 0;
  for (std::size_t i = 0; i + 2 < bytes.size(); ++i) {
    prefixes += bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1;
  }
  const std::size_t split = bytes.empty() ? 0 : bytes[0] % (bytes.size() + 1);
  for (const es::Codec codec : {es::Codec::mpeg1video, es::Codec::mpeg2video, es::Codec::mpeg4,
                                es::Codec::h264, es::Codec::hevc}) {
    es::PictureCounter whole(codec);
    check(static_cast<std::size_t>(whole.feed(bytes)) <= prefixes, "pictures: one per start code at most");
    es::PictureCounter pieces(codec);
    const int n = pieces.feed(bytes.first(split)) + pieces.feed(bytes.subspan(split));
    check(static_cast<std::size_t>(n) <= prefixes, "pictures in pieces: one per start code at most");
  }
}

// Packets cut from the bytes: a header byte (bit 7: a PTS; bit 6: the promise is a byte short
// of what comes; bit 5: the packet is not ended), a length byte, then that many bytes.
void check_subtitle_units(Span bytes) {
  struct Run {
    std::string verdicts;
    int sets = 0;
    std::uint64_t broken = 0;
  };
  const auto run = [&](bool bytewise) {
    Run r;
    es::SpuAssembler spu;
    es::DisplaySetCounter sets;
    const auto letter = [](es::UnitEnd e) {
      return e == es::UnitEnd::kWhole ? 'W' : e == es::UnitEnd::kBroken ? 'B' : '.';
    };
    for (std::size_t at = 0; at + 2 <= bytes.size();) {
      const std::uint8_t flags = bytes[at];
      const std::size_t length = std::min<std::size_t>(bytes[at + 1], bytes.size() - at - 2);
      const Span payload = bytes.subspan(at + 2, length);
      at += 2 + length;
      const std::int64_t promised = static_cast<std::int64_t>(length) + ((flags & 0x40) ? 1 : 0);
      r.verdicts += letter(spu.begin((flags & 0x80) != 0, promised));
      sets.begin();
      if (bytewise) {
        for (const std::uint8_t& b : payload) {
          spu.feed(&b, 1);
          r.sets += sets.feed(&b, 1);
        }
      } else {
        spu.feed(payload.data(), payload.size());
        r.sets += sets.feed(payload.data(), payload.size());
      }
      if ((flags & 0x20) == 0) {
        r.verdicts += letter(spu.end());
        sets.end();
      }
    }
    r.verdicts += letter(spu.finish());
    sets.end();
    r.broken = sets.broken();
    return r;
  };
  const Run whole = run(false);
  const Run bytewise = run(true);
  check(whole.verdicts == bytewise.verdicts, "subpicture units the same whatever the pieces");
  check(whole.sets == bytewise.sets && whole.broken == bytewise.broken,
        "display sets the same whatever the pieces");
  std::size_t stamped = 0;
  for (std::size_t at = 0; at + 2 <= bytes.size(); at += 2 + bytes[at + 1]) stamped += bytes[at] >> 7;
  check(static_cast<std::size_t>(std::count(whole.verdicts.begin(), whole.verdicts.end(), 'W')) <= stamped,
        "no more whole units than packets with a PTS");
}

void check_walk(std::uint8_t choice, Span lpcm_header, Span bytes) {
  es::AudioFrames whole = walk_of(choice, lpcm_header);
  es::AudioFrames pieces = walk_of(choice, lpcm_header);
  es::AudioFrames marked = walk_of(choice, lpcm_header);
  whole.feed(bytes.data(), bytes.size());
  // Piece sizes from the bytes themselves: 1..64.
  std::uint64_t frames = 0;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t n = std::min<std::size_t>(bytes[at] % 64 + 1, bytes.size() - at);
    pieces.feed(bytes.data() + at, n);
    if (bytes[at] % 3 == 0) marked.mark();
    marked.feed(bytes.data() + at, n);
    at += n;
    check(pieces.frames() >= frames, "frames never go back");
    frames = pieces.frames();
    check(pieces.ticks_since_mark() >= 0 && pieces.frame_ticks() >= 0, "durations not negative");
  }
  const es::Facts& a = whole.facts();
  const es::Facts& b = pieces.facts();
  // (DVD LPCM's frames are the units the marks make.)
  const bool lpcm = lpcm_walk(choice, lpcm_header).has_value();
  check(whole.frames() == pieces.frames() && (lpcm || whole.frames() == marked.frames()),
        "the same frames whatever the pieces");
  check(whole.ticks_since_mark() == pieces.ticks_since_mark(),
        "the same duration whatever the pieces");
  check(whole.frame_ticks() == pieces.frame_ticks() && whole.changes() == pieces.changes() &&
            whole.changes() == marked.changes(),
        "the same frame duration and changes whatever the pieces");
  check(a.sample_rate == b.sample_rate && a.channels == b.channels &&
            a.channel_layout == b.channel_layout && a.profile == b.profile &&
            a.bit_rate == b.bit_rate,
        "the same facts whatever the pieces");
  check(marked.ticks_since_mark() <= whole.ticks_since_mark() + 1e-6,
        "no more since a mark than in all");
  check(a.sample_rate >= 0 && a.channels >= 0 && a.channels <= 64 && a.bit_rate >= 0,
        "walk's facts well formed");
  check(whole.changes() <= whole.frames(), "no more changes than frames");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const int stream_id = 0xBC + data[0] % (0x100 - 0xBC);
  const int substream = stream_id == 0xBD && data[1] != 0xFF ? data[1] : -1;
  const Span lpcm_header(data + 2, 3);
  const Span first(data + 5, size - 5);

  const es::StreamInfo info = es::recognise(stream_id, substream, first, lpcm_header);
  const es::Kind kind = info.kind;
  if (stream_id >= 0xE0 && stream_id <= 0xEF) check(kind == es::Kind::video, "video ids");
  if (stream_id >= 0xC0 && stream_id <= 0xDF) check(kind == es::Kind::audio, "audio ids");
  if (stream_id == 0xBE) check(kind == es::Kind::padding, "padding id");
  if (stream_id == 0xBF) check(kind == es::Kind::navigation, "navigation id");
  check(std::string(es::kind_name(kind)).size() > 0, "kind has a name");
  // (An MPEG audio stream id may carry ADTS AAC, as GStreamer's program stream muxer has it.)
  check(one_of(es::codec_name(info.codec),
               {nullptr, "mpeg1video", "mpeg2video", "h264", "hevc", "mpeg4", "mp1", "mp2", "mp3",
                "aac", "ac3", "eac3", "dts", "pcm_dvd", "dvd_subtitle"}),
        "codec from the list");
  check(one_of(info.extension, {"m1v", "m2v", "h264", "hevc", "m4v", "mp1", "mp2", "mp3", "aac",
                                "ac3", "eac3", "dts", "wav", "sub", "bin"}),
        "extension from the list");
  if (const std::optional<es::StreamInfo> a = es::recognise_audio_payload(first)) {
    check(one_of(es::codec_name(a->codec), {"aac", "aac_latm", "ac3", "eac3", "dts", "mp1", "mp2", "mp3"}) &&
              one_of(a->extension, {"aac", "latm", "ac3", "eac3", "dts", "mp1", "mp2", "mp3"}),
          "payload audio codec and extension from the list");
  }
  const es::Facts& f = info.facts;
  check(f.width >= 0 && f.height >= 0 && f.frame_rate_num >= 0 && f.frame_rate_den >= 0 &&
            f.bit_rate >= 0 && f.sample_rate >= 0 && f.channels >= 0 && f.bits_per_sample >= 0,
        "facts never negative");
  check(info.codec != es::Codec::unknown || (f.width == 0 && f.sample_rate == 0), "no facts without codec");

  check_parsers(Span(data, size));
  check_walk(data[1], lpcm_header, first);
  check_first_header_facts(Span(data, size));
  check_pictures(Span(data, size));
  check_subtitle_units(Span(data, size));
  return 0;
}
