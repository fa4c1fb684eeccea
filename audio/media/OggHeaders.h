// The header packets of Vorbis and Opus streams: their comments, and the three Vorbis headers
// in FFmpeg's extradata layout (2, the Xiph-laced lengths of the first two, then identification,
// comment and set-up).
//
// Pure functions; any thread.
#pragma once

#include "AuPacketRing.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// TITLE and ARTIST (the first of each, any letter case) of a Vorbis comment block, the bytes
// after a comment packet's magic ("\x03vorbis" or "OpusTags"): vendor, count, then "KEY=value"
// items, each after its little-endian 32-bit length. False when the block is cut short.
bool ReadOggComments(const std::uint8_t *Data, std::size_t Size, std::string &Artist, std::string &Title);

// The three Vorbis headers as one extradata block, and back (false for a block that is not).
std::vector<std::uint8_t> LaceVorbisHeaders(const std::vector<std::vector<std::uint8_t>> &Three);
bool UnlaceVorbisHeaders(const std::vector<std::uint8_t> &Headers, std::vector<std::vector<std::uint8_t>> &Three);

// Whether two sets of codec headers decode the same packets: Vorbis identification and set-up
// alike (the comments may differ), Opus the same OpusHead.
bool SameOggCodecSetup(TBroadcastFormat Format, const std::vector<std::uint8_t> &A, const std::vector<std::uint8_t> &B);
