// The Windows module driven by the host model through its exported entry point: every document
// shape saved and opened again, through memory files and files on disk, with the module's own
// fallback handles, its boxes, the file filter, and the failures that end in libpng's longjmp.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/Document.h"
#include "resources/StringTable.h"
#include "tests/read/DamagedPngs.h"
#include "tests/support/PngChunks.h"
#include "tests/support/PngFixtures.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestHost.h"
#include "tests/windows/CrossPlatformCases.h"
#include "tests/windows/WindowsModule.h"

using namespace lumarine;

namespace {

const char* TextOf(uint16_t number)
{
    for (size_t i = 0; i < kStringTableCount; ++i)
        if (kStringTable[i].number == number) return kStringTable[i].text;
    return "";
}

class ModuleSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        ASSERT_TRUE(test::ModuleLoaded(&why)) << why;
        session_ = test::MakeModuleSession();
    }

    // Opens the bytes through the module and answers the document it made, or null.
    std::shared_ptr<host::Document> Open(host::HostSession& session, const std::vector<uint8_t>& file, ResultCode* result)
    {
        *result = test::OpenFromMemory(session, file);
        return std::dynamic_pointer_cast<host::Document>(session.document());
    }

    std::unique_ptr<host::HostSession> session_;
};

class EveryShape : public ModuleSession, public ::testing::WithParamInterface<test::CrossShape> {};

TEST_P(EveryShape, SavesAPngThatOpensAsTheSameDocument)
{
    const test::CrossShape& shape = GetParam();
    const auto document = test::MakeDocument(test::InfoOf(shape), shape.seed);
    std::vector<uint8_t> file;
    ASSERT_EQ(test::SaveToMemory(*session_, document, &file), noErr);
    EXPECT_TRUE(session_->record.violations.empty()) << session_->record.violations.front();
    EXPECT_EQ(session_->liveBuffers(), 0u);
    EXPECT_EQ(session_->record.count(host::HostCall::advanceState), shape.height);

    const test::DecodedPng decoded = test::DecodePng(file);
    ASSERT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.width, static_cast<uint32_t>(shape.width));
    EXPECT_EQ(decoded.height, static_cast<uint32_t>(shape.height));
    EXPECT_EQ(decoded.bitDepth, shape.depth);
    EXPECT_EQ(decoded.interlace, 0);
    ASSERT_GE(decoded.chunks.size(), 3u);
    EXPECT_EQ(decoded.chunks.front(), "IHDR");
    EXPECT_EQ(decoded.chunks.back(), "IEND");
    for (size_t i = 1; i + 1 < decoded.chunks.size(); ++i) EXPECT_EQ(decoded.chunks[i], "IDAT") << i;

    auto reader = test::MakeModuleSession();
    ResultCode opened = noErr;
    const auto reopened = Open(*reader, file, &opened);
    ASSERT_EQ(opened, noErr);
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(reopened->info(), document->info()) << reopened->info().describe();
    EXPECT_EQ(reopened->pixels(), document->pixels());
    EXPECT_TRUE(reader->record.violations.empty()) << reader->record.violations.front();
    EXPECT_EQ(reader->liveBuffers(), 0u);
}

TEST_P(EveryShape, GivesTheSameFileAsTheModuleLinkedIntoThisProgram)
{
    // The same code built into the test program (not through the DLL boundary) writes the same
    // bytes: the entry point, calling convention and system layer of the DLL change nothing.
    const test::CrossShape& shape = GetParam();
    std::vector<uint8_t> throughDll;
    ASSERT_EQ(test::SaveToMemory(*session_, test::MakeDocument(test::InfoOf(shape), shape.seed), &throughDll), noErr);
    auto linked = test::MakeSession();
    std::vector<uint8_t> linkedIn;
    ASSERT_EQ(test::SaveToMemory(*linked, test::MakeDocument(test::InfoOf(shape), shape.seed), &linkedIn), noErr);
    EXPECT_EQ(throughDll, linkedIn);
}

INSTANTIATE_TEST_SUITE_P(Shapes, EveryShape, ::testing::ValuesIn(test::kCrossShapes, test::kCrossShapes + test::kCrossShapeCount),
                         [](const ::testing::TestParamInfo<test::CrossShape>& shape) { return std::string(shape.param.name); });

TEST_F(ModuleSession, SavesFromWhereTheHostLeftItsFileOnDisk)
{
    test::ScratchDir scratch;
    const std::string path = scratch / "saved.png";
    ASSERT_TRUE(session_->createFileForWriting(path));
    const char prefix[] = "HOST";
    ASSERT_EQ(session_->fileWrite(prefix, 4), 4);
    const auto document = test::MakeDocument(test::Shape(plugInModeRGBColor, 8, 3, 20, 10), 5);
    session_->setDocument(document);
    ASSERT_EQ(session_->runSave(), noErr);
    const std::vector<uint8_t> written = session_->fileContents();
    ASSERT_GT(written.size(), 4u);
    EXPECT_EQ(std::string(written.begin(), written.begin() + 4), "HOST");
    const std::vector<uint8_t> png(written.begin() + 4, written.end());
    EXPECT_TRUE(test::DecodePng(png).ok);

    // The same file opened by path: the read passes rewind to its first byte, which is the host's
    // prefix, so the file is refused; without the prefix it opens.
    auto reader = test::MakeModuleSession();
    ASSERT_TRUE(reader->openFileForReading(path));
    EXPECT_EQ(reader->runOpen(), kReadFailed);
    session_.reset();
    reader.reset();

    const std::string plain = scratch / "plain.png";
    test::WriteFileBytes(plain, png);
    auto second = test::MakeModuleSession();
    ASSERT_TRUE(second->openFileForReading(plain));
    ASSERT_EQ(second->runOpen(), noErr);
    const auto opened = std::dynamic_pointer_cast<host::Document>(second->document());
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->pixels(), document->pixels());
    second.reset();
}

TEST_F(ModuleSession, WithoutTheHostsHandleSuiteItsRecordLivesInFixedGlobalMemory)
{
    session_->setup.offerHandleProcs = false;
    const auto document = test::MakeDocument(test::Shape(plugInModeGray16, 16, 2, 9, 7), 3);
    std::vector<uint8_t> file;
    ASSERT_EQ(test::SaveToMemory(*session_, document, &file), noErr);
    EXPECT_EQ(session_->record.count(host::HostCall::newHandle), 0);

    // The slot holds the module's own handle: a master block whose first field is the record's
    // block and whose second is the tag "OTOF", both fixed global memory of the process.
    ASSERT_NE(session_->dataSlot(), 0);
    auto* master = reinterpret_cast<uint8_t*>(session_->dataSlot());
    EXPECT_EQ(GlobalHandle(master), reinterpret_cast<HGLOBAL>(master));
    EXPECT_GE(GlobalSize(master), sizeof(void*) + 4);
    EXPECT_EQ(std::memcmp(master + sizeof(void*), "OTOF", 4), 0);
    void* record = nullptr;
    std::memcpy(&record, master, sizeof record);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(GlobalHandle(record), reinterpret_cast<HGLOBAL>(record));

    // The record serves the next calls too, and the host can give it back at the end.
    ResultCode opened = noErr;
    session_->setup.offerHandleProcs = false;
    const auto reopened = Open(*session_, file, &opened);
    EXPECT_EQ(opened, noErr);
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(reopened->pixels(), document->pixels());
    session_->releaseModuleRecord();
    EXPECT_EQ(session_->dataSlot(), 0);
}

TEST_F(ModuleSession, AboutBoxShowsTheTextOfItsOwnStringTableUnderAnEmptyTitle)
{
    // The text comes through the instance handle that the DLL's load-time entry point kept.
    EXPECT_EQ(session_->callAbout(), 1);
    EXPECT_EQ(session_->dataSlot(), 0);
    ASSERT_EQ(session_->record.boxes.size(), 1u);
    const host::BoxShown& box = session_->record.boxes[0];
    EXPECT_EQ(box.text, TextOf(kAboutTextNumber));
    EXPECT_TRUE(box.hasCaption);
    EXPECT_EQ(box.caption, "");
    EXPECT_EQ(box.owner, session_->setup.ownerWindow);
    EXPECT_EQ(box.style, static_cast<uint32_t>(MB_OK | MB_ICONINFORMATION));
}

TEST_F(ModuleSession, WarningBoxesCarryTheirTextsAndNoTitle)
{
    const struct {
        const char* name;
        int16_t bufferVersion;
        bool advanceState;
        std::string text;
    } kCases[] = {
        {"buffer suite too new", 3, true, TextOf(kIncompatibleHostTextNumber)},
        {"buffer suite too old", 1, true, "This plug-in requires Adobe Photoshop\xAE 2.5 or later functionality."},
        {"no advanceState", 2, false, "This plug-in requires Adobe Photoshop\xAE 3.0 or later functionality."},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto session = test::MakeModuleSession();
        session->setup.bufferProcsVersion = c.bufferVersion;
        session->setup.offerAdvanceState = c.advanceState;
        std::vector<uint8_t> file;
        EXPECT_EQ(test::SaveToMemory(*session, test::MakeDocument(test::Shape(plugInModeRGBColor, 8, 3, 4, 4)), &file),
                  userCanceledErr);
        ASSERT_EQ(session->record.boxes.size(), 1u);
        const host::BoxShown& box = session->record.boxes[0];
        EXPECT_EQ(box.text, c.text);
        EXPECT_FALSE(box.hasCaption);
        EXPECT_EQ(box.owner, 0);
        EXPECT_EQ(box.style, static_cast<uint32_t>(MB_OK | MB_ICONWARNING));
    }
}

TEST_F(ModuleSession, RealMessageBoxesReturnWithoutADisplay)
{
    test::RealMessageBoxes real;
    EXPECT_EQ(session_->callAbout(), 1);
    session_->setup.bufferProcsVersion = 3;
    EXPECT_EQ(test::SaveToMemory(*session_, test::MakeDocument(test::Shape(plugInModeGrayScale, 8, 1, 2, 2)), nullptr),
              userCanceledErr);
    // The boxes went to the system, not to the host.
    EXPECT_TRUE(session_->record.boxes.empty());
}

TEST_F(ModuleSession, FileFilterReadsTheFilesFirstBytesThroughItsHandle)
{
    const struct {
        const char* name;
        std::string contents;
        ResultCode expected;
    } kCases[] = {
        {"claimed", "onebrain0123456789abcdef and more", noErr},
        {"a PNG signature", "\x89PNG\r\n\x1a\n0123456789abcdef", formatCannotRead},
        {"shorter than 24 bytes", "onebrain0123", eofErr},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto session = test::MakeModuleSession();
        session->useMemoryFile(std::vector<uint8_t>(c.contents.begin(), c.contents.end()));
        // The host's position is anywhere; the filter rewinds first.
        ASSERT_EQ(session->fileSeek(5, 0), 5);
        EXPECT_EQ(session->call(formatSelectorFilterFile), c.expected);
    }
}

TEST_F(ModuleSession, LibraryFailuresEndTheCallThroughTheRecoveryPath)
{
    // Opens: libpng reports each of these by longjmp inside the DLL, back to the read pass.
    test::PngShape shape;
    shape.width = 12;
    shape.height = 9;
    shape.colorType = 2;  // RGB
    shape.seed = 4;
    const std::vector<uint8_t> good = test::MakePng(shape);
    shape.interlaced = true;
    const std::vector<uint8_t> interlaced = test::MakePng(shape);
    // A byte of the image data changed, so that the chunk's checksum no longer matches.
    std::vector<uint8_t> badCrc = good;
    ASSERT_GT(badCrc.size(), 60u);
    badCrc[50] ^= 0xFF;
    const struct {
        const char* name;
        std::vector<uint8_t> file;
    } kBroken[] = {
        {"cut inside the image data", test::Truncate(good, good.size() - 30)},
        {"cut inside the header", test::Truncate(good, 20)},
        {"damaged image data", badCrc},
        {"interlaced", interlaced},
    };
    for (const auto& c : kBroken) {
        SCOPED_TRACE(c.name);
        auto session = test::MakeModuleSession();
        EXPECT_EQ(test::OpenFromMemory(*session, c.file), kReadFailed);
        EXPECT_EQ(session->liveBuffers(), 0u);
    }
    auto session = test::MakeModuleSession();
    EXPECT_EQ(test::OpenFromMemory(*session, good), noErr);

    // A save onto a file that the system refuses to write: _lwrite fails, the write callback
    // raises the library's error, and the save ends with writErr.
    test::ScratchDir scratch;
    const std::string path = scratch / "read-only.png";
    test::WriteFileBytes(path, {});
    const HANDLE readOnly = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(readOnly, INVALID_HANDLE_VALUE);
    auto writer = test::MakeModuleSession();
    writer->useFile(static_cast<int>(HandleToLong(readOnly)), true);
    writer->setDocument(test::MakeDocument(test::Shape(plugInModeRGBColor, 8, 3, 6, 6)));
    EXPECT_EQ(writer->runSave(), writErr);
    EXPECT_EQ(writer->liveBuffers(), 0u);
    EXPECT_TRUE(writer->fileContents().empty());
    writer.reset();
}

// Damaged pixel data or transparency is refused by the pass that meets it, as on Linux.
TEST_F(ModuleSession, DamagedFilesAreRefusedByThePassThatMeetsThem)
{
    using test::damaged::Pass;
    for (const test::damaged::DamageCase& c : test::damaged::DamageCases()) {
        SCOPED_TRACE(c.name);
        auto session = test::MakeModuleSession();
        const test::damaged::Opened opened = test::damaged::OpenInSteps(*session, test::damaged::DamagedFile(c));
        EXPECT_EQ(session->liveBuffers(), 0u);
        EXPECT_EQ(session->format().data, nullptr);
        if (c.refusedBy == Pass::kHeader) {
            EXPECT_EQ(opened.header, kReadFailed);
            continue;
        }
        ASSERT_EQ(opened.header, noErr);
        if (c.refusedBy == Pass::kNone) {
            EXPECT_EQ(opened.rows, noErr);
            continue;
        }
        EXPECT_EQ(opened.rows, kReadFailed);
        EXPECT_EQ(opened.rowsTaken, c.rows < 0 ? static_cast<int64_t>(c.image.shape.height) : c.rows);
    }
}

}  // namespace
