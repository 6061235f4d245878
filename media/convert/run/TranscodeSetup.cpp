// The set-up half of a run: the records of the run's files and streams, the matching of
// output streams to input streams, the preparation of copied and encoded streams, the
// opening of encoders and decoders, metadata and the output headers. The main loop
// (MainLoop.cpp) takes over from there.
#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "media/binding/AVCodecStubs.h"
#include "media/binding/AVFormatStubs.h"
#include "media/binding/AVUtilStubs.h"
#include "media/binding/FFmpegLoader.h"
#include "media/binding/FormatText.h"
#include "media/binding/MyUtilStubs.h"
#include "media/binding/SwScaleStubs.h"

#include "media/convert/TextHelpers.h"
#include "media/convert/run/Run.h"
#include "media/probe/AVProbe.h"

namespace {

// Applies the run's thread count to a codec context just before OpenCodecs.Open, since the library
// reads the thread settings when the context is opened.
void UseCodecThreads(AVCodecContext* Context, int Count, bool Decoder)
{
    Context->thread_count = Count;
    // Frame threads delay a decoder's pictures by a frame per thread, and the run times
    // pictures by the packets that went in; slices keep them in step. Encoders hand their
    // packets out with their own times, so they take either kind.
    Context->thread_type = Decoder ? FF_THREAD_SLICE : FF_THREAD_SLICE | FF_THREAD_FRAME;
}

// Reads the type from the encoder context. MapStreams reads it before PrepareCopy overwrites
// codec_type with the decoder's.
int OutputType(const TOutputStream& Ost)
{
    return Ost.Encoder->codec_type;
}

// Reads the type from the container's stream parameters, not from the decoder context.
int InputType(const TInputStream& Ist)
{
    return Ist.Stream->codecpar->codec_type;
}

// Dumps an output file's layout (the last argument marks it as output), mostly just before an
// error is thrown, so the streams of the failing file can be seen.
void DumpOutputFile(AVFormatContext* File, int Index)
{
    av::av_dump_format(File, Index, File->url ? File->url : "", 1);
}

// A picture of the encoder's format and size with a buffer of its own.
TFramePtr AllocPicture(const AVCodecContext* Enc)
{
    TFramePtr frame = MakeFrame();
    if (!frame)
        return nullptr;
    frame->format = Enc->pix_fmt;
    frame->width = Enc->width;
    frame->height = Enc->height;
    // An unset pixel format or a non-positive size returns null before any buffer is requested, so
    // callers check only for null. Alignment 0 lets the library choose.
    if (Enc->pix_fmt == AV_PIX_FMT_NONE || Enc->width <= 0 || Enc->height <= 0 ||
        av::av_frame_get_buffer(frame.get(), 0) < 0)
        return nullptr;
    return frame;
}

} // namespace

// ---- Transcode ---------------------------------------------------------------------------

void TRun::Transcode()
{
    // The order matters. Input records must exist before mapping reads their counts, streams are
    // mapped before they are prepared, and codecs are open before WriteHeaders passes their
    // parameters to the bitstream filters and muxers.
    CreateInputStreams();
    CheckStartTimes();
    CreateOutputStreams();
    ListStreamMapping();
    // Decoders first: a text subtitle encoder opens only with the style header its
    // decoder makes when it opens.
    OpenInputCodecs();
    OpenOutputCodecs();
    InitInputTimes();
    MapMetadata();
    WriteHeaders();
    StartEncodeWorkers();
    // TimerStart is taken after all set-up work, just before the main loop.
    TimerStart = av::av_gettime();
    MainLoop();
}

// Lays out each file's streams contiguously in InputStreams, starting at the file's IstIndex. For
// example, files of 2 and 3 streams get IstIndex 0 and 2 and five records in all.
void TRun::CreateInputStreams()
{
    InputFileStates.clear();
    InputStreams.clear();
    int total = 0;
    for (int i = 0; i < InputFileCount(); ++i) {
        // A nothrow allocation with a null check turns a failed allocation into an FFmpegException
        // rather than std::bad_alloc.
        std::unique_ptr<TInputFileState> state(new (std::nothrow) TInputFileState);
        if (!state)
            throw FFmpegException("av_mallocz fail");
        state->IstIndex = total;
        // The stream count is fixed here, and every later bounds check uses this count rather than
        // nb_streams.
        state->FileStreamCount = static_cast<int>(Inputs[i].Context->nb_streams);
        state->TsOffset = Inputs[i].TsOffset;
        total += state->FileStreamCount;
        InputFileStates.push_back(std::move(state));
    }
    InputStreams.reserve(total);
    for (int i = 0; i < InputFileCount(); ++i) {
        AVFormatContext* file = Inputs[i].Context.get();
        for (int j = 0; j < InputFileStates[i]->FileStreamCount; ++j) {
            std::unique_ptr<TInputStream> ist(new (std::nothrow) TInputStream);
            if (!ist)
                throw FFmpegException("av_mallocz fail");
            ist->Stream = file->streams[j];
            ist->Decoder = Inputs[i].Decoders[j].get();
            ist->FileIndex = i;
            ist->StreamIndex = j;
            // Every stream starts discarded. MapStreams clears Discard on each stream it picks,
            // and while picking it treats a still-set Discard as "not yet taken".
            ist->Discard = 1;
            // Only video streams get a turn, worked out from their display matrix.
            if (ist->Stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
                ist->Turn = StreamPictureTurn(ist->Stream);
            // With rate emulation, each stream keeps the wall clock at set-up as its reference.
            if (Settings.RateEmulation)
                ist->WallStart = av::av_gettime();
            InputStreams.push_back(std::move(ist));
        }
    }
}

void TRun::CheckStartTimes() const
{
    // The input's end on the run's clock (after its seek and offset); unknown when any
    // input does not say how long it is.
    const int64_t end = InputsEnd();
    if (end == AV_NOPTS_VALUE)
        return;
    // Told in the input's own time, from its start: where the output was to start (the
    // input's start point included) and how long the input is.
    const int64_t seek = Inputs[0].StartTime;
    // With Join, only the first output file is checked. Otherwise every output whose start is at
    // or past the inputs' end fails the run. The message adds the seek back, so a start of 5000000
    // µs with a seek of 2000000 prints 7.000000 s.
    const int outputs = Settings.Join ? std::min(OutputFileCount(), 1) : OutputFileCount();
    for (int i = 0; i < outputs; ++i)
        if (Outputs[i].StartTime >= end)
            throw FFmpegException(Format("Output file #%d starts after the end of the input (start %f s, end %f s)",
                                         {i, static_cast<double>(Outputs[i].StartTime + seek) / 1000000.0,
                                          static_cast<double>(end + seek) / 1000000.0}));
}

// Counts the output streams over all files, checks any explicit stream maps against the inputs,
// makes one empty record per output stream, and then maps and prepares them.
void TRun::CreateOutputStreams()
{
    OutputStreams.clear();
    OutputStreamCount = 0;
    StreamsPerOutputFile = 0;
    for (int i = 0; i < OutputFileCount(); ++i) {
        AVFormatContext* file = Outputs[i].Context.get();
        if (file->nb_streams == 0) {
            DumpOutputFile(file, i);
            throw FFmpegException(Format("Output file #%d does not contain any stream", {i}));
        }
        // StreamsPerOutputFile comes from the first file only. The Join paths later use it as the
        // stream count of the first group.
        if (i == 0)
            StreamsPerOutputFile = static_cast<int>(file->nb_streams);
        OutputStreamCount += static_cast<int>(file->nb_streams);
    }

    // Maps are all or nothing. When any are given there must be one per output stream, because
    // MapStreams reads them by the flat output stream number.
    if (Settings.StreamMapCount > 0 && Settings.StreamMapCount != OutputStreamCount)
        throw FFmpegException("Number of stream maps must match number of output streams");

    // Checks a file and stream pair against the counts fixed in CreateInputStreams. Both the
    // source and the sync stream of each map must pass.
    const auto streamExists = [this](int File, int Stream) {
        return File >= 0 && File < InputFileCount() && Stream >= 0 && Stream < InputFileStates[File]->FileStreamCount;
    };
    for (int i = 0; i < Settings.StreamMapCount; ++i) {
        const TStreamMap& map = Settings.StreamMaps[i];
        if (!streamExists(map.FileIndex, map.StreamIndex))
            throw FFmpegException(Format("Could not find input stream #%d.%d", {map.FileIndex, map.StreamIndex}));
        if (!streamExists(map.SyncFileIndex, map.SyncStreamIndex))
            throw FFmpegException(
                Format("Could not find sync stream #%d.%d", {map.SyncFileIndex, map.SyncStreamIndex}));
    }

    OutputStreams.reserve(OutputStreamCount);
    for (int i = 0; i < OutputStreamCount; ++i) {
        std::unique_ptr<TOutputStream> ost(new (std::nothrow) TOutputStream);
        if (!ost)
            throw FFmpegException("av_mallocz fail");
        OutputStreams.push_back(std::move(ost));
    }
    MapStreams();
    PrepareStreams();
}

void TRun::MapStreams()
{
    // k is the flat index shared by OutputStreams and StreamMaps, and it advances with every
    // stream of every file in file order.
    int k = 0;
    for (int j = 0; j < OutputFileCount(); ++j) {
        AVFormatContext* file = Outputs[j].Context.get();
        for (int s = 0; s < static_cast<int>(file->nb_streams); ++s, ++k) {
            TOutputStream& ost = *OutputStreams[k];
            ost.FileIndex = j;
            ost.StreamIndex = s;
            ost.Stream = file->streams[s];
            ost.Encoder = EncoderOf(j, s);
            // The filter table comes from the output named as owner of file j, so in a join a
            // group uses the first group's chains.
            ost.Filters = &Outputs[Outputs[j].Owner].Filters[s];
            // Every stream the output unit creates has its encoder context; a stream that
            // came any other way cannot be fed.
            if (!ost.Encoder)
                throw FFmpegException(Format("Output stream #%d.%d has no codec context", {j, s}));
            const int type = OutputType(ost);

            int source = -1;
            if (Settings.StreamMapCount > 0) {
                const TStreamMap& map = Settings.StreamMaps[k];
                // The flat input index is the file's IstIndex plus the stream index. For example,
                // map 1.2 with IstIndex 3 gives 5.
                source = InputFileStates[map.FileIndex]->IstIndex + map.StreamIndex;
                const int inType = InputType(*InputStreams[source]);
                if (inType != type) {
                    DumpOutputFile(file, j);
                    throw FFmpegException(Format("Codec type mismatch for mapping #%d.%d (%s) -> #%d.%d (%s)",
                                                 {map.FileIndex, map.StreamIndex, MediaTypeText(inType), j, s,
                                                  MediaTypeText(type)}));
                }
            } else {
                // A candidate must still be untaken, must have the output's type, and with Join
                // must come from the input file whose index equals the output file's.
                const auto fits = [&](const TInputStream& Ist) {
                    return Ist.Discard && InputType(Ist) == type && (!Settings.Join || Ist.FileIndex == j);
                };
                // With a program id, only streams listed in a program of that id are tried, over
                // files and programs in order, and the search stops at the first fit. Indexes past
                // the fixed stream count are skipped.
                if (Settings.ProgramId != 0) {
                    for (int f = 0; f < InputFileCount() && source < 0; ++f) {
                        const AVFormatContext* in = Inputs[f].Context.get();
                        for (unsigned p = 0; p < in->nb_programs && source < 0; ++p) {
                            const AVProgram* program = in->programs[p];
                            if (program->id != Settings.ProgramId)
                                continue;
                            for (unsigned n = 0; n < program->nb_stream_indexes; ++n) {
                                const int index = static_cast<int>(program->stream_index[n]);
                                if (index >= InputFileStates[f]->FileStreamCount)
                                    continue;
                                const int candidate = InputFileStates[f]->IstIndex + index;
                                if (fits(*InputStreams[candidate])) {
                                    source = candidate;
                                    break;
                                }
                            }
                        }
                    }
                } else {
                    // Without a program id, the first untaken stream of the type over all inputs
                    // is taken.
                    for (size_t n = 0; n < InputStreams.size(); ++n)
                        if (fits(*InputStreams[n])) {
                            source = static_cast<int>(n);
                            break;
                        }
                }
                // Every stream of that type is taken already: share the last one.
                if (source < 0 && Settings.ProgramId == 0 && !Settings.Join)
                    for (size_t n = 0; n < InputStreams.size(); ++n)
                        if (InputType(*InputStreams[n]) == type)
                            source = static_cast<int>(n);
                // Without a program id or join, the fallback finds a stream whenever any input has
                // the type, so this fails only in those modes or when no input has the type.
                if (source < 0) {
                    DumpOutputFile(file, j);
                    throw FFmpegException(Format("Could not find input stream matching output stream #%d.%d (%s)",
                                                 {j, s, MediaTypeText(type)}));
                }
            }
            ost.SourceIndex = source;
            // Clearing Discard marks the stream as taken and its packets as wanted. A stream
            // shared by several outputs is cleared again, which changes nothing.
            InputStreams[source]->Discard = 0;
            // With maps, the sync stream is the map's own choice. Otherwise each output stream
            // follows the times of its source.
            if (Settings.StreamMapCount > 0) {
                const TStreamMap& map = Settings.StreamMaps[k];
                ost.SyncInput = InputStreams[InputFileStates[map.SyncFileIndex]->IstIndex + map.SyncStreamIndex].get();
            } else {
                ost.SyncInput = InputStreams[source].get();
            }
        }
    }
}

// For each output stream, copies language and disposition from its source, prepares the stream for
// copying or encoding, and sizes the shared bit buffer for the largest video picture.
void TRun::PrepareStreams()
{
    for (int i = 0; i < OutputStreamCount; ++i) {
        TOutputStream& ost = *OutputStreams[i];
        TInputStream& ist = *InputStreams[ost.SourceIndex];

        const AVDictionaryEntry* language = av::av_dict_get(ist.Stream->metadata, "language", nullptr, 0);
        // The input's language is added only when the output stream has none of its own.
        if (language && !av::av_dict_get(ost.Stream->metadata, "language", nullptr, 0))
            av::av_dict_set(&ost.Stream->metadata, "language", language->value, 0);
        ost.Stream->disposition = ist.Stream->disposition;

        // The copy choice is read from the owning output's table by stream index, so joined groups
        // follow the first group.
        if (Outputs[OutputOf(ost).Owner].StreamCopy[ost.StreamIndex])
            PrepareCopy(ost, ist);
        else
            PrepareEncoding(i, ost, ist);

        const AVCodecContext* enc = ost.Encoder;
        if (enc->codec_type == AVMEDIA_TYPE_VIDEO) {
            // Allows six bytes per pixel plus 200. For example, 1920x1080 gives 12441800. The
            // clamp's lower bound is the size kept so far, so the buffer size only grows across
            // streams.
            const int64_t needed = static_cast<int64_t>(enc->width) * enc->height * 6 + 200;
            BitBufferSize = static_cast<int>(std::clamp<int64_t>(needed, BitBufferSize, INT_MAX));
        }
    }
    // Allocated once, after every stream has had its say in the size.
    BitBuffer.reset(static_cast<uint8_t*>(av::av_malloc(BitBufferSize)));
    if (!BitBuffer)
        throw FFmpegException("av_malloc fail");
}

void TRun::PrepareCopy(TOutputStream& OutStream, TInputStream& InStream)
{
    // Fills a copied stream's encoder context from its decoder. Then, only for the output that
    // owns the muxer stream, hands the input's parameters to that stream.
    AVCodecContext* enc = OutStream.Encoder;
    const AVCodecContext* dec = InStream.Decoder;
    const AVCodecParameters* in = InStream.Stream->codecpar;

    enc->codec_id = dec->codec_id;
    enc->codec_type = dec->codec_type;
    // A tag already set on the output context is kept as it is.
    if (enc->codec_tag == 0) {
        // The input's tag goes along when the output format has no tag table, or its
        // table gives the tag to this very codec, or the table has no tag of its own for
        // the codec. (A tag the table gives to another codec would make the muxer refuse
        // the stream.)
        const AVCodecTag* const* table = Outputs[OutStream.FileIndex].Context->oformat->codec_tag;
        if (!table || av::av_codec_get_id(table, dec->codec_tag) == dec->codec_id ||
            av::av_codec_get_tag(table, dec->codec_id) == 0)
            enc->codec_tag = dec->codec_tag;
    }
    enc->bit_rate = dec->bit_rate;

    // A codec tick is the better time base when the stream's is finer than a millisecond
    // and the tick is longer than it: muxers that count frames (AVI) need the frame duration.
    const double tick = dec->time_base.num > 0 && dec->time_base.den > 0
                            ? av_q2d(dec->time_base) * dec->ticks_per_frame
                            : 0.0;
    const double streamTick = av_q2d(InStream.Stream->time_base);
    // For example, a 1/90000 stream base with a 1/25 codec tick gives 0.04 > 0.0000111 with the
    // stream base below 0.001, so the encoder takes 1/25. A 1/1000 stream is not below 0.001 and
    // keeps its own base. An invalid codec base gives a tick of 0, which never wins.
    if (tick > streamTick && streamTick < 0.001)
        enc->time_base = AVRational{dec->time_base.num * dec->ticks_per_frame, dec->time_base.den};
    else
        enc->time_base = InStream.Stream->time_base;

    switch (dec->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
        // 256 is the only volume setting accepted for copied sound.
        if (Settings.AudioVolume != 256)
            throw FFmpegException("-acodec copy and -vol are incompatible (frames are not decoded)");
        // The encoder's previous layout is released before the decoder's is copied into it.
        av::av_channel_layout_uninit(&enc->ch_layout);
        av::av_channel_layout_copy(&enc->ch_layout, &dec->ch_layout);
        enc->sample_rate = dec->sample_rate;
        enc->frame_size = dec->frame_size;
        enc->block_align = dec->block_align;
        // A block alignment of 1 for MP3, and any alignment for AC-3, becomes 0. That value also
        // reaches the muxer stream below.
        if ((enc->block_align == 1 && enc->codec_id == AV_CODEC_ID_MP3) || enc->codec_id == AV_CODEC_ID_AC3)
            enc->block_align = 0;
        break;
    case AVMEDIA_TYPE_VIDEO:
        // Each of the three picture hooks below works on decoded pictures, so any one of them
        // rules out copying video.
        if (OnCustomHook)
            throw FFmpegException("-vcodec copy and CustomHook are incompatible (frames are not decoded)");
        if (Hooks.Active)
            throw FFmpegException("-vcodec copy and -vhook are incompatible (frames are not decoded)");
        if (PreviewFlags != 0)
            throw FFmpegException("-vcodec copy and PostHooks are incompatible (frames are not decoded)");
        enc->pix_fmt = dec->pix_fmt;
        enc->width = dec->width;
        enc->height = dec->height;
        enc->has_b_frames = dec->has_b_frames;
        break;
    // Subtitles carry only their size; any other media type fails the run.
    case AVMEDIA_TYPE_SUBTITLE:
        enc->width = dec->width;
        enc->height = dec->height;
        break;
    default:
        throw FFmpegException("invalid codec_type of output stream");
    }

    // Joined groups share the muxer streams of the first group, which describe them.
    if (OutputOf(OutStream).Owner != OutStream.FileIndex)
        return;
    // The muxer takes the input's parameters whole (extra data included), with the tag
    // and block alignment chosen above.
    AVStream* st = OutStream.Stream;
    // The input's whole parameter set replaces the stream's. The tag and the audio block alignment
    // chosen above are then written over it.
    if (av::avcodec_parameters_copy(st->codecpar, in) < 0)
        throw FFmpegException("av_mallocz fail");
    st->codecpar->codec_tag = enc->codec_tag;
    if (enc->codec_type == AVMEDIA_TYPE_AUDIO)
        st->codecpar->block_align = enc->block_align;
    if (enc->codec_type == AVMEDIA_TYPE_VIDEO) {
        // Copied pictures stay as stored: the display matrix goes along to turn them, and
        // the job's aspect, worked out for the upright size, does not apply to them.
        size_t matrixSize = 0;
        if (const uint8_t* matrix =
                av::av_stream_get_side_data(InStream.Stream, AV_PKT_DATA_DISPLAYMATRIX, &matrixSize)) {
            uint8_t* copy = av::av_stream_new_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, matrixSize);
            if (!copy)
                throw FFmpegException("av_mallocz fail");
            std::memcpy(copy, matrix, matrixSize);
            // When the turn swaps width and height, the aspect the stream got for the upright size
            // is replaced by the input's stored one.
            if (InStream.Turn.SwapsSides())
                st->sample_aspect_ratio = in->sample_aspect_ratio;
        }
        // The muxers refuse a stream whose two aspect ratios disagree; the job's aspect
        // (set on the stream when it was created) wins.
        if (st->sample_aspect_ratio.num != 0)
            st->codecpar->sample_aspect_ratio = st->sample_aspect_ratio;
        else
            st->sample_aspect_ratio = st->codecpar->sample_aspect_ratio;
    }
    // The muxer stream starts from the time base chosen above; avformat_write_header may still
    // adjust it.
    st->time_base = enc->time_base;
}

void TRun::PrepareEncoding(int Index, TOutputStream& OutStream, TInputStream& InStream)
{
    // Marks the output for encoding and its source for decoding, and builds the per-type work
    // state. Audio gets a FIFO and a resample flag. Video gets crop, pad and scale settings, a
    // scaler and, with filters, a filter graph. Any two-pass stream then opens its log.
    AVCodecContext* enc = OutStream.Encoder;
    const AVCodecContext* dec = InStream.Decoder;
    switch (enc->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
        // The FIFO holds raw audio bytes, one byte per element, starting at 1024.
        OutStream.Fifo.reset(av::av_fifo_alloc2(1024, 1, 0));
        if (!OutStream.Fifo)
            throw FFmpegException("av_fifo_init fail");
        OutStream.ReformatPair = -6;
        // Resampling is asked for when the rates differ (for example 44100 in and 48000 out) or
        // when AudioSync is above 1, even at equal rates.
        OutStream.AudioResample = dec->sample_rate != enc->sample_rate || Settings.AudioSync > 1;
        // Asking the decoder for the encoder's channel count is gone: the resampler
        // maps any layout to the encoder's.
        OutStream.EncodingNeeded = 1;
        InStream.DecodingNeeded = 1;
        break;
    case AVMEDIA_TYPE_SUBTITLE:
        OutStream.EncodingNeeded = 1;
        InStream.DecodingNeeded = 1;
        break;
    case AVMEDIA_TYPE_VIDEO: {
        // The pictures arrive turned upright (see TInputStream::Turn).
        const int decWidth = InStream.Turn.SwapsSides() ? dec->height : dec->width;
        const int decHeight = InStream.Turn.SwapsSides() ? dec->width : dec->height;
        OutStream.VideoCrop = Settings.CropTop + Settings.CropBottom + Settings.CropLeft + Settings.CropRight != 0;
        OutStream.VideoPad = Settings.PadTop + Settings.PadBottom + Settings.PadLeft + Settings.PadRight != 0;
        // Scaling is skipped only when crop and pad alone give exactly the encoder's size and the
        // pixel formats match. For example, 1920x1080 cropped 8 left and 8 right is 1904 wide, so
        // a 1904x1080 encoder of the same format needs no scaler.
        OutStream.VideoResample =
            !(decWidth - Settings.CropLeft - Settings.CropRight + Settings.PadLeft + Settings.PadRight == enc->width &&
              decHeight - Settings.CropTop - Settings.CropBottom + Settings.PadTop + Settings.PadBottom == enc->height && dec->pix_fmt == enc->pix_fmt);
        if (OutStream.VideoCrop) {
            OutStream.TopBand = Settings.CropTop;
            OutStream.LeftBand = Settings.CropLeft;
        }
        if (OutStream.VideoPad) {
            OutStream.PadTop = Settings.PadTop;
            OutStream.PadBottom = Settings.PadBottom;
            OutStream.PadLeft = Settings.PadLeft;
            OutStream.PadRight = Settings.PadRight;
            // Padding without scaling still needs a target picture of the encoder's size. When
            // scaling, PictTmp is allocated below instead.
            if (!OutStream.VideoResample) {
                OutStream.PictTmp = AllocPicture(enc);
                if (!OutStream.PictTmp)
                    throw FFmpegException("avpicture_alloc fail");
            }
        }
        if (OutStream.VideoResample) {
            OutStream.PictTmp = AllocPicture(enc);
            if (!OutStream.PictTmp)
                throw FFmpegException("Cannot allocate temp picture, check pix fmt");
            // The scaler options' "sws_flags" where they have it; the settings stay as given.
            int64_t flags = Settings.SwsFlags;
            if (SwsContext* defaults = ScalerOptionDefaults())
                av::av_opt_get_int(defaults, "sws_flags", 0, &flags);
            // Scales the cropped source to the encoder's size less its padding. For example,
            // 1904x1080 into a 1280x720 encoder with 40 rows of pad top and bottom scales to
            // 1280x640.
            OutStream.Scaler.reset(av::sws_getContext(
                decWidth - Settings.CropLeft - Settings.CropRight, decHeight - Settings.CropTop - Settings.CropBottom, dec->pix_fmt,
                enc->width - Settings.PadLeft - Settings.PadRight, enc->height - Settings.PadTop - Settings.PadBottom, enc->pix_fmt,
                static_cast<int>(flags), nullptr, nullptr, nullptr));
            if (!OutStream.Scaler)
                throw FFmpegException("Cannot get resampling context");
            // The full upright height is used with filters, and the height less the top and bottom
            // crop without them.
            OutStream.ResampleHeight = Settings.UseFilters ? decHeight : decHeight - Settings.CropTop - Settings.CropBottom;
        }
        // Recorded in upright orientation, matching the turned pictures the decoder path delivers.
        OutStream.SourceWidth = decWidth;
        OutStream.SourceHeight = decHeight;
        OutStream.SourceFormat = dec->pix_fmt;
        OutStream.EncodingNeeded = 1;
        InStream.DecodingNeeded = 1;
        // Cleared so that only text set by ConfigureFilters goes into the message; with none, the
        // fixed message is used.
        LastErrorText.clear();
        if (Settings.UseFilters && ConfigureFilters(InStream, OutStream) != 0) {
            if (!LastErrorText.empty())
                LastErrorText = "Error opening filters: " + LastErrorText;
            else
                LastErrorText = "Error opening filters!";
            throw FFmpegException(LastErrorText);
        }
        break;
    }
    default:
        throw FFmpegException("invalid codec_type of output stream");
    }
    // Only a stream being encoded with a pass-1 or pass-2 flag gets a log. Its name uses the
    // stream's flat index in OutputStreams.
    if (OutStream.EncodingNeeded && (enc->flags & (AV_CODEC_FLAG_PASS1 | AV_CODEC_FLAG_PASS2)))
        OpenPassLogFile(Index);
}

void TRun::OpenPassLogFile(int Index)
{
    // Pass 1 opens the log for writing and keeps it on the stream. Pass 2 reads the whole file
    // into a NUL-terminated buffer from the library's allocator and hands it to the encoder as
    // stats_in.
    TOutputStream& ost = *OutputStreams[Index];
    AVCodecContext* enc = ost.Encoder;
    // For example, with no name set, stream 2 uses ffmpeg2pass-2.log. Longer names are cut to 1023
    // characters.
    std::string name = (Settings.PassLogFileName.empty() ? std::string("ffmpeg2pass") : Settings.PassLogFileName) + "-" +
                       std::to_string(Index) + ".log";
    if (name.size() > 1023)
        name.resize(1023);
    // PASS1 is tested first, so a context carrying both flags writes a new log rather than reading
    // one.
    if (enc->flags & AV_CODEC_FLAG_PASS1) {
        ost.LogFile.reset(mu::my_fopen(name.c_str(), "w"));
        if (!ost.LogFile)
            throw FFmpegException(Format("Cannot write log file %s for pass-1 encoding", {name}));
        return;
    }
    const TMyFilePtr f(mu::my_fopen(name.c_str(), "r"));
    if (!f)
        throw FFmpegException(Format("Cannot read log file %s for pass-2 encoding", {name}));
    mu::my_fseek(f.get(), 0, SEEK_END);
    // The size comes from seeking to the end. A negative ftell result counts as 0, which gives an
    // empty text.
    const long size = std::max(0L, mu::my_ftell(f.get()));
    mu::my_fseek(f.get(), 0, SEEK_SET);
    TLibText text(static_cast<char*>(av::av_malloc(static_cast<size_t>(size) + 1)));
    if (!text)
        throw FFmpegException("Could not allocate log buffer");
    const size_t got = mu::my_fread(text.get(), 1, static_cast<size_t>(size), f.get());
    // The terminator goes after the bytes actually read, so a short read yields a shorter string.
    text.get()[got] = '\0';
    // The encoder reads it while it is open; Run and Cleanup free it with av_freep.
    av::av_freep(&enc->stats_in);
    // release hands the buffer to the context. TOpenCodecs::Close frees stats_in when it closes
    // the encoder.
    enc->stats_in = text.release();
}

void TRun::ListStreamMapping()
{
    // Dumps each output file (only the first with Join). Unless logging is off or there is no log
    // callback, it then logs each output stream's source and any differing sync stream.
    for (int i = 0; i < OutputFileCount(); ++i) {
        if (Settings.Join && i > 0)
            break;
        DumpOutputFile(Outputs[i].Context.get(), i);
    }
    if (Settings.Verbose < 0 || !OnLog)
        return;
    LogLine(1, "Stream mapping:");
    for (const auto& ostPtr : OutputStreams) {
        const TOutputStream& ost = *ostPtr;
        const TInputStream& ist = *InputStreams[ost.SourceIndex];
        const std::string type = MediaTypeText(OutputType(ost));
        LogLine(1, Format("  Stream #%d.%d -> #%d.%d (%s)",
                      {ist.FileIndex, ist.StreamIndex, Settings.Join ? 0 : ost.FileIndex, ost.StreamIndex, type}));
        // The sync note appears only when the sync stream differs from the source, which only a
        // stream map can cause.
        if (ost.SyncInput != &ist)
            LogLine(1, Format(" [sync #%d.%d (%s)]", {ost.SyncInput->FileIndex, ost.SyncInput->StreamIndex, type}));
    }
}

void TRun::OpenOutputCodecs()
{
    // Joined groups share the encoders of the first group.
    const int count = Settings.Join ? std::min(StreamsPerOutputFile, OutputStreamCount) : OutputStreamCount;
    for (int i = 0; i < count; ++i) {
        TOutputStream& ost = *OutputStreams[i];
        if (!ost.EncodingNeeded)
            continue;
        // The codec is looked up in order: the one the context was made for, then a codec named
        // for this output index, then the default encoder for the codec id.
        AVCodecContext* enc = ost.Encoder;
        const std::string type = MediaTypeText(enc->codec_type);
        // A context made for its encoder opens with that encoder only.
        const AVCodec* codec = enc->codec                             ? enc->codec
                               : i < MaxCodecs && OutputCodecs[i] ? OutputCodecs[i]
                                                                   : av::avcodec_find_encoder(enc->codec_id);
        if (!codec)
            throw FFmpegException(
                Format("Unsupported codec for output stream #%d.%d (%s)", {ost.FileIndex, ost.StreamIndex, type}));
        if (enc->codec_type == AVMEDIA_TYPE_SUBTITLE) {
            // Text subtitle encoders write the style header the decoder read.
            const AVCodecContext* dec = InputStreams[ost.SourceIndex]->Decoder;
            // The decoder's header is copied only when the encoder has none. The extra zeroed byte
            // keeps it NUL-terminated. If allocation fails, the encoder opens without a header and
            // nothing is thrown.
            if (!enc->subtitle_header && dec->subtitle_header && dec->subtitle_header_size > 0) {
                enc->subtitle_header = static_cast<uint8_t*>(av::av_mallocz(dec->subtitle_header_size + 1));
                if (enc->subtitle_header) {
                    std::memcpy(enc->subtitle_header, dec->subtitle_header, dec->subtitle_header_size);
                    enc->subtitle_header_size = dec->subtitle_header_size;
                }
            }
            // A subtitle encoder without a valid time base gets the microsecond base.
            if (enc->time_base.num <= 0 || enc->time_base.den <= 0)
                enc->time_base = AV_TIME_BASE_Q;
        }
        UseCodecThreads(enc, Settings.CodecThreads(), false);
        // On success Open records the context, so a throw later in set-up still closes it when the
        // run's OpenCodecs is destroyed.
        if (OpenCodecs.Open(enc, codec) < 0)
            throw FFmpegException(Format("Error while opening codec for output stream #%d.%d (%s) - maybe "
                                         "incorrect parameters such as bit_rate, rate, width or height",
                                         {ost.FileIndex, ost.StreamIndex, type}));
        // Today's muxers learn the encoder's parameters (its header included) only
        // through the stream, so they are handed over once the encoder is open.
        if (av::avcodec_parameters_from_context(ost.Stream->codecpar, enc) < 0)
            throw FFmpegException("av_mallocz fail");
        // The stream's time base follows the opened encoder's, which the encoder may have changed
        // while opening.
        ost.Stream->time_base = enc->time_base;
        ExtraSize += enc->extradata_size;
    }
}

void TRun::OpenInputCodecs()
{
    // Opens a decoder for each input stream that PrepareEncoding marked, with slice threads only.
    for (size_t i = 0; i < InputStreams.size(); ++i) {
        TInputStream& ist = *InputStreams[i];
        if (!ist.DecodingNeeded)
            continue;
        AVCodecContext* dec = ist.Decoder;
        // Named decoders are listed per typed stream and may not line up with streams
        // of other kinds; one of another kind is not taken.
        const AVCodec* named = i < static_cast<size_t>(std::min(InputCodecCount, MaxCodecs)) ? InputCodecs[i] : nullptr;
        const AVCodec* codec = named && named->type == dec->codec_type ? named : av::avcodec_find_decoder(dec->codec_id);
        const std::string type = MediaTypeText(dec->codec_type);
        if (!codec)
            throw FFmpegException(Format("Unsupported codec (id=%d) for input stream #%d.%d (%s)",
                                         {static_cast<int>(dec->codec_id), ist.FileIndex, ist.StreamIndex, type}));
        UseCodecThreads(dec, Settings.CodecThreads(), true);
        if (OpenCodecs.Open(dec, codec) < 0)
            throw FFmpegException(
                Format("Error while opening codec for input stream #%d.%d (%s)", {ist.FileIndex, ist.StreamIndex, type}));
    }
}

void TRun::InitInputTimes()
{
    // Every stream's clock is reset: Pts to 0, NextPts to unknown, and IsStart set because nothing
    // of the stream has gone out yet.
    for (auto& ist : InputStreams) {
        ist->Pts = 0;
        ist->NextPts = AV_NOPTS_VALUE;
        ist->IsStart = 1;
    }
}

void TRun::MapMetadata()
{
    // For each metadata map, both file indexes are checked. Then every global tag of the input is
    // copied to the output, replacing any output tag with the same key.
    for (int i = 0; i < Settings.MetaDataMapCount; ++i) {
        const TMetaDataMap& map = Settings.MetaDataMaps[i];
        if (map.OutFile < 0 || map.OutFile >= OutputFileCount())
            throw FFmpegException(Format("Invalid output file index %d map_meta_data(%d,%d)",
                                         {map.OutFile, map.OutFile, map.InFile}));
        if (map.InFile < 0 || map.InFile >= InputFileCount())
            throw FFmpegException(
                Format("Invalid input file index %d map_meta_data(%d,%d)", {map.InFile, map.OutFile, map.InFile}));
        // Muxers map the tag names themselves; the entries are copied as they are.
        const AVDictionaryEntry* tag = nullptr;
        // The prefix lookup, with the previous entry as its cursor, walks every entry of the
        // input's dictionary in turn.
        while ((tag = av::av_dict_get(Inputs[map.InFile].Context->metadata, "", tag, AV_DICT_IGNORE_SUFFIX)))
            av::av_dict_set(&Outputs[map.OutFile].Context->metadata, tag->key, tag->value, 0);
    }
}

void TRun::WriteHeaders()
{
    // Bitstream filters learn their stream's parameters now, and the muxer what they
    // turn them into.
    const int owners = Settings.Join ? std::min(StreamsPerOutputFile, OutputStreamCount) : OutputStreamCount;
    // With Join, only the first group's streams set up their filter chains, as the other groups
    // share them.
    for (int i = 0; i < owners; ++i) {
        TOutputStream& ost = *OutputStreams[i];
        const TBsfChain& chain = *ost.Filters;
        const AVCodecParameters* par = ost.Stream->codecpar;
        AVRational timeBase = ost.Stream->time_base;
        // Each filter takes the previous filter's output parameters and time base, so the chain
        // must be set up in order. The last filter's output then replaces the stream's parameters.
        for (const TBsfPtr& filter : chain) {
            if (av::avcodec_parameters_copy(filter->par_in, par) < 0)
                throw FFmpegException("av_mallocz fail");
            filter->time_base_in = timeBase;
            if (const int r = av::av_bsf_init(filter.get()); r < 0)
                throw FFmpegException(FileOpenErrorText(
                    Format("%s failed for stream %d, codec %s",
                           {filter->filter->name, ost.StreamIndex, av::avcodec_get_name(par->codec_id)}),
                    r));
            par = filter->par_out;
            timeBase = filter->time_base_out;
        }
        // An empty chain leaves the parameters that came from the encoder or the copy untouched.
        if (!chain.empty() && av::avcodec_parameters_copy(ost.Stream->codecpar, par) < 0)
            throw FFmpegException("av_mallocz fail");
    }

    const int files = Settings.Join ? std::min(OutputFileCount(), 1) : OutputFileCount();
    // allRtp starts true only when there is a file to write, and any output whose format is not
    // rtp clears it.
    bool allRtp = files > 0;
    for (int i = 0; i < files; ++i) {
        if (av::avformat_write_header(Outputs[i].Context.get(), nullptr) < 0)
            throw FFmpegException(Format("Could not write header for output file #%d (incorrect codec parameters ?)", {i}));
        if (std::strcmp(Outputs[i].Context->oformat->name, "rtp") != 0)
            allRtp = false;
    }
    if (allRtp && OnLog) {
        std::vector<AVFormatContext*> contexts;
        for (int i = 0; i < files; ++i)
            contexts.push_back(Outputs[i].Context.get());
        // The buffer is zero-filled so the logged text is terminated whatever av_sdp_create writes
        // into it.
        char sdp[2048] = {};
        av::av_sdp_create(contexts.data(), files, sdp, sizeof sdp);
        LogLine(1, "SDP:\r\n" + Trim(sdp));
    }
}
