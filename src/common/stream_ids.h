#pragma once

// The stream_ids of program and system streams that the tool treats apart, and the ranges of
// the numbered video and MPEG audio streams: the one place for them.

inline constexpr int kProgramStreamMapId = 0xBC;  // what each stream's stream_type is
inline constexpr int kPrivateStream1Id = 0xBD;    // DVD audio and subpictures, in substreams
inline constexpr int kPaddingStreamId = 0xBE;
inline constexpr int kPrivateStream2Id = 0xBF;  // DVD navigation; no header fields after packet_length
inline constexpr int kVideoStreamId = 0xE0;     // video stream 0, the three-name call's default
inline constexpr int kAudioStreamId = 0xC0;     // MPEG audio stream 0, the other default

// Video streams 0xe0-0xef, MPEG audio streams 0xc0-0xdf.
constexpr bool is_video_stream_id(int stream_id) { return stream_id >= 0xE0 && stream_id <= 0xEF; }
constexpr bool is_audio_stream_id(int stream_id) { return stream_id >= 0xC0 && stream_id <= 0xDF; }
