#pragma once
// The name a cut in the source's own codecs is written under. The cut writes the
// containers below; a name the user gave in one of them is kept, any other takes the
// source's container (so a broadcast recording stays a transport stream and a WebM stays
// WebM), and a source in a container the cut does not write becomes MP4.
#include "platform/WideText.h"

// True when Name's extension is one of the containers the cut writes.
bool IsKeptContainerName(const TPathFileName& Name);

// Chosen: the name asked for (its extension counts only when the cut writes it).
TPathFileName KeptContainerOutput(const TPathFileName& Chosen, const TPathFileName& Source);
