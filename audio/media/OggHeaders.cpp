// Vorbis comment blocks and the laced Vorbis headers.
#include "OggHeaders.h"

#include <cctype>

bool ReadOggComments(const std::uint8_t *Data, std::size_t Size, std::string &Artist, std::string &Title)
{
    if (Size < 4 || LoadLe32(Data) > Size - 4)
        return false;
    std::size_t at = 4 + LoadLe32(Data); // past the vendor
    if (Size - at < 4)
        return false;
    std::uint32_t count = LoadLe32(Data + at);
    at += 4;
    for (; count > 0; --count) {
        if (Size - at < 4 || LoadLe32(Data + at) > Size - at - 4)
            return false;
        const std::string item(reinterpret_cast<const char *>(Data + at + 4), LoadLe32(Data + at));
        at += 4 + item.size();
        const std::size_t eq = item.find('=');
        std::string key = item.substr(0, eq == std::string::npos ? 0 : eq);
        for (char &c : key)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (key == "TITLE" && Title.empty())
            Title = item.substr(eq + 1);
        else if (key == "ARTIST" && Artist.empty())
            Artist = item.substr(eq + 1);
    }
    return true;
}

std::vector<std::uint8_t> LaceVorbisHeaders(const std::vector<std::vector<std::uint8_t>> &Three)
{
    std::vector<std::uint8_t> headers{2};
    for (std::size_t i = 0; i + 1 < Three.size(); ++i) {
        std::size_t n = Three[i].size();
        for (; n >= 255; n -= 255)
            headers.push_back(255);
        headers.push_back(static_cast<std::uint8_t>(n));
    }
    for (const auto &h : Three)
        headers.insert(headers.end(), h.begin(), h.end());
    return headers;
}

bool UnlaceVorbisHeaders(const std::vector<std::uint8_t> &H, std::vector<std::vector<std::uint8_t>> &Three)
{
    if (H.empty() || H[0] != 2)
        return false;
    std::size_t at = 1, len[2] = {0, 0};
    for (std::size_t &n : len) {
        while (at < H.size() && H[at] == 255)
            n += H[at++];
        if (at >= H.size())
            return false;
        n += H[at++];
    }
    if (len[0] + len[1] > H.size() - at)
        return false;
    const auto begin = H.begin() + static_cast<long>(at);
    Three = {{begin, begin + static_cast<long>(len[0])},
             {begin + static_cast<long>(len[0]), begin + static_cast<long>(len[0] + len[1])},
             {begin + static_cast<long>(len[0] + len[1]), H.end()}};
    return true;
}

bool SameOggCodecSetup(TBroadcastFormat Format, const std::vector<std::uint8_t> &A, const std::vector<std::uint8_t> &B)
{
    if (Format != TBroadcastFormat::Vorbis)
        return A == B;
    std::vector<std::vector<std::uint8_t>> a, b;
    return UnlaceVorbisHeaders(A, a) && UnlaceVorbisHeaders(B, b) && a[0] == b[0] && a[2] == b[2];
}
