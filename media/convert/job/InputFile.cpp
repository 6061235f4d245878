// The records of an opened input.
#include "media/convert/job/InputFile.h"

#include "platform/FileSystem.h"

// Closes the descriptor it held, then takes Other's and sets Other to -1, so only one owner closes
// it.
TOwnedDescriptor& TOwnedDescriptor::operator=(TOwnedDescriptor&& Other) noexcept
{
    // Without this check, a self-move would close the descriptor and then keep it.
    if (this != &Other) {
        CloseDescriptor(FFd);
        FFd = Other.FFd;
        Other.FFd = -1;
    }
    return *this;
}

TOwnedDescriptor::~TOwnedDescriptor()
{
    CloseDescriptor(FFd);
}
