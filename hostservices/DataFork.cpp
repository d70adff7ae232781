#include "hostservices/DataFork.h"

#include "platform/Platform.h"

ResultCode ReadDataFork(FileRef file, int32_t* count, void* buffer)
{
    *count = PlatformFileRead(file, buffer, *count);
    return *count == kFileError ? readErr : noErr;
}

ResultCode WriteDataFork(FileRef file, int32_t* count, const void* buffer)
{
    *count = PlatformFileWrite(file, buffer, *count);
    return *count == kFileError ? writErr : noErr;
}

ResultCode SeekDataFork(FileRef file, int16_t origin, int32_t offset)
{
    // A position that could not be set is reported, so that no pass reads from the wrong place.
    return PlatformFileSeek(file, offset, origin) == kFileError ? readErr : noErr;
}

void ReadExact(PluginGlobals* globals, int32_t count, void* buffer)
{
    if (*globals->resultPtr != noErr) return;
    int32_t moved = count;
    const ResultCode code = ReadDataFork(globals->format->dataFork, &moved, buffer);
    StoreIfError(globals->resultPtr, code);
    if (*globals->resultPtr == noErr && moved != count) *globals->resultPtr = eofErr;
}

void* DataForkIoPointer(FileRef file)
{
    return reinterpret_cast<void*>(file);
}

static FileRef IoFile(png_structp png)
{
    return reinterpret_cast<FileRef>(png_get_io_ptr(png));
}

void PngReadCallback(png_structp png, png_bytep buffer, png_size_t length)
{
    // libpng asks for small pieces (chunk headers, at most one chunk's data at a time, bounded by
    // its zlib buffer), far below 2^31; anything larger cannot be a sound request of one call.
    if (length > 0x7FFFFFFF) png_error(png, "Read Error");
    int32_t count = static_cast<int32_t>(length);
    const ResultCode code = ReadDataFork(IoFile(png), &count, buffer);
    if (code != noErr || count != static_cast<int32_t>(length)) png_error(png, "Read Error");
}

void PngWriteCallback(png_structp png, png_bytep buffer, png_size_t length)
{
    if (length > 0x7FFFFFFF) png_error(png, "Write Error");
    int32_t count = static_cast<int32_t>(length);
    const ResultCode code = WriteDataFork(IoFile(png), &count, buffer);
    if (code != noErr || count != static_cast<int32_t>(length)) png_error(png, "Write Error");
}

void PngFlushCallback(png_structp /*png*/)
{
}
