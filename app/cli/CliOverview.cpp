/*
 * Plays nothing; it reads a file's overview and reports it. RunOverviewCommand parses the
 * arguments, loads the libraries and builds a request. ReadAll starts the reader and blocks the
 * calling thread on a condition variable until the Done event, while the reader's events fill one
 * shared result under a mutex. The result is then printed as JSON when --json is given or no -o
 * is, and drawn by DrawStrip into an RGB buffer that WritePng encodes when -o is given. Both
 * outputs can come from one run.
 */
#include "app/cli/CliOverview.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <ostream>

#include "app/trim/UnitFunction.h"
#include "media/binding/AVCodecStubs.h"
#include "media/binding/FFmpegLoader.h"
#include "media/binding/LibAVPtr.h"
#include "media/overview/OverviewReader.h"

namespace {

// Only what survives the events is kept. Thumbs is keyed by place, so a place reported twice keeps
// the last one, and iterating the map gives the JSON list and the strip in place order.
struct TOverviewResult {
    TOverviewInfo Info;
    std::map<int, TOverviewThumb> Thumbs;   // the exact ones, by place
    std::vector<float> Peaks;
    std::string Error;
};

// Reads the whole overview, waiting for its last event.
TOverviewResult ReadAll(const std::string& File, const TOverviewRequest& Request)
{
    TOverviewResult result;
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    // The reader is declared after the mutex, condition variable, flag and result that its
    // callback captures by reference, so it is destroyed before them.
    TOverviewReader reader;
    reader.Start(Utf8ToWide(File), Request, [&](const TOverviewEvent& e) {
        std::lock_guard<std::mutex> hold(lock);
        switch (e.Kind) {
        case TOverviewEventKind::Opened: result.Info = *e.Info; break;
        case TOverviewEventKind::Thumbnail:
            // Thumbnails that are not exact are dropped, so a place that never gets an exact one
            // has no entry in the list and leaves its cell empty in the strip.
            if (e.Thumb->Exact)
                result.Thumbs[e.Thumb->Index] = *e.Thumb;
            break;
        case TOverviewEventKind::Peaks:
            // Only the final peaks replace the result; earlier reports are ignored.
            if (e.PeaksFinal)
                result.Peaks = *e.Peaks;
            break;
        // A failure only records its text; the wait below still ends on Done alone.
        case TOverviewEventKind::Failed: result.Error = e.Error; break;
        case TOverviewEventKind::Done: done = true; changed.notify_all(); break;
        default: break;
        }
    });
    std::unique_lock<std::mutex> wait(lock);
    // The predicate covers a Done that came before the wait began, and spurious wake-ups.
    changed.wait(wait, [&] { return done; });
    wait.unlock();
    reader.Cancel();
    return result;
}

double Seconds(int64_t Us) { return static_cast<double>(Us) / 1e6; }

double Rounded(double V, double Scale) { return std::round(V * Scale) / Scale; }

// Buckets merged by Factor (their largest peak).
std::vector<float> Coarser(const std::vector<float>& Peaks, size_t Factor)
{
    if (Factor <= 1)
        return Peaks;
    // Rounds up, so a short last group still gets a bucket: 10 peaks with Factor 4 give 3 buckets
    // (0–3, 4–7, 8–9). Each bucket starts at 0, so the largest value is never below 0.
    std::vector<float> out((Peaks.size() + Factor - 1) / Factor, 0.0f);
    for (size_t i = 0; i < Peaks.size(); ++i)
        out[i / Factor] = std::max(out[i / Factor], Peaks[i]);
    return out;
}

// Encodes 24-bit RGB rows as PNG through the libraries' encoder.
bool WritePng(const std::string& Path, int Width, int Height, const std::vector<uint8_t>& Rgb, std::string& Error)
{
    const AVCodec* codec = av::avcodec_find_encoder(AV_CODEC_ID_PNG);
    if (!codec) {
        Error = "no PNG encoder in the media libraries";
        return false;
    }
    TCodecContextPtr encoder(av::avcodec_alloc_context3(codec));
    TFramePtr frame = MakeFrame();
    TPacketPtr packet = MakePacket();
    if (!encoder || !frame || !packet) {
        Error = "out of memory";
        return false;
    }
    encoder->width = Width;
    encoder->height = Height;
    encoder->pix_fmt = AV_PIX_FMT_RGB24;
    // The encoder is given a time base before it is opened; the frame's pts of 0 is counted in it.
    encoder->time_base = AVRational{1, 1};
    if (av::avcodec_open2(encoder.get(), codec, nullptr) < 0) {
        Error = "the PNG encoder did not open";
        return false;
    }
    frame->format = AV_PIX_FMT_RGB24;
    frame->width = Width;
    frame->height = Height;
    frame->pts = 0;
    // The frame borrows the caller's buffer without copying it; the const_cast only lets the
    // encoder read it. Each row is Width * 3 bytes with no padding.
    frame->data[0] = const_cast<uint8_t*>(Rgb.data());
    frame->linesize[0] = Width * 3;
    // One frame is sent, then a null frame to flush, and a single packet is taken as the whole PNG
    // file.
    if (av::avcodec_send_frame(encoder.get(), frame.get()) < 0 || av::avcodec_send_frame(encoder.get(), nullptr) < 0 ||
        av::avcodec_receive_packet(encoder.get(), packet.get()) < 0) {
        Error = "the PNG encoder failed";
        return false;
    }
    std::ofstream file(Path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(packet->data), packet->size);
    file.close();
    // The stream state is checked after close, so a file that did not open and a failed write both
    // give the error.
    if (!file) {
        Error = Path + ": cannot be written";
        return false;
    }
    return true;
}

// The strip: the thumbnails side by side in their cells above, the sound's peaks below.
std::vector<uint8_t> DrawStrip(const TOverviewResult& R, int Width, int Cells, int& Height)
{
    int thumbRows = 0;
    for (const auto& [index, thumb] : R.Thumbs)
        thumbRows = std::max(thumbRows, thumb.Height);
    const int waveRows = R.Info.HasSound ? 64 : 0;
    // At least one row, so a file with no thumbnails and no sound still gives a valid 1-pixel-high
    // image.
    Height = std::max(thumbRows + waveRows, 1);
    std::vector<uint8_t> rgb(static_cast<size_t>(Width) * Height * 3, 24);
    // Each thumbnail has an equal cell: 1280 pixels and 10 cells give 128. With no cells, the
    // whole width is one cell.
    const int cell = Cells > 0 ? Width / Cells : Width;
    for (const auto& [index, thumb] : R.Thumbs) {
        // Centred in its cell: index 2 with a 120-pixel thumbnail starts at 2 * 128 + 4 = 260. A
        // shorter thumbnail is centred vertically in the band.
        const int x0 = index * cell + (cell - thumb.Width) / 2;
        const int y0 = (thumbRows - thumb.Height) / 2;
        for (int y = 0; y < thumb.Height; ++y)
            for (int x = 0; x < thumb.Width; ++x) {
                const int X = x0 + x, Y = y0 + y;
                // Pixels that would fall outside the strip are skipped, not wrapped.
                if (X < 0 || X >= Width || Y < 0 || Y >= Height)
                    continue;
                std::copy_n(&thumb.Rgb[(static_cast<size_t>(y) * thumb.Width + x) * 3], 3,
                            &rgb[(static_cast<size_t>(Y) * Width + X) * 3]);
            }
    }
    if (waveRows > 0 && !R.Peaks.empty()) {
        const size_t n = R.Peaks.size();
        const int middle = thumbRows + waveRows / 2;
        for (int x = 0; x < Width; ++x) {
            // Each column takes its share of the peaks: 5000 peaks over 1280 columns gives column
            // 0 peaks 0–2. With fewer peaks than columns, to is at least from + 1, so a peak is
            // repeated across columns.
            const size_t from = n * x / Width, to = std::max(n * (x + 1) / Width, from + 1);
            float peak = 0;
            for (size_t i = from; i < std::min(to, n); ++i)
                peak = std::max(peak, R.Peaks[i]);
            // Half the band less one row is the reach at full scale: 64 rows give 31, so a peak of
            // 0.5 draws 16 rows above and below the middle row.
            const int reach = static_cast<int>(std::lround(peak * (waveRows / 2 - 1)));
            for (int y = middle - reach; y <= middle + reach; ++y) {
                uint8_t* p = &rgb[(static_cast<size_t>(y) * Width + x) * 3];
                p[0] = 110;
                p[1] = 200;
                p[2] = 120;
            }
        }
    }
    return rgb;
}

bool ParseCount(const std::string& Text, int Min, int Max, int& Value)
{
    try {
        size_t used = 0;
        // stoi skips leading blanks and throws on text that is not a number or does not fit an
        // int. The used count refuses trailing text such as "10px".
        const int v = std::stoi(Text, &used);
        if (used != Text.size() || v < Min || v > Max)
            return false;
        Value = v;
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

std::string OverviewUsage()
{
    return "usage: ondrix-cli overview FILE [--thumbs N] [--json] [-o STRIP.png] [--width W]\n"
           "Reads the thumbnails and the sound's peaks a timeline shows.\n"
           "  --thumbs N      N thumbnails spread over the file (default 10)\n"
           "  --json          print (also without -o) {\"duration\", \"thumbnails\": [{\"at\", \"time\"}], \"waveform\":\n"
           "                  {\"seconds\", \"peaks\"}} (seconds; peaks 0..1 per bucket)\n"
           "  -o STRIP.png    draw the strip, thumbnails above the waveform, as a PNG\n"
           "  --width W       the strip's width in pixels (default 1280); with --json, at most\n"
           "                  W peaks\n";
}

int RunOverviewCommand(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err)
{
    std::string file, png;
    int thumbs = 10, width = 1280;
    bool json = false, widthGiven = false, optionsEnded = false;
    for (size_t i = 0; i < Args.size(); ++i) {
        const std::string& arg = Args[i];
        // An option given last with no value fails this test and falls through to the
        // unknown-option error.
        const bool hasValue = i + 1 < Args.size();
        // A lone "-" and anything after "--" are taken as the FILE.
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            if (!file.empty()) {
                Err << "ondrix-cli: overview takes one FILE\n";
                return 2;
            }
            file = arg;
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--json") {
            json = true;
        } else if (arg == "--thumbs" && hasValue) {
            if (!ParseCount(Args[++i], 0, 1000, thumbs)) {
                Err << "ondrix-cli: overview: --thumbs takes a count from 0 to 1000\n";
                return 2;
            }
        } else if (arg == "--width" && hasValue) {
            if (!ParseCount(Args[++i], 16, 100000, width)) {
                Err << "ondrix-cli: overview: --width takes pixels from 16 to 100000\n";
                return 2;
            }
            widthGiven = true;
        } else if (arg == "-o" && hasValue) {
            png = Args[++i];
        } else {
            Err << "ondrix-cli: overview: unknown option or missing value: " << arg << "\n";
            return 2;
        }
    }
    if (file.empty()) {
        Err << "ondrix-cli: overview needs a FILE\n";
        return 2;
    }
    TFFmpegLoader& loader = FFmpegLoader();
    loader.SetLibraryPath(ExeFolder() + u"LibAV");
    if (!loader.LoadLibraries(ConverterLibraries)) {
        Err << loader.LastErrorText() << "\n";
        return 2;
    }
    TOverviewRequest request;
    request.Thumbnails = thumbs;
    // 1280 pixels for 10 thumbnails gives 128-pixel cells; with no thumbnails the cell is the
    // whole width.
    const int cell = thumbs > 0 ? std::max(width / thumbs, 1) : width;
    // With a strip to draw, thumbnails are as tall as a cell is wide, but never taller than 1080;
    // without one they are 90 rows tall.
    request.ThumbHeight = png.empty() ? 90 : std::min(cell, 1080);
    request.ThumbMaxWidth = png.empty() ? 0 : cell;
    const TOverviewResult result = ReadAll(file, request);
    if (!result.Error.empty()) {
        Err << result.Error << "\n";
        return 1;
    }
    // Without a strip to draw, the figures are what is asked for.
    if (json || png.empty()) {
        nlohmann::ordered_json doc;
        // A negative duration is written as null.
        doc["duration"] = result.Info.DurationUs >= 0 ? nlohmann::ordered_json(Rounded(Seconds(result.Info.DurationUs), 1e6))
                                                       : nlohmann::ordered_json(nullptr);
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const auto& [index, thumb] : result.Thumbs)
            list.push_back({{"at", Rounded(Seconds(thumb.AtUs), 1e6)}, {"time", Rounded(Seconds(thumb.TimeUs), 1e6)}});
        doc["thumbnails"] = list;
        // Peaks are merged only when --width was given and they outnumber it: 5000 peaks at width
        // 1280 give a factor of (5000 + 1279) / 1280 = 4, so 1250 peaks. Each bucket then spans 4
        // times the reader's bucket length.
        const size_t factor =
            widthGiven && result.Peaks.size() > static_cast<size_t>(width) ? (result.Peaks.size() + width - 1) / width : 1;
        nlohmann::ordered_json peaks = nlohmann::ordered_json::array();
        for (float p : Coarser(result.Peaks, factor))
            peaks.push_back(Rounded(p, 1e4));
        doc["waveform"] = {{"seconds", Rounded(Seconds(result.Info.BucketUs * static_cast<int64_t>(factor)), 1e6)},
                           {"peaks", peaks}};
        Out << doc.dump() << "\n";
    }
    // The strip is written even when the JSON was printed too, and its failure turns the exit
    // status to 1 after that output.
    if (!png.empty()) {
        int height = 0;
        const std::vector<uint8_t> rgb = DrawStrip(result, width, thumbs, height);
        std::string error;
        if (!WritePng(png, width, height, rgb, error)) {
            Err << error << "\n";
            return 1;
        }
    }
    return 0;
}
