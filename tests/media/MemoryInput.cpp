#include "tests/media/MemoryInput.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "media/binding/AVFormatStubs.h"
#include "media/binding/AVUtilStubs.h"

TMemoryInput::TMemoryInput(const uint8_t* Data, size_t Size, int BufferSize) : FData(Data), FSize(Size)
{
    auto* buffer = static_cast<unsigned char*>(av::av_malloc(BufferSize));
    if (!buffer)
        return;
    FContext = av::avio_alloc_context(buffer, BufferSize, 0, this, Read, nullptr, Seek);
    if (!FContext)
        av::av_free(buffer);
}

TMemoryInput::~TMemoryInput()
{
    if (!FContext)
        return;
    // The library may have swapped the buffer for one of its own; free whichever it holds.
    av::av_freep(&FContext->buffer);
    av::avio_context_free(&FContext);
}

int TMemoryInput::Read(void* Opaque, uint8_t* Buf, int Size)
{
    auto* self = static_cast<TMemoryInput*>(Opaque);
    if (Size <= 0)
        return 0;
    if (self->FPosition >= self->FSize)
        return AVERROR_EOF;
    const size_t n = std::min(static_cast<size_t>(Size), self->FSize - self->FPosition);
    std::memcpy(Buf, self->FData + self->FPosition, n);
    self->FPosition += n;
    return static_cast<int>(n);
}

int64_t TMemoryInput::Seek(void* Opaque, int64_t Offset, int Whence)
{
    auto* self = static_cast<TMemoryInput*>(Opaque);
    const auto size = static_cast<int64_t>(self->FSize);
    Whence &= ~AVSEEK_FORCE;
    if (Whence == AVSEEK_SIZE)
        return size;
    int64_t base;
    switch (Whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = static_cast<int64_t>(self->FPosition); break;
    case SEEK_END: base = size; break;
    default: return AVERROR(EINVAL);
    }
    // Offsets come from the file's own fields, so they can be anything; a position
    // outside the bytes is refused before any sum could overflow.
    if (Offset < -base || Offset > size - base)
        return AVERROR(EINVAL);
    self->FPosition = static_cast<size_t>(base + Offset);
    return base + Offset;
}
