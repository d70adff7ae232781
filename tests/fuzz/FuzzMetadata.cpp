// The host's reader of a PNG's ancillary chunks on the fuzzer's bytes as a file: besides the
// sanitizers' checks, what it answers keeps within the bounds it promises.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "hosting/PngMetadata.h"

using namespace lumarine;

namespace {
void Check(bool condition)
{
    if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int fd = ::memfd_create("fuzz-metadata", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size)) {
        ::close(fd);
        return 0;
    }
    const hosting::PngMetadata meta = hosting::ReadPngMetadata(fd);
    ::close(fd);
    Check(!meta.colorKey.present || meta.colorType == 0 || meta.colorType == 2);
    Check(meta.iccProfile.size() <= 8000000);
    Check(meta.iccProfile.empty() || meta.iccProfile.size() >= 132);
    Check(meta.texts.size() <= 1000);
    for (const hosting::PngText& text : meta.texts) Check(text.text.size() <= 8000000 && !text.keyword.empty());
    const std::string comment = hosting::PngComment(meta);
    Check(comment.find('\0') == std::string::npos);
    for (int channel = 0; channel < 3; ++channel) {
        const uint16_t key = hosting::ColorKeySample(meta, channel);
        if (meta.colorKey.present && meta.bitDepth == 16) Check(key <= 32768);
        if (meta.colorKey.present && meta.bitDepth < 16) Check(key < (1u << meta.bitDepth));
    }
    return 0;
}
