// Telling other containers and bare elementary streams from an MPEG multiplex
// (foreign_format): the first 64 bytes of files ffmpeg and the archivers wrote
// (tests/data/foreign, from tests/data/foreign/make.sh), heads built byte by byte for the edges
// of each signature, and the heads of the program, system and transport streams of
// tests/data, which must never be called foreign.

#include "frontend/probe.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "support/stream_builder.h"

namespace {

Bytes read_head(const std::string& path, std::size_t n = 64) {
  std::ifstream file(std::string(KAVOTRIN_SOURCE_DIR "/") + path, std::ios::binary);
  Bytes b(std::istreambuf_iterator<char>(file), {});
  if (b.size() > n) b.resize(n);
  return b;
}

std::string answer(const Bytes& head) { return foreign_format(head).value_or("(none)"); }

struct FileCase {
  const char* file;  // under tests/data
  const char* want;  // "(none)": not foreign
};

const FileCase kFiles[] = {
    {"foreign/mdat_first.mp4", "MP4"},
    {"foreign/faststart.mp4", "MP4"},
    {"foreign/quicktime.mov", "QuickTime"},  // ftyp with the brand "qt  "
    {"foreign/moov_first.mov", "QuickTime"},
    {"foreign/phone.3gp", "3GP"},
    {"foreign/matroska.mkv", "Matroska"},
    {"foreign/webm.webm", "WebM"},
    {"foreign/avi.avi", "AVI"},
    {"foreign/wav.wav", "WAV"},
    {"foreign/vorbis.ogg", "Ogg"},
    {"foreign/flv.flv", "FLV"},
    {"foreign/wmv.wmv", "ASF"},
    {"foreign/flac.flac", "FLAC"},
    {"foreign/id3.mp3", "MP3"},
    {"foreign/png.png", "PNG"},
    {"foreign/jpeg.jpg", "JPEG"},
    {"foreign/gif.gif", "GIF"},
    {"foreign/gzip.gz", "gzip"},
    {"foreign/xz.xz", "xz"},
    {"foreign/bzip2.bz2", "bzip2"},
    {"foreign/zip.zip", "Zip"},
    {"foreign/mpeg2.m2v", "an MPEG video elementary stream"},
    {"es/film.m1v", "an MPEG video elementary stream"},
    {"foreign/x264.h264", "an H.264 elementary stream"},
    {"foreign/aud.h264", "an H.264 elementary stream"},  // an access unit delimiter first
    {"foreign/x265.hevc", "an H.265 elementary stream"},
    // MPEG multiplexes: pack headers (MPEG-1 and MPEG-2), a transport stream's sync byte
    {"small.mpg", "(none)"},
    {"small2.mpg", "(none)"},
    {"small3.vob", "(none)"},
    {"small.ts", "(none)"},
    {"ts/mpeg2_mp2.ts", "(none)"},
    // Audio elementary streams have no signature looked for: left to the stream reader.
    {"es/stereo48k.mp2", "(none)"},
    {"es/surround44k.ac3", "(none)"},
};

TEST(ForeignFormat, FilesOfOtherFormats) {
  for (const FileCase& c : kFiles) {
    SCOPED_TRACE(c.file);
    const Bytes head = read_head(std::string("tests/data/") + c.file);
    ASSERT_GE(head.size(), 24u) << "fixture missing";
    EXPECT_EQ(answer(head), c.want);
  }
}

// A shorter head gives the same answer or none (a WebM head cut before its DocType: Matroska);
// each cut is a buffer of its own, so that a read past it is the sanitizer's finding.
TEST(ForeignFormat, CutHeadsGiveTheSameAnswerOrNone) {
  for (const FileCase& c : kFiles) {
    SCOPED_TRACE(c.file);
    const Bytes head = read_head(std::string("tests/data/") + c.file);
    for (std::size_t n = 0; n < head.size(); ++n) {
      const Bytes cut(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(n));
      const std::string got = answer(cut);
      const bool webm_cut = std::string(c.want) == "WebM" && got == "Matroska";
      EXPECT_TRUE(got == c.want || got == "(none)" || webm_cut) << n << ": " << got;
    }
  }
  EXPECT_EQ(answer({}), "(none)");
}

struct HeadCase {
  const char* name;
  Bytes head;
  const char* want;
};

// EBML header: 1a 45 df a3 | size (1 byte: 80 | n) | elements ID size data:
//   42 86 81 01: EBMLVersion 1 | 42 f7 81 01: EBMLReadVersion 1 | 42 82 size DocType
Bytes ebml(const Bytes& doc_type_element) {
  const Bytes before = {0x42, 0x86, 0x81, 0x01, 0x42, 0xF7, 0x81, 0x01};
  const Bytes body = join({before, doc_type_element});
  return join({{0x1A, 0x45, 0xDF, 0xA3, static_cast<std::uint8_t>(0x80 | body.size())}, body});
}
Bytes doc_type(const std::string& name) {
  return join({{0x42, 0x82, static_cast<std::uint8_t>(0x80 | name.size())}, bytes_of(name)});
}

// An ISO box header: size(32) type(32), then `rest`.
Bytes box(std::uint32_t size, const std::string& type, const Bytes& rest = {}) {
  return join({{static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16),
                static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)},
               bytes_of(type),
               rest});
}

// "RIFF" size(32, little-endian) form(32)
Bytes riff(const std::string& form) {
  return join({bytes_of("RIFF"), {0x24, 0x08, 0x00, 0x00}, bytes_of(form)});
}

// SPS NAL: 67 | profile_idc | constraint flags | level_idc | the rest
Bytes sps(int profile_idc) {
  return {0x67, static_cast<std::uint8_t>(profile_idc), 0x00, 0x1E, 0xAC, 0xD9, 0x40};
}
const Bytes kStartCode4 = {0x00, 0x00, 0x00, 0x01};
const Bytes kStartCode3 = {0x00, 0x00, 0x01};
// Access unit delimiter: 09 | primary_pic_type 7 (111) stop bit 1 0000 = f0
const Bytes kAud = {0x09, 0xF0};

std::vector<HeadCase> head_cases() {
  return {
      {"WebM", ebml(doc_type("webm")), "WebM"},
      {"MatroskaDocType", ebml(doc_type("matroska")), "Matroska"},
      {"DocTypeWithNulPadding", ebml(join({{0x42, 0x82, 0x86}, bytes_of("webm"), {0, 0}})), "WebM"},
      {"WebmPrefixIsNotWebm", ebml(doc_type("webmx")), "Matroska"},
      // DocType 42 82, size 8a (10 bytes) where 4 are there: not read, Matroska
      {"DocTypePastHead",
       join({{0x1A, 0x45, 0xDF, 0xA3, 0x8E, 0x42, 0x82, 0x8A}, bytes_of("webm")}), "Matroska"},
      // a two-byte size (40 0c) for the header and for an element (40 01)
      {"LongerSizes",
       join({{0x1A, 0x45, 0xDF, 0xA3, 0x40, 0x0C, 0x42, 0x86, 0x40, 0x01, 0x01}, doc_type("webm")}),
       "WebM"},
      {"EbmlBadSize",
       {0x1A, 0x45, 0xDF, 0xA3, 0x00, 0x42, 0x82, 0x84, 'w', 'e', 'b', 'm'},
       "Matroska"},
      {"FtypAnyBrand", box(24, "ftyp", bytes_of("M4A ")), "MP4"},
      {"FtypBrand3g2", box(24, "ftyp", bytes_of("3g2a")), "3GP"},
      {"FtypSizeTooSmall", box(7, "ftyp", bytes_of("isom")), "(none)"},
      {"FtypLargeSize", box(1, "ftyp", bytes_of("qt  ")), "QuickTime"},
      {"MdatToTheEnd", box(0, "mdat"), "QuickTime"},
      {"MoovSizeZero", box(0, "moov"), "(none)"},
      {"WideBox", box(8, "wide"), "QuickTime"},
      {"OtherBox", box(16, "uuid"), "(none)"},
      {"RiffOtherForm", riff("RMID"), "RIFF"},
      {"VideoCdIsLeftToTheReader", riff("CDXA"), "(none)"},
      {"RiffCutBeforeForm", bytes_of("RIFF\x24\x08"), "(none)"},
      {"Id3BadVersion", bytes_of("ID3\xff\x00"), "(none)"},
      {"Bzip2BadLevel", bytes_of("BZh0"), "(none)"},
      {"Flv2", bytes_of("FLV\x02"), "(none)"},
      // ASF: the first 8 bytes of the GUID alone are not enough
      {"AsfHalfGuid",
       {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00},
       "(none)"},
      {"H264ThreeByteStartCode", join({kStartCode3, sps(100)}), "an H.264 elementary stream"},
      {"H264Baseline", join({kStartCode4, sps(66)}), "an H.264 elementary stream"},
      {"H264AudThenSps", join({kStartCode4, kAud, kStartCode3, sps(77)}),
       "an H.264 elementary stream"},
      {"H264UnknownProfile", join({kStartCode4, sps(67)}), "(none)"},
      {"H264AudThenNoSps", join({kStartCode4, kAud, kStartCode4, {0x65, 0x88, 0x84, 0x00}}),
       "(none)"},
      {"H264SpsCut", join({kStartCode4, {0x67, 0x64, 0x00}}), "(none)"},
      {"H265Vps", join({kStartCode4, {0x40, 0x01, 0x0C, 0x01}}), "an H.265 elementary stream"},
      // 00 00 01 b3: a sequence header
      {"MpegVideo",
       {0x00, 0x00, 0x01, 0xB3, 0x16, 0x00, 0xF0, 0x13},
       "an MPEG video elementary stream"},
      // Start codes of a multiplex: pack header, system header, a packet, the end code
      {"PackHeader", {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01}, "(none)"},
      {"SystemHeader", {0x00, 0x00, 0x01, 0xBB, 0x00, 0x09}, "(none)"},
      {"VideoPacket", {0x00, 0x00, 0x01, 0xE0, 0x07, 0xEC, 0x81, 0x80}, "(none)"},
      {"ProgramStreamMap", {0x00, 0x00, 0x01, 0xBC, 0x00, 0x18, 0xE1, 0xFF}, "(none)"},
      {"EndCode", {0x00, 0x00, 0x01, 0xB9}, "(none)"},
      // 47 40 00 10: a transport packet on PID 0; and one after a 4-byte time code (192-byte
      // packets)
      {"TransportSync", {0x47, 0x40, 0x00, 0x10, 0x00, 0x00, 0xB0, 0x0D}, "(none)"},
      {"TimeCodedTransport", {0x00, 0x00, 0x00, 0x00, 0x47, 0x40, 0x00, 0x10}, "(none)"},
      {"Zeros", Bytes(64, 0x00), "(none)"},
  };
}

TEST(ForeignFormat, TableOfHeads) {
  for (const HeadCase& c : head_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(answer(c.head), c.want);
  }
}

}  // namespace
