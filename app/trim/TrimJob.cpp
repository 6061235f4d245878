#include "app/trim/TrimJob.h"

#include <algorithm>
#include <string>

#include "media/probe/SpanPictures.h"

const char* const TrimCommentText = "https://ondrix.org";

namespace {

// The stream maps that take the chosen sound track instead of the first: the pictures
// (when the output has them) and that track, in the order of the output's streams.
// False with Error when the source has no such track.
bool ChooseAudioTrack(const TCustomAVProbe& Probe, const TTrimRequest& Request, std::string& OptionText,
                      std::string& Error)
{
    if (Request.AudioTrack <= 1)
        return true;
    const AVFormatContext* context = Probe.FormatContext();
    int seen = 0, chosen = -1;
    for (unsigned i = 0; context && i < context->nb_streams && chosen < 0; ++i)
        if (context->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && ++seen == Request.AudioTrack)
            chosen = static_cast<int>(i);
    if (chosen < 0) {
        Error = WideToUtf8(Request.Source) + ": no sound track " + std::to_string(Request.AudioTrack) + " (the file has " +
                std::to_string(Probe.AudioStreamCount()) + ")";
        return false;
    }
    if (Request.Format != TTrimFormat::Mp3 && Probe.FirstVideoStream() >= 0)
        OptionText += "map=0." + std::to_string(Probe.FirstVideoStream()) + "\n";
    OptionText += "map=0." + std::to_string(chosen) + "\n";
    return true;
}

// H.264 in 4:2:0 takes only even sizes: a picture of an odd width or height is scaled to
// the even size below it ("WxH"); empty when it is even already.
std::string EvenPictureSize(const TCustomAVProbe& Probe)
{
    const AVFormatContext* context = Probe.FormatContext();
    const int video = Probe.FirstVideoStream();
    if (!context || video < 0 || static_cast<unsigned>(video) >= context->nb_streams)
        return {};
    const AVCodecParameters* par = context->streams[video]->codecpar;
    if (par->width <= 0 || par->height <= 0 || (par->width % 2 == 0 && par->height % 2 == 0))
        return {};
    return std::to_string(std::max(par->width & ~1, 2)) + "x" + std::to_string(std::max(par->height & ~1, 2));
}

} // namespace

TPathFileName TrimOutputName(const TPathFileName& Chosen, bool Mp3)
{
    // Only a dot in the file's own name starts an extension, not one in a folder name.
    const size_t slash = Chosen.find_last_of(u"/\\");
    const size_t nameStart = slash == TPathFileName::npos ? 0 : slash + 1;
    const size_t dot = Chosen.rfind(u'.');
    TPathFileName stem = Chosen;
    if (dot != TPathFileName::npos && dot >= nameStart)
        stem = Chosen.substr(0, dot);
    return stem + (Mp3 ? u".mp3" : u".mp4");
}

TSpan TrimSpan(const TTrimRequest& Request)
{
    TSpan span;
    span.StartMs = std::max(Request.StartMs, 0);
    span.EndMs = Request.EndMs;
    return span;
}

void FillTrimOptions(const TTrimRequest& Request, const TFileStreamInfo& SourceTags, TInputOptions& Input,
                     TOutputOptions& Output, const TSpanTimes* Exact)
{
    ResetInputOptions(Input);
    Input.FileName = Request.Source;
    // 0 leaves the start alone: the conversion begins at the start of the file.
    Input.StartTime = Request.Whole ? 0 : Request.StartMs;
    if (!Request.Whole && Exact) {
        // The picture on show at the start mark starts the output, and its sound with it.
        Input.StartTime = 0;
        Input.StartTimeUs = Exact->StartUs;
    }

    ResetOutputOptions(Output);
    Output.FileName = Request.Output;
    Output.Metadata.Title = SourceTags.Title;
    Output.Metadata.Author = SourceTags.Author;
    Output.Metadata.Album = SourceTags.Album;
    Output.Metadata.Year = SourceTags.Year;
    Output.Metadata.Track = SourceTags.Track;
    // The source's comment is the user's; the maker's address only fills a gap.
    Output.Metadata.Comment = SourceTags.Comment.empty() ? TrimCommentText : SourceTags.Comment;
    // 0 is no limit: to the end of the file.
    Output.Duration = Request.Whole || !TrimSpan(Request).HasEnd() ? 0 : TrimSpan(Request).LengthMs();
    if (!Request.Whole && Exact) {
        // Up to the picture on show at the end mark, not from wherever the start mark lay.
        Output.Duration = 0;
        Output.DurationUs = Exact->EndUs >= 0 ? std::max<int64_t>(Exact->EndUs - Exact->StartUs, 1) : -1;
    }
    Output.VideoCodec = "mpeg4";
    Output.DisableVideo = Request.Format == TTrimFormat::Mp3;
    Output.VideoBitRate = TrimVideoBitRate;
    Output.AudioCodec = "libmp3lame";
    Output.AudioChannels = TrimAudioChannels;
    Output.AudioSampleRate = TrimAudioSampleRate;
    Output.AudioBitRate = TrimAudioBitRate;
    if (Request.Format == TTrimFormat::H264 && !Request.Piece) {
        // A quality, not a rate: as small as the pictures allow.
        Output.VideoCodec = "libx264";
        Output.VideoBitRate = -1;
        Output.AudioCodec = "aac";
        // 4:2:0 in 8 bits is what every player decodes, whatever the source holds.
        Output.OptionText += std::string("crf=") + TrimH264Quality + "\npreset=" + TrimH264Preset +
                             "\npix_fmt=yuv420p\nmovflags=+faststart\n";
    }
    if (Request.Piece) {
        Output.FileFormat = "nut";
        Output.VideoCodec = "ffv1";
        Output.VideoBitRate = -1;
        Output.AudioCodec = "pcm_s16le";
        Output.AudioBitRate = -1;
    }
    // The pieces follow one another on the joined output's clock, from 0.
    Output.Join = !Request.Pieces.empty();
}

int TrimExpectedMs(const TTrimRequest& Request, const TFileStreamInfo& SourceTags)
{
    if (!Request.Whole && TrimSpan(Request).HasEnd())
        return TrimSpan(Request).LengthMs();
    if (SourceTags.Duration <= 0)
        return -1;
    const int64_t start = Request.Whole ? 0 : Request.StartMs;
    const int64_t left = SourceTags.Duration / 1000 - start;
    return left > 0 ? static_cast<int>(left) : -1;
}

namespace {

// The joined save: the first piece opens the task, the others follow as further inputs.
int AddJoinTask(TCustomConverter& Converter, const TTrimRequest& Request, std::string& Error, int* ExpectedMs)
{
    TAVProbe& probe = Converter.Probe();
    if (!probe.LoadFile(Request.Source)) {
        Error = probe.LastError();
        return -1;
    }
    TFileStreamInfo tags;
    probe.GetFileStreamInfo(tags);
    probe.Close();
    TTrimRequest whole = Request;
    whole.Whole = true;
    TInputOptions input;
    TOutputOptions output;
    FillTrimOptions(whole, tags, input, output);
    input.FileName = Request.Pieces.front();
    const int index = Converter.AddTask(Request.Pieces.front(), &input);
    if (index < 0) {
        Error = Converter.LastErrMsg();
        return -1;
    }
    TFFmpeg* task = Converter.Tasks().Items(index);
    int64_t totalUs = 0;
    for (size_t i = 0; i < Request.Pieces.size(); ++i) {
        try {
            if (i > 0 && !task->OpenInputFile(Request.Pieces[i])) {
                Error = task->LastErrorText();
                return -1;
            }
        } catch (const std::exception& e) {
            Error = e.what();
            return -1;
        }
        const AVFormatContext* context = task->InputFiles().back().Context.get();
        if (context && context->duration != AV_NOPTS_VALUE && context->duration > 0)
            totalUs += context->duration;
    }
    if (ExpectedMs)
        *ExpectedMs = totalUs > 0 ? static_cast<int>(totalUs / 1000) : -1;
    if (!Converter.AddOutput(index, Request.Output, &output)) {
        Error = Converter.LastErrMsg();
        return -1;
    }
    return index;
}

} // namespace

int AddTrimTask(TCustomConverter& Converter, const TTrimRequest& Request, std::string& Error, int* ExpectedMs)
{
    if (!Request.Pieces.empty())
        return AddJoinTask(Converter, Request, Error, ExpectedMs);
    TAVProbe& probe = Converter.Probe();
    if (!probe.LoadFile(Request.Source)) {
        Error = probe.LastError();
        return -1;
    }
    TFileStreamInfo tags;
    probe.GetFileStreamInfo(tags);
    std::string maps;
    const bool chosen = ChooseAudioTrack(probe, Request, maps, Error);
    TSpanTimes exact;
    if (chosen && !Request.Whole)
        exact = ExactSpan(probe.FormatContext(), TrimSpan(Request));
    const std::string evenSize = Request.Format == TTrimFormat::H264 ? EvenPictureSize(probe) : std::string();
    probe.Close();
    if (!chosen)
        return -1;
    if (ExpectedMs)
        *ExpectedMs = TrimExpectedMs(Request, tags);

    TInputOptions input;
    TOutputOptions output;
    FillTrimOptions(Request, tags, input, output, Request.Whole ? nullptr : &exact);
    output.OptionText += maps;
    output.FrameSize = evenSize;
    const int index = Converter.AddTask(Request.Source, &input);
    if (index < 0) {
        Error = Converter.LastErrMsg();
        return -1;
    }
    if (!Converter.AddOutput(index, Request.Output, &output)) {
        Error = Converter.LastErrMsg();
        return -1;
    }
    return index;
}
