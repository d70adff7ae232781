/*
 * Builds sessions and reproducible documents, runs a save or an open against a file held in
 * memory, and then checks what the host model still holds. A session must get its memory file
 * before the sequence runs, and its document too when saving, which the two sequence helpers see
 * to. The leak check reads the same session afterwards and turns each leftover into text, so that
 * one assertion can show them all.
 */
#include "tests/support/TestHost.h"

#include "protocol/EntryPoint.h"

namespace lumarine::test {

std::string LeftBehind(host::HostSession& session)
{
    std::string left;
    auto add = [&left](const std::string& what) { left += (left.empty() ? "" : "; ") + what; };
    for (const std::string& violation : session.record.violations) add("the host saw: " + violation);
    if (session.liveBuffers() != 0) add(std::to_string(session.liveBuffers()) + " row buffers left allocated");
    if (session.format().data != nullptr) add("data still points at a row buffer");
    // At most two handles may stay: the one in the data slot, counted only if the handle suite was
    // offered, and the scripting descriptor. Fewer live handles than that are not reported.
    size_t kept = 0;
    if (session.setup.offerHandleProcs && session.dataSlot() != 0) ++kept;
    if (session.descriptorParameters().descriptor != nullptr) ++kept;
    if (session.liveHandles() > kept)
        add("handles leaked: " + std::to_string(session.liveHandles()) + " live, " + std::to_string(kept) + " kept");
    return left;
}

::testing::AssertionResult NothingLeftBehind(host::HostSession& session)
{
    const std::string left = LeftBehind(session);
    if (left.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << left;
}

// These values must match those in ExpectHeaderFieldsPreset; change both together.
void PresetHeaderFields(FormatRecord& format)
{
    format.imageMode = 2;
    format.imageSize.h = 123;
    format.imageSize.v = 45;
    format.depth = 7;
    format.planes = 9;
}

void ExpectHeaderFieldsPreset(const FormatRecord& format)
{
    EXPECT_EQ(format.imageMode, 2);
    EXPECT_EQ(format.imageSize.h, 123);
    EXPECT_EQ(format.imageSize.v, 45);
    EXPECT_EQ(format.depth, 7);
    EXPECT_EQ(format.planes, 9);
}

std::unique_ptr<host::HostSession> MakeSession()
{
    return std::make_unique<host::HostSession>(&PluginMain);
}

host::ImageInfo Shape(int16_t mode, int16_t depth, int16_t planes, int32_t width, int32_t height)
{
    return host::ShapeOf(mode, depth, planes, width, height);
}

std::shared_ptr<host::Document> MakeDocument(const host::ImageInfo& info, uint32_t seed)
{
    auto document = std::make_shared<host::Document>(info);
    // The samples depend only on the seed and the shape, so separate programs can build the same
    // document. Unsigned arithmetic wraps, which keeps the sequence well defined.
    uint32_t state = seed * 2246822519u + 3;
    auto& pixels = document->pixels();
    if (info.depth == 16) {
        for (size_t i = 0; i + 1 < pixels.size(); i += 2) {
            state = state * 1664525u + 1013904223u;
            // The remainder by 32769 gives 0 to 32768 inclusive; the value is then stored low byte
            // first.
            const uint16_t value = static_cast<uint16_t>((state >> 8) % 32769u);
            pixels[i] = static_cast<uint8_t>(value);
            pixels[i + 1] = static_cast<uint8_t>(value >> 8);
        }
    } else {
        for (auto& byte : pixels) {
            state = state * 1664525u + 1013904223u;
            byte = static_cast<uint8_t>(state >> 16);
        }
        if (info.depth < 8) {
            // Bits past the last pixel of each row are not part of the image.
            const size_t usedBits = static_cast<size_t>(info.width) * static_cast<size_t>(info.depth);
            if (usedBits % 8 != 0)
                for (int32_t y = 0; y < info.height; ++y) {
                    uint8_t* row = document->row(y);
                    // Keeps the used high bits of the row's last byte. A 13-pixel row at depth 1
                    // has 13 % 8 = 5 used bits there, so 0xFF << 3 leaves the mask 0xF8 in the low
                    // byte.
                    row[info.rowBytes() - 1] = static_cast<uint8_t>(row[info.rowBytes() - 1] & (0xFF << (8 - usedBits % 8)));
                }
        }
    }
    return document;
}

ResultCode SaveToMemory(host::HostSession& session, std::shared_ptr<host::PixelStore> document,
                        std::vector<uint8_t>* file)
{
    session.useMemoryFile({});
    session.setDocument(std::move(document));
    const ResultCode result = session.runSave();
    // The bytes are copied whatever the result was, so a test can also look at what a failed save
    // wrote.
    if (file != nullptr) *file = session.fileContents();
    return result;
}

ResultCode OpenFromMemory(host::HostSession& session, const std::vector<uint8_t>& file)
{
    session.useMemoryFile(file);
    return session.runOpen();
}

uint16_t ExpectedPngToHost16(uint16_t v)
{
    // Maps 0..65535 onto 0..32768: 32766 gives 16383, 32767 and 32768 both give 16384, and 65535
    // gives 32768.
    return static_cast<uint16_t>(v < 32767 ? v / 2 : (v - 1) / 2 + 1);
}

uint16_t ExpectedHostToPng16(uint16_t h)
{
    // From 16384 upwards one is subtracted, so 16384 gives 32767 and 32768 gives 65535, which
    // still fits 16 bits. Converting the result back with ExpectedPngToHost16 returns the same
    // host value.
    return static_cast<uint16_t>(h < 16384 ? 2 * h : 2 * h - 1);
}

}  // namespace lumarine::test
