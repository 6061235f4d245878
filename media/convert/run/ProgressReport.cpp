// Progress of a running job: the figures of the progress hook or the report line, the
// quantiser histogram, PSNR, the end-of-run summary, and the per-frame statistics file.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

#include "media/binding/AVCodecStubs.h"
#include "media/binding/AVFormatStubs.h"
#include "media/binding/AVUtilStubs.h"
#include "media/binding/FormatText.h"
#include "media/binding/MyUtilStubs.h"
#include "media/convert/run/Run.h"

namespace {

// Quality values of the encoders are lambdas; this many make one quantiser step.
constexpr double LambdaPerQuantiser = FF_QP2LAMBDA;

// The quantiser histogram: one for the process, shared by the jobs that run at once.
struct TQpHistogram {
    // Held while a report adds its rounded quantiser and reads the counts back, because jobs
    // report at the same time.
    std::mutex Lock;
    // Bins 0 to 51 by rounded quantiser; the report line prints only the first 32.
    std::array<int, 52> Counts{};
};

// Function-local static, built on first call; the language makes that first construction safe
// across threads.
TQpHistogram& QpHistogramCounts()
{
    static TQpHistogram histogram;
    return histogram;
}

// The divisor log10(10) is 1, so this is -10·log10(X), where X is error over its peak-squared
// scale: X = 0.001 gives 30 dB, and X = 0 gives +infinity.
double PsnrOf(double X)
{
    return std::log10(X) * -10.0 / std::log10(10.0);
}

// Little-endian: the bytes 01 02 00 00 read as 0x0201 = 513.
uint32_t ReadLe32(const uint8_t* P)
{
    return static_cast<uint32_t>(P[0]) | static_cast<uint32_t>(P[1]) << 8 | static_cast<uint32_t>(P[2]) << 16 |
           static_cast<uint32_t>(P[3]) << 24;
}

// The low 32 bits come first, as in the side data's error fields.
uint64_t ReadLe64(const uint8_t* P)
{
    return static_cast<uint64_t>(ReadLe32(P)) | static_cast<uint64_t>(ReadLe32(P + 4)) << 32;
}

} // namespace

// Size is recorded for every packet, but without quality side data of at least 8 bytes the
// quality, picture type and errors keep the previous picture's values. The side data holds a
// little-endian 32-bit quality, a picture type byte and an error-count byte, with 8-byte errors
// from offset 8. For example, 24 bytes with a stated count of 3 leave room for two errors, so
// Error[0..1] are read and Error[2..3] are set to 0.
void NoteCodedPicture(TOutputStream& OutStream, const AVPacket* Packet)
{
    TCodedPicture& coded = OutStream.Coded;
    coded.Size = Packet->size;
    size_t size = 0;
    const uint8_t* stats = av::av_packet_get_side_data(Packet, AV_PKT_DATA_QUALITY_STATS, &size);
    if (!stats || size < 8)
        return;
    coded.Quality = static_cast<int>(ReadLe32(stats));
    coded.PictType = stats[4];
    coded.ErrorCount = std::min<int>(stats[5], static_cast<int>((size - 8) / 8));
    coded.ErrorCount = std::min(coded.ErrorCount, 4);
    for (int i = 0; i < 4; ++i)
        coded.Error[i] = i < coded.ErrorCount ? ReadLe64(stats + 8 + 8 * i) : 0;
}

// Only the first video stream of the group fills the frame, fps, q, histogram and PSNR figures;
// later video streams add only their q. With no picture yet, or with pictures still on a worker
// that has written none, the call returns and reports nothing.
void TRun::PrintReport(bool IsLast)
{
    int frameNumber = -1;
    int fps = -1;
    float quality = -1.0f;

    // A muxer that writes no file has no bytes to count.
    AVFormatContext* file = OutputFileCount() > 0 ? Outputs[0].Context.get() : nullptr;
    // What the muxer wrote, whether or not its buffer reached the disk yet; at the end
    // the file itself (muxers that go back to their header leave the position short).
    int64_t totalSize = 0;
    if (file && file->pb) {
        // The larger of the file size and the write position; an error code from either is
        // negative, so the result is clamped to 0.
        totalSize = std::max<int64_t>(av::avio_size(file->pb), av::avio_seek(file->pb, 0, SEEK_CUR));
        totalSize = std::max<int64_t>(totalSize, 0);
    }

    char text[1024] = {};
    // Each call writes at the current end of text; once the buffer is full, nothing more is added,
    // and my_snprintf cuts the last piece short.
    const auto append = [&text](const char* Fmt, auto... Args) {
        const size_t used = std::strlen(text);
        if (used + 1 < sizeof text)
            mu::my_snprintf(text + used, sizeof text - used, Fmt, Args...);
    };

    // No stream with a time yet: no time.
    double minTime = 1e10;
    bool timed = false;
    bool video = false;
    // A join reports the streams of the input being read; those of the inputs before it
    // stand where those ended.
    const int group = Settings.Join ? StreamsPerOutputFile : OutputStreamCount;
    // For example, with 2 streams per output file and JoinedInput 3, only streams 6 and 7 are
    // reported.
    const int first = Settings.Join ? group * JoinedInput : 0;
    for (int k = first; k < first + group && k < OutputStreamCount; ++k) {
        const TOutputStream& ost = *OutputStreams[k];
        const AVCodecContext* enc = ost.Encoder;
        const bool isVideo = enc->codec_type == AVMEDIA_TYPE_VIDEO;
        // Encoder quality is a lambda; dividing by FF_QP2LAMBDA turns it into quantiser steps.
        const double codedQuality = ost.Coded.Quality / LambdaPerQuantiser;
        if (video && isVideo) {
            append("q=%2.1f ", ost.EncodingNeeded ? codedQuality : -1.0);
        } else if (isVideo) {
            // TimerStart and av_gettime are in microseconds; this is seconds since the run's clock
            // started.
            const float elapsed = static_cast<float>(av::av_gettime() - TimerStart) / 1000000.0f;
            frameNumber = ost.FrameNumber;
            // Pictures handed to a worker count once the first of them was written.
            if (frameNumber < 1 || (EncodeWorkers.Takes(ost) && !EncodeWorkers.Delivered(ost)))
                return;
            // Rounded to the nearest whole number, and 0 during the first second: 250 frames after
            // 10 s gives 25.
            fps = elapsed > 1 ? static_cast<int>(static_cast<float>(frameNumber) / elapsed + 0.5f) : 0;
            quality = ost.EncodingNeeded ? static_cast<float>(codedQuality) : -1.0f;
            append("frame=%5d fps=%3d q=%3.1f ", frameNumber, fps, static_cast<double>(quality));
            if (IsLast)
                append("L");
            if (Settings.QpHistogram) {
                TQpHistogram& histogram = QpHistogramCounts();
                std::lock_guard<std::mutex> lock(histogram.Lock);
                // A quantiser outside 0 to 51 is not counted, but the histogram is still printed.
                const long qp = std::lround(codedQuality);
                if (qp >= 0 && qp < static_cast<long>(histogram.Counts.size()))
                    ++histogram.Counts[static_cast<size_t>(qp)];
                // Each of the 32 bins prints as a hex digit of round(log2(count + 1)): a count of
                // 0 prints 0 and a count of 15 prints 4.
                for (int j = 0; j < 32; ++j)
                    append("%X", static_cast<int>(std::lround(std::log2(histogram.Counts[static_cast<size_t>(j)] + 1))));
            }
            if (enc->flags & AV_CODEC_FLAG_PSNR) {
                double errorSum = 0, scaleSum = 0;
                const char letters[3] = {'Y', 'U', 'V'};
                append("PSNR=");
                for (int j = 0; j < 3; ++j) {
                    // Luma scale is pixels × 255²; the final report uses the encoder's running
                    // error totals, so the scale is multiplied by the frame count. The U and V
                    // scales are a quarter of luma.
                    double error, scale = static_cast<double>(enc->width) * enc->height * 255.0 * 255.0;
                    if (IsLast) {
                        error = static_cast<double>(enc->error[j]);
                        scale *= frameNumber;
                    } else {
                        error = static_cast<double>(ost.Coded.Error[j]);
                    }
                    if (j > 0)
                        scale /= 4;
                    errorSum += error;
                    scaleSum += scale;
                    append("%c:%2.2f ", letters[j], PsnrOf(error / scale));
                }
                // The overall figure divides the summed errors by the summed scales, not an
                // average of the three PSNR values.
                append("*:%2.2f ", PsnrOf(errorSum / scaleSum));
            }
            video = true;
        }
        if (ost.MuxTime != AV_NOPTS_VALUE) {
            // MuxTime is in the muxer stream's time base; the smallest positive time over the
            // group is the one reported.
            const double time = static_cast<double>(ost.MuxTime) * av_q2d(ost.Stream->time_base);
            if (time > 0 && time < minTime) {
                minTime = time;
                timed = true;
            }
        }
    }
    // A floor of 0.01 s keeps the bitrate division finite; the time shown is still 0 when no
    // stream had a time.
    if (minTime < 0.01 || !timed)
        minTime = 0.01;
    const double shownTime = timed ? minTime : 0.0;

    if (OnProgress || Settings.Verbose > 0 || IsLast) {
        // Bytes × 8 / seconds / 1000: 1,000,000 bytes at 10 s gives 800 kbits/s.
        const double bitRate = static_cast<double>(totalSize) * 8 / minTime / 1000;
        append("size=%8.0fkB time=%0.2f bitrate=%6.1fkbits/s", static_cast<double>(totalSize) / 1024, shownTime, bitRate);
        if (Settings.Verbose > 1)
            append(" dup=%d drop=%d", FramesDuplicated, FramesDropped);
        // When the progress hook is set, it is called instead of writing the line to the log.
        if (OnProgress)
            OnProgress(frameNumber, fps, static_cast<int>(shownTime * 1000), quality, static_cast<float>(bitRate),
                       totalSize, Settings.TotalDurationMs);
        else if (Settings.Verbose >= 0 && OnLog)
            LogLine(1, text);
    }
    if (IsLast && Settings.Verbose >= 0 && OnLog) {
        const double raw = static_cast<double>(AudioSize + VideoSize + ExtraSize);
        // With nothing coded there is no overhead to tell.
        const std::string overhead =
            raw > 0 ? Format("%f%%", {100.0 * (static_cast<double>(totalSize) - raw) / raw}) : std::string("unknown");
        LogLine(1, Format("video:%1.0fkB audio:%1.0fkB global headers:%1.0fkB muxing overhead %s\r\n",
                      {static_cast<double>(VideoSize) / 1024, static_cast<double>(AudioSize) / 1024,
                       static_cast<double>(ExtraSize) / 1024, overhead}));
    }
}

// The statistics file is opened in "w" mode on the first call, even when the call is for a
// non-video stream; if the open fails, FFmpegException is raised. Each video picture adds one
// line.
void TRun::VideoStats(AVFormatContext* OutputFile, TOutputStream& OutStream, int EncodedSize)
{
    (void)OutputFile;
    if (!VstatsFile) {
        // With no file name set, the empty name is passed to my_fopen.
        const char* name = Settings.VstatsFileName ? Settings.VstatsFileName.get() : "";
        VstatsFile.reset(mu::my_fopen(name, "w"));
        if (!VstatsFile)
            throw FFmpegException(std::string("fopen fail: ") + name);
    }
    const AVCodecContext* enc = OutStream.Encoder;
    if (enc->codec_type != AVMEDIA_TYPE_VIDEO)
        return;
    const TCodedPicture& coded = OutStream.Coded;
    mu::my_fprintf(VstatsFile.get(), "frame= %5d q= %2.1f ", OutStream.FrameNumber, coded.Quality / LambdaPerQuantiser);
    if (enc->flags & AV_CODEC_FLAG_PSNR)
        mu::my_fprintf(VstatsFile.get(), "PSNR= %6.2f ",
                       PsnrOf(static_cast<double>(coded.Error[0]) /
                              (static_cast<double>(enc->width) * enc->height * 255.0 * 255.0)));
    mu::my_fprintf(VstatsFile.get(), "f_size= %6d ", EncodedSize);
    const double timeBase = av_q2d(enc->time_base);
    // SyncOpts counts encoder time-base ticks, so ti is the stream's seconds so far, with a floor
    // of 0.01.
    double ti = static_cast<double>(OutStream.SyncOpts) * timeBase;
    if (ti < 0.01)
        ti = 0.01;
    // The rate treats this picture as lasting one time-base tick.
    const double frameBitRate = static_cast<double>(EncodedSize) * 8 / timeBase / 1000;
    // The average is over all video coded so far in the run, divided by the stream's time.
    const double averageRate = static_cast<double>(VideoSize) * 8 / ti / 1000;
    mu::my_fprintf(VstatsFile.get(), "s_size= %8.0fkB time= %0.3f br= %7.1fkbits/s avg_br= %7.1fkbits/s ",
                   static_cast<double>(VideoSize) / 1024, ti, frameBitRate, averageRate);
    mu::my_fprintf(VstatsFile.get(), "type= %c\n", av::av_get_picture_type_char(static_cast<AVPictureType>(coded.PictType)));
}
