#pragma once
// A read-only byte stream of the format library over bytes in memory, for opening media
// without a file: the tests' and fuzz targets' custom I/O.
#include <cstddef>
#include <cstdint>

#include "media/binding/LibAV.h"

class TMemoryInput {
public:
    // The bytes stay the caller's and must outlive the object. BufferSize is the size of
    // the library's read buffer: small sizes make reads cross many buffer boundaries.
    TMemoryInput(const uint8_t* Data, size_t Size, int BufferSize = 4096);
    ~TMemoryInput();
    TMemoryInput(const TMemoryInput&) = delete;
    TMemoryInput& operator=(const TMemoryInput&) = delete;

    // Null when the libraries could not allocate it.
    AVIOContext* Context() const { return FContext; }
    // Where the next read starts.
    size_t Position() const { return FPosition; }

private:
    static int Read(void* Opaque, uint8_t* Buf, int Size);
    static int64_t Seek(void* Opaque, int64_t Offset, int Whence);

    const uint8_t* FData;
    size_t FSize;
    size_t FPosition = 0;
    AVIOContext* FContext = nullptr;
};
