#pragma once
// The media libraries' own options of a job: values offered to the codec, format and
// scaler option tables, kept in the job's option store until a real context takes them,
// the options only some muxers or encoders have, kept in the job's settings for the
// outputs and streams made later, and codec look-ups by name.
#include <string>

#include "media/binding/LibAV.h"
#include "media/convert/EngineTypes.h"
#include "media/convert/job/JobSettings.h"

// Whether a name none of the engine's options has was taken, is no option of the
// libraries, or was refused its value.
enum class TLibraryOptionResult { Set, Unknown, Invalid };

// Offers Name to the option tables (the codecs' by media type, the muxer's, the
// scaler's, a type-prefixed codec option such as "vb"), then to the muxers and encoders
// that have it as their own. Unknown without a store.
TLibraryOptionResult SetLibraryOption(TOptionStore* Store, TJobSettings& Settings, const std::string& Name,
                                      const std::string& Value);
// An option that only muxers (encoders) have, kept for the outputs (streams) made from
// now on; false when none has it.
bool SetMuxerOption(TJobSettings& Settings, const std::string& Name, const std::string& Value);
bool SetEncoderOption(TJobSettings& Settings, const std::string& Name, const std::string& Value);
// Copies the recorded options whose flags hold every bit of Flags (AV_OPT_FLAG_*) from
// Source to Target (both objects with an AVClass); nothing without a store.
void ApplyOptions(const TOptionStore* Store, void* Target, void* Source, int Flags);
// A null name gives AV_CODEC_ID_NONE and true; a failure says why in ErrorText.
bool FindCodec(const char* Name, AVMediaType MediaType, bool Encoder, AVCodecID& CodecId, std::string& ErrorText);
