// The media libraries' own options of a job: values offered to the codec, format and
// scaler option tables, kept until a real context takes them, and codec look-ups.
#include "media/convert/job/GenericOptions.h"

#include <cstring>

#include "media/binding/AVCodecStubs.h"
#include "media/binding/AVFormatStubs.h"
#include "media/binding/AVUtilStubs.h"
#include "media/binding/FormatText.h"
#include "media/convert/TextHelpers.h"
#include "platform/NumericLocale.h"

TLibraryOptionResult SetLibraryOption(TOptionStore* Store, TJobSettings& Settings, const std::string& Name,
                                      const std::string& Value)
{
    if (Trim(Name).empty() || Trim(Value).empty() || !Store)
        return TLibraryOptionResult::Unknown;
    const TClassicNumbers classicNumbers;
    // Which codec options each media type's defaults take; 0 takes any of that name.
    static const int Masks[5] = {AV_OPT_FLAG_VIDEO_PARAM, AV_OPT_FLAG_AUDIO_PARAM, 0, AV_OPT_FLAG_SUBTITLE_PARAM, 0};
    AVCodecContext* video = Store->CodecDefaultsOf(AVMEDIA_TYPE_VIDEO);
    const AVOption* found = nullptr;
    int result = 0;
    for (int t = AVMEDIA_TYPE_VIDEO; t <= AVMEDIA_TYPE_ATTACHMENT; ++t) {
        const AVOption* o = av::av_opt_find(video, Name.c_str(), nullptr, Masks[t], 0);
        if (!o)
            continue;
        found = o;
        result = av::av_opt_set(Store->CodecDefaults[t].get(), Name.c_str(), Value.c_str(), 0);
        if (result < 0)
            break;
    }
    // Not a codec option: the muxer's, then the scaler's, then a type-prefixed codec
    // option such as "vb" or "ab".
    auto tryObject = [&](void* Obj, const std::string& OptName) {
        if (found || !Obj)
            return;
        if (const AVOption* o = av::av_opt_find(Obj, OptName.c_str(), nullptr, 0, 0)) {
            found = o;
            result = av::av_opt_set(Obj, OptName.c_str(), Value.c_str(), 0);
        }
    };
    tryObject(Store->FormatDefaults.get(), Name);
    tryObject(Store->ScalerDefaults.get(), Name);
    if (!found && Name.size() > 1 && (Name[0] == 'a' || Name[0] == 'v' || Name[0] == 's'))
        tryObject(Store->CodecDefaultsOf(static_cast<AVMediaType>(StreamKindOf(Name))), Name.substr(1));

    if (found && result < 0) {
        av::av_log(nullptr, 0, "Invalid value \"%s\" for option \"%s\"\n", Value.c_str(), Name.c_str());
        return TLibraryOptionResult::Invalid;
    }
    if (!found) {
        if (SetMuxerOption(Settings, Name, Value) || SetEncoderOption(Settings, Name, Value))
            return TLibraryOptionResult::Set;
        return TLibraryOptionResult::Unknown;
    }
    if (std::strcmp(found->name, "b") == 0)
        Store->BitRateGiven = true;
    Store->OptionNames.emplace_back(found->name);
    if (video->debug || Store->FormatDefaults->debug) {
        if (Store->LogLevelCallback)
            Store->LogLevelCallback(2);
        else
            av::av_log_set_level(2);
    }
    return TLibraryOptionResult::Set;
}

bool SetMuxerOption(TJobSettings& Settings, const std::string& Name, const std::string& Value)
{
    // Kept when some muxer has an option of that name; each output made from now on that
    // has it reads the value when it is made.
    void* state = nullptr;
    while (const AVOutputFormat* format = av::av_muxer_iterate(&state)) {
        if (!format->priv_class)
            continue;
        const AVClass* const* fake = &format->priv_class;
        if (!av::av_opt_find(const_cast<AVClass**>(fake), Name.c_str(), nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ))
            continue;
        Settings.MuxerOptions.emplace_back(Name, Value);
        return true;
    }
    return false;
}

bool SetEncoderOption(TJobSettings& Settings, const std::string& Name, const std::string& Value)
{
    // Kept when some encoder has an option of that name (libx264's "crf", "preset"); each
    // stream made from now on whose encoder has it takes the value, and a value it refuses
    // fails that output.
    void* state = nullptr;
    while (const AVCodec* codec = av::av_codec_iterate(&state)) {
        if (!codec->priv_class || !av::av_codec_is_encoder(codec))
            continue;
        const AVClass* const* fake = &codec->priv_class;
        if (!av::av_opt_find(const_cast<AVClass**>(fake), Name.c_str(), nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ))
            continue;
        Settings.EncoderOptions.emplace_back(Name, Value);
        return true;
    }
    return false;
}

void ApplyOptions(const TOptionStore* Store, void* Target, void* Source, int Flags)
{
    if (!Store || !Target || !Source)
        return;
    for (const std::string& name : Store->OptionNames) {
        const AVOption* o = av::av_opt_find(Source, name.c_str(), nullptr, 0, 0);
        if (!o || (o->flags & Flags) != Flags)
            continue;
        uint8_t* raw = nullptr;
        const int got = av::av_opt_get(Source, name.c_str(), 0, &raw);
        const TLibAVMemPtr<uint8_t> text(raw);
        if (got >= 0 && text)
            av::av_opt_set(Target, name.c_str(), reinterpret_cast<const char*>(text.get()), 0);
    }
}

bool FindCodec(const char* Name, AVMediaType MediaType, bool Encoder, AVCodecID& CodecId, std::string& ErrorText)
{
    if (!Name) {
        CodecId = AV_CODEC_ID_NONE;
        return true;
    }
    const AVCodec* codec = Encoder ? av::avcodec_find_encoder_by_name(Name) : av::avcodec_find_decoder_by_name(Name);
    const char* what = Encoder ? "encoder" : "decoder";
    if (!codec) {
        ErrorText = Format("Unknown %s '%s'", {what, Name});
        return false;
    }
    if (codec->type != MediaType) {
        ErrorText = Format("Invalid %s type '%s'", {what, Name});
        return false;
    }
    CodecId = codec->id;
    return true;
}
