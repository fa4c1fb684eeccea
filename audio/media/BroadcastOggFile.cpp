// The Ogg broadcast recording: the kept packets muxed again into pages, written and renamed.
#include "BroadcastOggFile.h"

#include "AuException.h"
#include "AuSafeFile.h"
#include "BroadcastMux.h"

namespace {

// The packets of Framed whose start lies in [Begin, End) (End < 0: to the end), written to Path.
TBroadcastSaved writeOgg(const TBroadcastStream &Stream, const std::vector<std::uint8_t> &Framed, std::int64_t Begin,
                         std::int64_t End, const TBroadcastTags &Tags, const std::string &Path)
{
    if (!IsOggFormat(Stream.Format) || Stream.Headers.empty() || Stream.SampleRate <= 0 || Stream.Channels <= 0)
        throw EAuException("The station's format cannot be saved as broadcast.");
    std::string why;
    if (!ReplaceableTarget(Path, why))
        throw EAuException(why);

    // The packets first: nothing is created for a recording without any.
    const TBroadcastFrames frames = IndexOggPackets(Stream, Framed);
    TBroadcastSaved saved;
    saved.DroppedBytes = Framed.size() - ForEachOggRecord(Framed.data(), Framed.size(),
                                                          [](std::size_t, std::uint32_t, std::uint32_t) { return true; });
    std::vector<std::size_t> kept;
    for (std::size_t k = 0; k < frames.Offsets.size(); ++k)
        if (frames.Start(k) >= Begin && (End < 0 || frames.Start(k) < End))
            kept.push_back(k);
    if (kept.empty())
        throw EAuException(frames.Offsets.empty() ? "The recording holds no audio."
                                                  : "The stretch of the recording to save holds no audio.");
    // A chain's later stream may bring another codec set-up; its packets decode only with it.
    const std::vector<std::uint8_t> headers = OggHeadersAt(Stream, Framed.data(), Framed.size(), frames.Offsets[kept.front()]);
    bool same = true;
    const std::size_t from = frames.Offsets[kept.front()];
    ForEachOggRecord(Framed.data() + from, frames.Offsets[kept.back()] - from,
                     [&](std::size_t At, std::uint32_t Size, std::uint32_t Samples) {
                         const std::uint8_t *packet = Framed.data() + from + At + OggPacketHeaderBytes;
                         if (Samples == OggHeadersRecord)
                             same = SameOggCodecSetup(Stream.Format, headers, {packet, packet + Size});
                         return same;
                     });
    if (!same)
        throw EAuException("The station changed its stream's format during this stretch, so it cannot be kept in "
                           "one file as broadcast.");

    const bool opus = Stream.Format == TBroadcastFormat::Opus;
    bmux::TPartFile part(Path);
    bmux::FormatOutput out = bmux::OpenOutput(opus ? "opus" : "ogg", part, "Ogg");
    AVStream *st = avformat_new_stream(out.get(), nullptr);
    if (!st)
        throw EAuException("Could not save the recording: out of memory");
    AVCodecParameters *par = st->codecpar;
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = opus ? AV_CODEC_ID_OPUS : AV_CODEC_ID_VORBIS;
    par->sample_rate = Stream.SampleRate;
    av_channel_layout_default(&par->ch_layout, Stream.Channels);
    par->extradata = static_cast<std::uint8_t *>(av_mallocz(headers.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!par->extradata)
        throw EAuException("Could not save the recording: out of memory");
    std::copy(headers.begin(), headers.end(), par->extradata);
    par->extradata_size = static_cast<int>(headers.size());
    // Opus counts granules at 48 kHz whatever the input rate was.
    const AVRational base{1, opus ? 48000 : Stream.SampleRate};
    st->time_base = base;
    bmux::SetTags(&out->metadata, Tags);
    if (Tags.Partial)
        av_dict_set(&out->metadata, "PARTIAL", "yes", 0);
    bmux::AddChapters(out.get(), Tags.Chapters);

    bmux::Check(avformat_write_header(out.get(), nullptr), "writing the Ogg headers");
    ff::Packet packet(av_packet_alloc());
    if (!packet)
        throw EAuException("Could not save the recording: out of memory");
    std::int64_t at = 0;
    for (const std::size_t k : kept) {
        const std::size_t offset = frames.Offsets[k] + OggPacketHeaderBytes;
        const std::uint32_t size = LoadLe32(Framed.data() + frames.Offsets[k]);
        const std::int64_t samples = frames.Start(k + 1) - frames.Start(k);
        av_packet_unref(packet.get());
        bmux::Check(av_new_packet(packet.get(), static_cast<int>(size)), "copying a packet");
        std::copy(Framed.begin() + static_cast<long>(offset), Framed.begin() + static_cast<long>(offset + size),
                  packet->data);
        packet->stream_index = 0;
        packet->pts = packet->dts = av_rescale_q(at, base, st->time_base);
        packet->duration = av_rescale_q(samples, base, st->time_base);
        at += samples;
        bmux::Check(av_write_frame(out.get(), packet.get()), "writing a page");
        ++saved.Frames;
    }
    bmux::Check(av_write_trailer(out.get()), "finishing the Ogg stream");
    bmux::Check(avio_closep(&out->pb), "closing " + part.Path());
    part.Place();
    saved.Samples = at;
    return saved;
}

} // namespace

TBroadcastFrames IndexOggPackets(const TBroadcastStream &Stream, const std::vector<std::uint8_t> &Framed)
{
    TBroadcastFrames frames;
    frames.SampleRate = Stream.Format == TBroadcastFormat::Opus ? 48000 : Stream.SampleRate;
    std::int64_t start = 0;
    ForEachOggRecord(Framed.data(), Framed.size(), [&](std::size_t At, std::uint32_t, std::uint32_t Samples) {
        if (Samples != OggHeadersRecord) {
            frames.Offsets.push_back(At);
            frames.Starts.push_back(start);
            start += Samples;
        }
        return true;
    });
    frames.Total = start;
    return frames;
}

std::vector<std::uint8_t> OggHeadersAt(const TBroadcastStream &Stream, const std::uint8_t *Framed, std::size_t Size,
                                       std::size_t Offset)
{
    const std::uint8_t *last = nullptr;
    std::size_t lastSize = 0;
    ForEachOggRecord(Framed, Size, [&](std::size_t At, std::uint32_t Bytes, std::uint32_t Samples) {
        if (At >= Offset)
            return false;
        if (Samples == OggHeadersRecord) {
            last = Framed + At + OggPacketHeaderBytes;
            lastSize = Bytes;
        }
        return true;
    });
    return last ? std::vector<std::uint8_t>(last, last + lastSize) : Stream.Headers;
}

TBroadcastSaved WriteOggBroadcastFile(const TBroadcastStream &Stream, const std::vector<std::uint8_t> &Framed,
                                      const TBroadcastTags &Tags, const std::string &Path)
{
    return writeOgg(Stream, Framed, 0, -1, Tags, Path);
}

TBroadcastSaved WriteOggBroadcastRange(const TBroadcastStream &Stream, const std::vector<std::uint8_t> &Framed,
                                       std::int64_t Begin, std::int64_t End, const TBroadcastTags &Tags,
                                       const std::string &Path)
{
    if (End < 0 || Begin >= End)
        throw EAuException("The stretch of the recording to save holds no audio.");
    return writeOgg(Stream, Framed, Begin, End, Tags, Path);
}
