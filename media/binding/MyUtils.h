#pragma once
// File names for the media libraries, and the hand-off to the user-interface thread.
#include <cstddef>
#include <functional>
#include <string>

#include "platform/WideText.h"

// Converted names of this many bytes or more are refused.
constexpr size_t MediaNameLimit = 2048;

bool NeedsUnicodeName(const TPathFileName& Name);
// The 8-bit name handed to the media libraries: the name in the locale's character set,
// or "unicode:utf8:" + UTF-8 when that set cannot hold it. Empty when the result would
// need MediaNameLimit bytes or more (check with MediaNameTooLong).
std::string MediaFileName(const TPathFileName& Name);
bool MediaNameTooLong(const TPathFileName& Name);
// The message for a name MediaFileName refused.
std::string MediaNameTooLongText(const TPathFileName& Name);

bool IsUnicodeUrl(const char* Text);
TPathFileName UrlToWideName(const std::string& Text);
TPathFileName MediaNameToWide(const char* Text);

// Head := text before the first Delimiter (all of it when there is none); with Remove,
// Text becomes what follows the delimiter (empty when there is none).
void SplitString(std::string& Text, const std::string& Delimiter, bool Remove, std::string& Head);

// Processes the calling thread's pending window messages (main thread only).
void PumpMessages();
// Runs Method on the user-interface thread and waits for it.
void RunInMainThread(const std::function<void()>& Method);
