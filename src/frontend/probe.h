#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

// Telling another kind of file from an MPEG multiplex by its first bytes, so that the error
// for an input that is none can say what it seems to be instead:
//
//   Input file NAME is not an MPEG program, system or transport stream (it looks like MP4)
//
// Pure code over bytes: no I/O; reads only inside the span it is given.

// The name of the format whose signature `head` (the first bytes of the input) begins with,
// as it goes after "it looks like ", or nullopt when it begins with none of them. 64 bytes are
// enough for every answer; a shorter head gives the same answer or none (or "Matroska" for a
// WebM file cut before its DocType).
//
//   MP4        an ISO box "ftyp" at offset 4 (a box size of 1 or at least 8) and its major
//              brand at 8, whatever it is, except: "QuickTime" for the brand "qt  ", "3GP" for
//              the brands "3gp?" and "3g2?"
//   QuickTime  no ftyp, but a box "moov", "mdat", "wide", "free", "skip" or "pnot" at offset 4
//   WebM       an EBML header 1a 45 df a3 whose DocType (among its first elements inside
//              `head`) is "webm"; "Matroska" for any other or a DocType not found
//   AVI, WAV   "RIFF" with "AVI " or "WAVE" at offset 8; "RIFF" for another form, except
//              "CDXA" (the MPEG files of a Video CD: a program stream in CD sectors, left to
//              the stream reader, which finds the packs between the sector headers): nullopt
//   Ogg "OggS", FLV "FLV" 01, ASF (the 16-byte header object GUID 30 26 b2 75 8e 66 cf 11
//   a6 d9 00 aa 00 62 ce 6c; WMV and WMA files), FLAC "fLaC", MP3 "ID3" with a version byte
//   below ff (an ID3v2 tag), PNG, JPEG (ff d8 ff), GIF ("GIF87a", "GIF89a"), Zip ("PK" 03 04),
//   gzip (1f 8b 08), xz (fd "7zXZ" 00), bzip2 ("BZh" and a digit 1 to 9)
//   "an MPEG video elementary stream"    00 00 01 b3: a sequence header, no pack around it
//   "an H.264 elementary stream"         00 00 00 01 or 00 00 01, then an SPS: NAL header 67
//                                        and a profile_idc H.264 defines (66, 77, 88, 100, 110,
//                                        122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135);
//                                        an access unit delimiter (NAL 09, one byte) may come
//                                        first
//   "an H.265 elementary stream"         00 00 00 01 or 00 00 01, then a VPS: NAL header 40 01
//
// A pack header (00 00 01 ba), any other start code but the three above, and a transport
// stream's sync byte 0x47 are never foreign: nothing of an MPEG multiplex begins with a
// signature above.
std::optional<std::string> foreign_format(std::span<const std::uint8_t> head);
