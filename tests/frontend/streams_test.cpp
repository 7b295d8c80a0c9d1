// Choosing streams, splitting them all and counting them, on streams built field by field:
// private stream 1 substreams and their headers, LPCM to WAV, damaged and cut packets, end
// codes in the middle.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "frontend/listing.h"
#include "frontend/program.h"
#include "sinks/wav.h"
#include "support/stream_builder.h"

namespace {

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

Bytes head(const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + n); }

LongOptions all_files() {
  LongOptions o;
  o.all_prefix = "t";
  return o;
}

// 16-bit stereo at 48 kHz: quantization 0, sample rate 0, channels - 1 = 1.
const Bytes kLpcm16Stereo = {0x00, 0x01, 0x80};
// 16-bit mono at 48 kHz.
const Bytes kLpcm16Mono = {0x00, 0x00, 0x80};
// 24-bit stereo at 96 kHz.
const Bytes kLpcm24Stereo96k = {0x00, 0x91, 0x80};

// A private stream 1 packet of `substream` with its substream header and `payload`.
Bytes substream_packet(int substream, const Bytes& header_rest, const Bytes& payload,
                       const PesHeader& h = {}) {
  return pes_packet(0xBD, join({{static_cast<std::uint8_t>(substream)}, header_rest, payload}), h);
}

std::string wav(const Bytes& lpcm_header, const std::string& samples) {
  const es::LpcmFormat f = {lpcm_header[1] & 0x30 ? 96000 : 48000, (lpcm_header[1] & 7) + 1,
                            (lpcm_header[1] >> 6) == 2 ? 24 : 16};
  std::string out = sinks::wav_header(f, samples.size()) + samples;
  if (samples.size() % 2 != 0) out.push_back('\0');
  return out;
}

struct AllCase {
  const char* name;
  Bytes stream;
  std::map<std::string, std::string> files;
  std::string err;
  int status;
};

TEST(AllStreams, TableOfStreams) {
  const Bytes ac3_header = {0x01, 0x00, 0x01};  // frame count, first access unit pointer
  const Bytes lpcm_common = {0x01, 0x00, 0x04};
  const Bytes video = pes_packet(0xE0, {0x00, 0x00, 0x01, 0xB3, 1, 2}, {.pts = 90000});
  const AllCase cases[] = {
      {"SubstreamHeadersRemoved",
       join({pack_header_mpeg2(0, 1000), video,
             substream_packet(0x80, ac3_header, bytes_of("AC3")),
             substream_packet(0x40, {}, bytes_of("x")),
             substream_packet(0x88, ac3_header, bytes_of("DTS")),
             substream_packet(0x90, ac3_header, bytes_of("SDDS")),
             substream_packet(0xA0, join({lpcm_common, kLpcm16Stereo}), {0x12, 0x34, 0x56, 0x78}),
             substream_packet(0x80, ac3_header, bytes_of("more")), pes_packet(0xC1, {9, 8}),
             raw_packet(0xBE, {0xFF}), raw_packet(0xBF, {1, 2})}),
       {{"t-e0.m2v", text_of({0x00, 0x00, 0x01, 0xB3, 1, 2})},
        {"t-80.ac3", "AC3more"},
        {"t-40.bin", "x"},
        {"t-88.dts", "DTS"},
        {"t-90.bin", "SDDS"},
        {"t-a0.wav", wav(kLpcm16Stereo, "\x34\x12\x78\x56")},
        {"t-c1.bin", "\x09\x08"}},
       "",
       0},
      // A 24-bit group split across two packets is carried over.
      {"LpcmGroupAcrossPackets",
       join({pack_header_mpeg2(0, 1000),
             substream_packet(0xA0, join({lpcm_common, kLpcm24Stereo96k}),
                              {0x11, 0x12, 0x21, 0x22, 0x31}),
             substream_packet(0xA0, join({lpcm_common, kLpcm24Stereo96k}),
                              {0x32, 0x41, 0x42, 0x13, 0x23, 0x33, 0x43})}),
       {{"t-a0.wav",
         wav(kLpcm24Stereo96k, "\x13\x12\x11\x23\x22\x21\x33\x32\x31\x43\x42\x41")}},
       "",
       0},
      // Too short for their substream headers: nothing written, counted as damaged.
      {"ShortSubstreamPacketsWriteNothing",
       join({pack_header_mpeg2(0, 1000), substream_packet(0x80, {0x01}, {}),
             substream_packet(0xA0, {1, 0, 4, 0}, {}), pes_packet(0xBD, {}),
             substream_packet(0x80, ac3_header, bytes_of("ok"))}),
       {{"t-80.ac3", "ok"}, {"t-a0.bin", ""}},
       "",
       0},
      {"LpcmFormatChangeLeavesThePacketOut",
       join({pack_header_mpeg2(0, 1000),
             substream_packet(0xA0, join({lpcm_common, kLpcm16Stereo}), {1, 2, 3, 4}),
             substream_packet(0xA0, join({lpcm_common, kLpcm24Stereo96k}), Bytes(12, 7)),
             substream_packet(0xA0, join({lpcm_common, kLpcm16Stereo}), {5, 6, 7, 8})}),
       {{"t-a0.wav", wav(kLpcm16Stereo, "\x02\x01\x04\x03\x06\x05\x08\x07")}},
       "Stream a0 changes its LPCM format in the packet at byte 34 (96000 Hz, 2 channels, 24 bits, not 48000 "
       "Hz, 2 channels, 16 bits): packets in another format than the first are left out\n",
       0},
      // A change of the channel count alone is a change of format too; it is told once.
      {"LpcmChannelCountChangeLeavesThePacketsOut",
       join({pack_header_mpeg2(0, 1000),
             substream_packet(0xA0, join({lpcm_common, kLpcm16Stereo}), {1, 2, 3, 4}),
             substream_packet(0xA0, join({lpcm_common, kLpcm16Mono}), {9, 9}),
             substream_packet(0xA0, join({lpcm_common, kLpcm16Mono}), {9, 9}),
             substream_packet(0xA0, join({lpcm_common, kLpcm16Stereo}), {5, 6, 7, 8})}),
       {{"t-a0.wav", wav(kLpcm16Stereo, "\x02\x01\x04\x03\x06\x05\x08\x07")}},
       "Stream a0 changes its LPCM format in the packet at byte 34 (48000 Hz, 1 channels, 16 bits, "
       "not 48000 Hz, 2 channels, 16 bits): packets in another format than the first are left "
       "out\n",
       0},
      // After an MPEG-1 pack private stream 1 is one stream, as carried.
      {"PrivateStream1AfterAnMpeg1Pack",
       join({pack_header(0, 1), packet(0xBD, {0x80, 1, 0, 1, 'A'}), packet(0xE0, {5})}),
       {{"t-bd.bin", text_of({0x80, 1, 0, 1, 'A'})}, {"t-e0.m1v", "\x05"}},
       "",
       0},
      // A substream 0xbc-0xff of private stream 1 has a name of its own, not the name of the
      // stream_id it shares a byte with, nor that of private stream 1 as carried.
      {"SubstreamsPastBbHaveNamesOfTheirOwn",
       join({pack_header_mpeg2(0, 1000), pes_packet(0xC0, {1, 2}),
             substream_packet(0xC0, {}, bytes_of("sub")), substream_packet(0xFF, {}, bytes_of("ff")),
             pes_packet(0xFF, {3})}),
       {{"t-c0.bin", "\x01\x02"}, {"t-bd-c0.bin", "sub"}, {"t-bd-ff.bin", "ff"}},
       "",
       0},
      {"PrivateStream1AsCarriedBesideItsSubstreamBd",
       join({pack_header(0, 1), packet(0xBD, {0xBD, 'x'}), pack_header_mpeg2(0, 1000),
             substream_packet(0xBD, {}, bytes_of("y")), pes_packet(0xE0, {5})}),
       {{"t-bd.bin", "\xBDx"}, {"t-bd-bd.bin", "y"}, {"t-e0.m2v", "\x05"}},
       "",
       0},
      // End codes do not stop the reading: two streams joined come out whole.
      {"EndCodesInTheMiddle",
       join({pack_header_mpeg2(0, 1000), pes_packet(0xE0, {1}), end_code(),
             pack_header_mpeg2(0, 1000), pes_packet(0xE0, {2}), end_code(), bytes_of("ab")}),
       {{"t-e0.m2v", "\x01\x02"}},
       "",
       0},
      {"CutInsidePayload",
       join({pack_header_mpeg2(0, 1000), pes_packet(0xC0, {1, 2}),
             head(pes_packet(0xE0, counting_bytes(20)), 19)}),
       {{"t-c0.bin", "\x01\x02"}, {"t-e0.m2v", text_of(counting_bytes(10))}},
       "Input ends inside a packet of stream e0: 19 of its 29 bytes are there\n",
       1},
      // A PES header longer than its packet takes nothing of the next pack and packet.
      {"PesHeaderLongerThanItsPacket",
       join({pack_header_mpeg2(0, 1000),
             pes_packet(0xE0, counting_bytes(14), {.header_data_length = 255}),
             pack_header_mpeg2(0, 1000), pes_packet(0xE0, counting_bytes(191, 0x40)),
             pes_packet(0xBD, {0x80, 1, 0, 1}, {.pts = 1, .header_data_length = 200}),
             substream_packet(0x80, ac3_header, bytes_of("ok"))}),
       {{"t-e0.m2v", text_of(counting_bytes(191, 0x40))}, {"t-80.ac3", "ok"}},
       "Packet of stream e0: its PES header runs past its end; passed over\n"
       "Packet of stream bd: its PES header runs past its end; passed over\n",
       0},
      {"CutInsidePackHeader",
       head(pack_header_mpeg2(0, 1000, 3), 15),
       {},
       "Input ends inside a pack header: 15 of its 17 bytes are there\n",
       1},
      // Garbage and zeros at the end are bytes between structures; a whole start code prefix
      // is a start code cut short.
      {"GarbageAtTheEnd",
       join({pes_packet(0xE0, {4}), bytes_of("zz"), {0x00, 0x00}}),
       {{"t-e0.m2v", "\x04"}},
       "",
       0},
      {"StartCodePrefixAtTheEnd",
       join({pes_packet(0xE0, {4}), bytes_of("zz"), {0x00, 0x00, 0x01}}),
       {{"t-e0.m2v", "\x04"}},
       "Input ends inside a start code: 3 of its 4 bytes are there\n",
       1},
      {"Empty", {}, {}, "Input file (memory) is not an MPEG program, system or transport stream (it is empty)\n", 1},
  };
  for (const AllCase& c : cases) {
    SCOPED_TRACE(c.name);
    const MemoryRun run = split_memory(c.stream, {}, all_files());
    EXPECT_EQ(run.files, c.files);
    EXPECT_EQ(run.out, "");  // --all writes no progress characters
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.status, c.status);
  }
}

// The three-name call with chosen streams: a substream, private stream 1 as carried, a WAV.
TEST(ChosenStreams, VideoAndAudioOptions) {
  const Bytes stream =
      join({pack_header_mpeg2(0, 1000), pes_packet(0xE0, {1}),
            substream_packet(0x81, {1, 0, 1}, bytes_of("second")),
            substream_packet(0x80, {1, 0, 1}, bytes_of("first")), pes_packet(0xC0, {2}),
            substream_packet(0xA0, {1, 0, 4, 0x00, 0x01, 0x80}, {0xAA, 0xBB, 0xCC, 0xDD}),
            end_code()});
  struct Case {
    const char* video;
    const char* audio;
    std::string video_out, audio_out, progress;
    std::string err = "";
  };
  const Case cases[] = {
      {"e0", "81", "\x01", "second", "VA..."},
      {"80", "c0", "first", "\x02", "..VA."},
      {"e0", "bd", "\x01", text_of(join({{0x81, 1, 0, 1}, bytes_of("second")})) +
                               text_of(join({{0x80, 1, 0, 1}, bytes_of("first")})) +
                               text_of({0xA0, 1, 0, 4, 0x00, 0x01, 0x80, 0xAA, 0xBB, 0xCC, 0xDD}),
       "VAA.A"},
      // A stream asked for that never comes: said, and the run fails.
      {"e1", "a0", "", wav(kLpcm16Stereo, "\xBB\xAA\xDD\xCC"), "....A",
       "Stream e1 is not in the input (it holds e0 video unknown, 81 audio ac3, 80 audio ac3, "
       "c0 audio unknown, a0 audio pcm_dvd): (video) is empty\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.video) + " " + c.audio);
    LongOptions o;
    o.video = parse_stream_key(c.video);
    o.audio = parse_stream_key(c.audio);
    const MemoryRun run = split_memory(stream, {}, o);
    EXPECT_EQ(run.video, c.video_out);
    EXPECT_EQ(run.audio, c.audio_out);
    EXPECT_EQ(run.out, c.progress);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.status, c.err.empty() ? 0 : 1);
  }
}

}  // namespace

namespace {

// The listing follows time stamps across the wrap at 2^33 and measures each stream's start
// from the first video stream's first time stamp, the shorter way round the wrap.
TEST(Listing, TimeStampsAcrossTheWrap) {
  const std::uint64_t wrap = std::uint64_t{1} << 33;
  const Bytes stream = join({pack_header_mpeg2(0, 1000),
                             pes_packet(0xC0, {1}, {.pts = wrap - 900}),  // 10 ms before video
                             pes_packet(0xE0, {2}, {.pts = 0}),
                             pes_packet(0xE0, {3}, {.pts = 9000}),
                             pes_packet(0xC0, {4}, {.pts = 90}),  // past the wrap
                             pes_packet(0xE0, {5}, {.pts = wrap - 90}),
                             // Back by 3e9 ticks each time, past the wrap and past it again.
                             pes_packet(0xC1, {6}, {.pts = 0}),
                             pes_packet(0xC1, {7}, {.pts = wrap - 3'000'000'000}),
                             pes_packet(0xC1, {8}, {.pts = 2 * wrap - 6'000'000'000}),
                             pes_packet(0xC1, {9}, {.pts = 2 * wrap - 9'000'000'000}),
                             end_code()});
  LongOptions o;
  o.list = LongOptions::List::kJson;
  const MemoryRun run = split_memory(stream, {}, o);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  const std::string audio = run.out.substr(run.out.find("{\"id\": \"c0\""));
  const std::string video = run.out.substr(run.out.find("{\"id\": \"e0\""));
  EXPECT_NE(audio.find("\"first_pts\": " + std::to_string(wrap - 900) +
                       ", \"last_pts\": " + std::to_string(wrap + 90) + ", \"start_ms\": -10,"),
            std::string::npos)
      << run.out;
  // Back by almost 2^33 is a step back across the wrap, not forward.
  EXPECT_NE(video.find("\"first_pts\": 0, \"last_pts\": -90, \"start_ms\": 0,"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("{\"id\": \"c1\", \"stream_id\": \"c1\", \"kind\": \"audio\", "
                         "\"codec\": null, \"packets\": 4, \"bytes\": 4, \"first_pts\": 0, "
                         "\"last_pts\": -9000000000, \"start_ms\": 0,"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\"end_codes\": [" + std::to_string(stream.size() - 4) + "]"),
            std::string::npos);
  // In seconds no time stamp has a sign: one past 2^33 is shown as followed, one below 0 (a
  // step back across the wrap from the first) as carried, modulo 2^33.
  o.list = LongOptions::List::kText;
  const MemoryRun text = split_memory(stream, {}, o);
  struct Row {
    const char* id;
    const char* pts;
  };
  const Row rows[] = {
      {"c0", "  pts 95443.707-95443.718  start -10 ms"},
      {"e0", "  pts 0.000-95443.716  start 0 ms"},
      {"c1", "  pts 0.000-90887.435  start 0 ms"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    const std::size_t at = text.out.find(std::string("\n  ") + row.id + "  ");
    ASSERT_NE(at, std::string::npos) << text.out;
    const std::string line = text.out.substr(at + 1, text.out.find('\n', at + 1) - at - 1);
    EXPECT_NE(line.find(row.pts), std::string::npos) << line;
    EXPECT_EQ(line.find("--"), std::string::npos) << line;
  }
}

TEST(Listing, JsonStringsEscapeWhatJsonRequires) {
  struct Case {
    std::string text, json;
  };
  const Case cases[] = {
      {"plain.vob", "\"plain.vob\""},
      {"a \"b\" \\c", "\"a \\\"b\\\" \\\\c\""},
      {"tab\tnl\ncr\r\x01\x7f", "\"tab\\tnl\\ncr\\u000d\\u0001\\u007f\""},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAC", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAC\""},
      // Bytes that are no UTF-8 (a Latin-1 name, a cut sequence, an overlong form, a
      // surrogate, a code point past U+10FFFF, 0xff) become the lone surrogates U+DC80-U+DCFF
      // that a reader maps back to the bytes, not characters that name another file.
      {"caf\xE9", "\"caf\\udce9\""},
      {"\xC3", "\"\\udcc3\""},
      {"\xC0\xAF", "\"\\udcc0\\udcaf\""},
      {"\xED\xA0\x80", "\"\\udced\\udca0\\udc80\""},
      {"\xF4\x90\x80\x80", "\"\\udcf4\\udc90\\udc80\\udc80\""},
      {"a\xFF.vob", "\"a\\udcff.vob\""},
      {"\xC3\xA9\xE9", "\"\xC3\xA9\\udce9\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(json_string(c.text), c.json);
  }
}

// The text listing keeps one stream to a line: control characters in a name are escaped.
TEST(Listing, TextNamesStayOnOneLine) {
  struct Case {
    std::string name, shown;
  };
  const Case cases[] = {
      {"plain.vob", "plain.vob"},
      {"a\nb", "a\\nb"},
      {"tab\there", "tab\\there"},
      {"cr\r\x01\x1f\x7f", "cr\\x0d\\x01\\x1f\\x7f"},
      {"back\\slash", "back\\\\slash"},
      {"caf\xC3\xA9 \xFF", "caf\xC3\xA9 \xFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(text_name(c.name), c.shown);
  }
  // In a listing: the input's name and the file names from a PREFIX with a newline.
  const Bytes stream = join({pack_header_mpeg2(0, 1000), pes_packet(0xE0, {1}),
                             pes_packet(0xC0, {2}), end_code()});
  LongOptions o;
  o.list = LongOptions::List::kText;
  o.all_prefix = "two\nlines";
  const MemoryRun run = split_memory(stream, {}, o);
  EXPECT_EQ(run.out,
            "(memory): MPEG-2 program stream, 38 bytes, 1 packs, 2 packets, end code at 34\n"
            "  e0  video      -                   1 packet            1 bytes  -> two\\nlines-e0.m2v\n"
            "  c0  audio      -                   1 packet            1 bytes  -> two\\nlines-c0.bin\n"
            "not a stream: 0 bytes skipped between structures, 0 packets cut short, 0 damaged "
            "packets\n");
}

}  // namespace

namespace {

// The whole listing, text and JSON, of streams that count something: end codes, bytes between
// structures and after the last one, damaged and cut structures, starts that are not whole
// milliseconds.
TEST(Listing, TableOfCounts) {
  const Bytes ac3_header = {0x01, 0x00, 0x01};
  struct Case {
    const char* name;
    Bytes stream;
    std::string text, json;
    int status;
  };
  const std::string no_stream_line =
      "not a stream: 0 bytes skipped between structures, 0 packets cut short, 0 damaged packets\n";
  const Case cases[] = {
      {"OneEndCode",
       join({pack_header_mpeg2(0, 1000), pes_packet(0xE0, {1}), end_code()}),
       "(memory): MPEG-2 program stream, 28 bytes, 1 packs, 1 packets, end code at 24\n"
       "  e0  video      -                   1 packet            1 bytes\n" +
           no_stream_line,
       "{\"schema\": 1, \"input\": \"(memory)\", \"format\": \"mpeg2-ps\", \"size\": 28, \"duration\": null, \"packs\": 1, "
       "\"packets\": 1, \"end_codes\": [24], \"scr\": {\"duration\": 0.000000, \"jumps\": []}, \"skipped_bytes\": 0, \"truncated_packets\": 0, "
       "\"damaged_packets\": 0, \"streams\": [\n"
       "  {\"id\": \"e0\", \"stream_id\": \"e0\", \"kind\": \"video\", \"codec\": null, "
       "\"packets\": 1, \"bytes\": 1, \"first_pts\": null, \"last_pts\": null, \"start_ms\": null, "
       "\"duration\": null, \"bit_rate\": null, \"jumps\": [], \"changes\": [], \"damaged\": 0}\n]}\n",
       0},
      // Two bytes between structures and two after the end code are skipped; a packet too
      // short for its substream header and one with no byte to tell its substream are
      // damaged; one that holds just its substream header is not.
      {"DamagedAndSkipped",
       join({pack_header_mpeg2(0, 1000), bytes_of("zz"), substream_packet(0x80, {0x01}, {}),
             pes_packet(0xBD, {}), substream_packet(0x80, ac3_header, {}), end_code(),
             bytes_of("ab")}),
       "(memory): MPEG-2 program stream, 55 bytes, 1 packs, 3 packets, end code at 49\n"
       "  80  audio      ac3                 2 packets           0 bytes  1 damaged\n"
       "not a stream: 4 bytes skipped between structures, 0 packets cut short, 2 damaged "
       "packets\n",
       "{\"schema\": 1, \"input\": \"(memory)\", \"format\": \"mpeg2-ps\", \"size\": 55, \"duration\": null, \"packs\": 1, "
       "\"packets\": 3, \"end_codes\": [49], \"scr\": {\"duration\": 0.000000, \"jumps\": []}, \"skipped_bytes\": 4, \"truncated_packets\": 0, "
       "\"damaged_packets\": 2, \"streams\": [\n"
       "  {\"id\": \"80\", \"stream_id\": \"bd\", \"kind\": \"audio\", \"codec\": \"ac3\", "
       "\"packets\": 2, \"bytes\": 0, \"first_pts\": null, \"last_pts\": null, \"start_ms\": null, "
       "\"duration\": null, \"bit_rate\": null, \"jumps\": [], \"changes\": [], \"damaged\": 1}\n]}\n",
       0},
      // A PES header longer than its packet: the packet is damaged, on its stream or, for
      // private stream 1, on none (its substream byte is not read).
      {"PesHeaderLongerThanItsPacket",
       join({pack_header_mpeg2(0, 1000), pes_packet(0xE0, {1}),
             pes_packet(0xE0, counting_bytes(14), {.header_data_length = 255}),
             pes_packet(0xBD, {0x80, 1, 0, 1}, {.pts = 1, .header_data_length = 200}),
             end_code()}),
       "(memory): MPEG-2 program stream, 69 bytes, 1 packs, 3 packets, end code at 65\n"
       "  e0  video      -                   2 packets           1 bytes  1 damaged\n"
       "not a stream: 0 bytes skipped between structures, 0 packets cut short, 2 damaged "
       "packets\n",
       "{\"schema\": 1, \"input\": \"(memory)\", \"format\": \"mpeg2-ps\", \"size\": 69, \"duration\": null, \"packs\": 1, "
       "\"packets\": 3, \"end_codes\": [65], \"scr\": {\"duration\": 0.000000, \"jumps\": []}, \"skipped_bytes\": 0, \"truncated_packets\": 0, "
       "\"damaged_packets\": 2, \"streams\": [\n"
       "  {\"id\": \"e0\", \"stream_id\": \"e0\", \"kind\": \"video\", \"codec\": null, "
       "\"packets\": 2, \"bytes\": 1, \"first_pts\": null, \"last_pts\": null, \"start_ms\": null, "
       "\"duration\": null, \"bit_rate\": null, \"jumps\": [], \"changes\": [], \"damaged\": 1}\n]}\n",
       0},
      {"CutPackHeader",
       join({pack_header_mpeg2(0, 1000), pes_packet(0xC0, {1, 2}),
             head(pack_header_mpeg2(0, 1000), 10)}),
       "(memory): MPEG-2 program stream, 35 bytes, 2 packs, 1 packets, no end code\n"
       "  c0  audio      -                   1 packet            2 bytes\n"
       "not a stream: 0 bytes skipped between structures, 1 packets cut short, 0 damaged "
       "packets\n",
       "{\"schema\": 1, \"input\": \"(memory)\", \"format\": \"mpeg2-ps\", \"size\": 35, \"duration\": null, \"packs\": 2, "
       "\"packets\": 1, \"end_codes\": [], \"scr\": {\"duration\": 0.000000, \"jumps\": []}, \"skipped_bytes\": 0, \"truncated_packets\": 1, "
       "\"damaged_packets\": 0, \"streams\": [\n"
       "  {\"id\": \"c0\", \"stream_id\": \"c0\", \"kind\": \"audio\", \"codec\": null, "
       "\"packets\": 1, \"bytes\": 2, \"first_pts\": null, \"last_pts\": null, \"start_ms\": null, "
       "\"duration\": null, \"bit_rate\": null, \"jumps\": [], \"changes\": [], \"damaged\": 0}\n]}\n",
       1},
      // 3045 ticks are 33.83 ms: rounded to 34, either way round.
      {"StartsRounded",
       join({pack_header_mpeg2(0, 1000), pes_packet(0xE0, {1}, {.pts = 90000}),
             pes_packet(0xC0, {2}, {.pts = 90000 + 3045}),
             pes_packet(0xC1, {3}, {.pts = 90000 - 3045}), end_code(), end_code()}),
       "(memory): MPEG-2 program stream, 67 bytes, 1 packs, 3 packets, end codes at 59, 63\n"
       "  e0  video      -                   1 packet            1 bytes  pts 1.000-1.000  "
       "start 0 ms\n"
       "  c0  audio      -                   1 packet            1 bytes  pts 1.033-1.033  "
       "start 34 ms\n"
       "  c1  audio      -                   1 packet            1 bytes  pts 0.966-0.966  "
       "start -34 ms\n" +
           no_stream_line,
       "{\"schema\": 1, \"input\": \"(memory)\", \"format\": \"mpeg2-ps\", \"size\": 67, \"duration\": null, \"packs\": 1, "
       "\"packets\": 3, \"end_codes\": [59, 63], \"scr\": {\"duration\": 0.000000, \"jumps\": []}, \"skipped_bytes\": 0, \"truncated_packets\": 0, "
       "\"damaged_packets\": 0, \"streams\": [\n"
       "  {\"id\": \"e0\", \"stream_id\": \"e0\", \"kind\": \"video\", \"codec\": null, "
       "\"packets\": 1, \"bytes\": 1, \"first_pts\": 90000, \"last_pts\": 90000, \"start_ms\": 0, "
       "\"duration\": null, \"bit_rate\": null, \"jumps\": [], \"changes\": [], \"damaged\": 0},\n"
       "  {\"id\": \"c0\", \"stream_id\": \"c0\", \"kind\": \"audio\", \"codec\": null, "
       "\"packets\": 1, \"bytes\": 1, \"first_pts\": 93045, \"last_pts\": 93045, \"start_ms\": 34, "
       "\"duration\": null, \"bit_rate\": null, \"jumps\": [], \"changes\": [], \"damaged\": 0},\n"
       "  {\"id\": \"c1\", \"stream_id\": \"c1\", \"kind\": \"audio\", \"codec\": null, "
       "\"packets\": 1, \"bytes\": 1, \"first_pts\": 86955, \"last_pts\": 86955, \"start_ms\": -34, "
       "\"duration\": null, \"bit_rate\": null, \"jumps\": [], \"changes\": [], \"damaged\": 0}\n]}\n",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LongOptions o;
    o.list = LongOptions::List::kText;
    const MemoryRun text = split_memory(c.stream, {}, o);
    EXPECT_EQ(text.out, c.text);
    EXPECT_EQ(text.status, c.status);
    o.list = LongOptions::List::kJson;
    const MemoryRun json = split_memory(c.stream, {}, o);
    EXPECT_EQ(json.out, c.json);
    EXPECT_EQ(json.status, c.status);
    EXPECT_EQ(json.err, text.err);
  }
}

}  // namespace

namespace {

// A packet cut by the end of the input counts the payload bytes that were there, in a program
// stream and in a transport stream's last packet alike.
TEST(Listing, CutPacketCountsWhatWasThere) {
  const Bytes whole = join({pack_header_mpeg2(0, 1000), pes_packet(0xE0, counting_bytes(20))});
  const Bytes cut(whole.begin(), whole.end() - 9);  // 11 of the 20 payload bytes
  LongOptions o;
  o.list = LongOptions::List::kJson;
  o.all_prefix = "t";
  const MemoryRun run = split_memory(cut, {}, o);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.files.at("t-e0.m2v"), text_of(counting_bytes(11)));
  EXPECT_NE(run.out.find("\"packets\": 1, \"bytes\": 11,"), std::string::npos) << run.out;
}

}  // namespace

namespace {

// A substream packet too short for its substream header is damaged, and its time stamp still
// counts: the stream's first PTS is that packet's.
TEST(Listing, DamagedPacketsKeepTheirTimeStamps) {
  struct Case {
    const char* name;
    Bytes first;  // the damaged packet
    std::string json;
  };
  const Bytes ac3_header = {0x01, 0x00, 0x01};
  const Case cases[] = {
      {"Ac3", substream_packet(0x80, {0x01}, {}, {.pts = 90000}),
       "{\"id\": \"80\", \"stream_id\": \"bd\", \"kind\": \"audio\", \"codec\": \"ac3\", "
       "\"packets\": 2, \"bytes\": 2, \"first_pts\": 90000, \"last_pts\": 93000, "},
      {"Lpcm", substream_packet(0xA0, {0x01, 0x00, 0x01, 0x00, 0x00}, {}, {.pts = 90000}),
       "{\"id\": \"a0\", \"stream_id\": \"bd\", \"kind\": \"audio\", \"codec\": \"pcm_dvd\", "
       "\"packets\": 2, \"bytes\": 4, \"first_pts\": 90000, \"last_pts\": 93000, "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int substream = c.first[9 + c.first[8]];
    const Bytes second =
        substream == 0x80
            ? substream_packet(0x80, ac3_header, {7, 8}, {.pts = 93000})
            : substream_packet(0xA0, {0x01, 0x00, 0x01, 0x00, 0x00, 0x01}, {1, 2, 3, 4},
                               {.pts = 93000});
    LongOptions o;
    o.list = LongOptions::List::kJson;
    const MemoryRun run =
        split_memory(join({pack_header_mpeg2(0, 1000), c.first, second, end_code()}), {}, o);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(c.json), std::string::npos) << run.out;
  }
}

}  // namespace
