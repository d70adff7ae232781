// Opens that must end with kReadFailed: files that are not PNG, cut off, damaged, interlaced, or
// no longer the file that the header pass described. After each, nothing may be left behind and
// the rows already handed over stay with the host.
#include <gtest/gtest.h>
#include <png.h>

#include <functional>

#include "tests/read/ReadFixtures.h"
#include "tests/support/PngChunks.h"
#include "tests/support/PngFixtures.h"
#include "tests/support/TestHost.h"

using namespace lumarine;
using namespace lumarine::test;
using namespace lumarine::test::read;

namespace {

// Big enough that libpng reads its image data in several pieces, so that rows reach the host
// before a fault late in the data is met.
PngShape RowsFixture()
{
    PngShape shape;
    shape.width = 100;
    shape.height = 60;
    shape.colorType = PNG_COLOR_TYPE_RGB;
    shape.bitDepth = 8;
    shape.seed = 5;
    return shape;
}

struct Outcome {
    ResultCode code;
    std::string stderrText;
    int64_t rowsTaken;
};

// Runs a whole open as the host does, with the header fields preset so that a failure in the
// header pass can be seen to leave them alone.
Outcome Open(host::HostSession& session, const std::vector<uint8_t>& file)
{
    session.useMemoryFile(file);
    PresetHeaderFields(session.format());
    ::testing::internal::CaptureStderr();
    const ResultCode code = session.runOpen();
    Outcome outcome{code, ::testing::internal::GetCapturedStderr(), session.record.count(host::HostCall::advanceState)};
    return outcome;
}

// The rows the host took are the file's first rows, exactly.
void ExpectRowsTakenAreTheFilesRows(host::HostSession& session, const PngShape& shape, const std::vector<uint8_t>& good,
                                    int64_t rowsTaken)
{
    auto document = std::dynamic_pointer_cast<host::Document>(session.document());
    ASSERT_NE(document, nullptr);
    const Rows expected = ExpectedHostRows(shape, MakeFileRows(shape), good);
    const Rows delivered = DocumentRows(*document);
    for (int64_t r = 0; r < rowsTaken; ++r)
        EXPECT_EQ(delivered[static_cast<size_t>(r)], expected[static_cast<size_t>(r)]) << "row " << r;
}

enum class FailsIn { kHeaderPass, kRowPass };

struct DamageCase {
    std::string name;
    std::function<std::vector<uint8_t>(const std::vector<uint8_t>&)> damage;
    FailsIn where;
    // For the row pass: how many rows reach the host (-1: some, but not all).
    int64_t rows;
};

// gtest shows a case by its name rather than by its bytes.
void PrintTo(const DamageCase& damage, std::ostream* out)
{
    *out << damage.name;
}

// A cut at this fraction of the span of the image data chunks.
std::vector<uint8_t> CutInsideIdat(const std::vector<uint8_t>& good, double fraction)
{
    const std::vector<ChunkAt> idats = ChunksOfType(good, "IDAT");
    const size_t begin = idats.front().offset + 8;
    const size_t end = idats.back().offset + 8 + idats.back().length;
    return Truncate(good, begin + static_cast<size_t>(static_cast<double>(end - begin) * fraction));
}

std::vector<DamageCase> DamageCases()
{
    const int64_t all = RowsFixture().height;
    auto chunk = [](const std::vector<uint8_t>& f, const char* type) { return ChunksOfType(f, type).at(0); };
    return {
        {"Empty", [](const auto&) { return std::vector<uint8_t>{}; }, FailsIn::kHeaderPass, 0},
        {"NoSignature",
         [](auto f) {
             f[1] = 'X';
             return f;
         },
         FailsIn::kHeaderPass, 0},
        {"FilterSignatureInstead",
         [](auto f) {
             const char signature[] = "onebrain";
             std::copy(signature, signature + 8, f.begin());
             return f;
         },
         FailsIn::kHeaderPass, 0},
        {"CutInsideSignature", [](const auto& f) { return Truncate(f, 5); }, FailsIn::kHeaderPass, 0},
        {"CutAfterSignature", [](const auto& f) { return Truncate(f, 8); }, FailsIn::kHeaderPass, 0},
        {"CutInsideIhdr", [](const auto& f) { return Truncate(f, 20); }, FailsIn::kHeaderPass, 0},
        {"CutAfterIhdr", [](const auto& f) { return Truncate(f, 33); }, FailsIn::kHeaderPass, 0},
        {"CutInsideIdatHeader", [chunk](const auto& f) { return Truncate(f, chunk(f, "IDAT").offset + 5); },
         FailsIn::kHeaderPass, 0},
        {"CrcErrorInIhdr",
         [chunk](auto f) {
             f[chunk(f, "IHDR").offset + 8 + 13] ^= 0x01;
             return f;
         },
         FailsIn::kHeaderPass, 0},
        {"BadIhdrWithGoodCrc",
         [chunk](auto f) {
             const ChunkAt ihdr = chunk(f, "IHDR");
             f[ihdr.offset + 8 + 8] = 3;  // bit depth 3 exists for no colour type
             FixCrc(f, ihdr);
             return f;
         },
         FailsIn::kHeaderPass, 0},
        {"CutEarlyInIdat", [](const auto& f) { return CutInsideIdat(f, 0.05); }, FailsIn::kRowPass, 0},
        {"CutLateInIdat", [](const auto& f) { return CutInsideIdat(f, 0.9); }, FailsIn::kRowPass, -1},
        {"CutBeforeIend", [chunk](const auto& f) { return Truncate(f, chunk(f, "IEND").offset); }, FailsIn::kRowPass,
         all},
        {"CutInsideIend", [chunk](const auto& f) { return Truncate(f, chunk(f, "IEND").offset + 6); },
         FailsIn::kRowPass, all},
        {"CrcErrorInALaterIdat",
         [](const auto& f) {
             std::vector<uint8_t> split = SplitIdat(f, 1000);
             const std::vector<ChunkAt> idats = ChunksOfType(split, "IDAT");
             const ChunkAt& late = idats.at(idats.size() * 3 / 4);
             split[late.offset + 8 + late.length + 3] ^= 0x40;
             return split;
         },
         FailsIn::kRowPass, -1},
        {"DamagedDataInALaterIdat",
         [](const auto& f) {
             std::vector<uint8_t> split = SplitIdat(f, 1000);
             const std::vector<ChunkAt> idats = ChunksOfType(split, "IDAT");
             const ChunkAt& late = idats.at(idats.size() * 3 / 4);
             // Every byte set makes an invalid deflate stream wherever a block boundary falls in it.
             std::fill(split.begin() + static_cast<std::ptrdiff_t>(late.offset + 8),
                       split.begin() + static_cast<std::ptrdiff_t>(late.offset + 8 + late.length), 0xFF);
             FixCrc(split, late);
             return split;
         },
         FailsIn::kRowPass, -1},
    };
}

class DamagedFile : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedFile, EndsWithReadFailedAndReleasesEverything)
{
    const DamageCase& c = GetParam();
    const PngShape shape = RowsFixture();
    const std::vector<uint8_t> good = MakePng(shape);
    const std::vector<uint8_t> bad = c.damage(good);
    auto session = MakeSession();
    const Outcome outcome = Open(*session, bad);

    EXPECT_EQ(outcome.code, kReadFailed);
    EXPECT_NE(outcome.stderrText.find("libpng error:"), std::string::npos) << outcome.stderrText;
    EXPECT_TRUE(NothingLeftBehind(*session));
    if (c.where == FailsIn::kHeaderPass) {
        ExpectHeaderFieldsPreset(session->format());
        EXPECT_EQ(session->record.count(host::HostCall::allocateBuffer), 0);
        EXPECT_EQ(outcome.rowsTaken, 0);
        return;
    }
    EXPECT_EQ(session->format().imageSize.h, static_cast<int16_t>(shape.width));
    EXPECT_EQ(session->record.count(host::HostCall::allocateBuffer), 1);
    if (c.rows >= 0)
        EXPECT_EQ(outcome.rowsTaken, c.rows);
    else {
        EXPECT_GT(outcome.rowsTaken, 0);
        EXPECT_LT(outcome.rowsTaken, shape.height);
    }
    EXPECT_EQ(session->record.count(host::HostCall::progress), outcome.rowsTaken);
    ExpectRowsTakenAreTheFilesRows(*session, shape, good, outcome.rowsTaken);
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedFile, ::testing::ValuesIn(DamageCases()),
                         [](const auto& param) { return param.param.name; });

TEST(ReadFailure, AFailingFileReadEndsWithReadFailed)
{
    const PngShape shape = RowsFixture();
    const std::vector<uint8_t> good = MakePng(shape);
    const ChunkAt idat = ChunksOfType(good, "IDAT").at(0);
    struct Case {
        int64_t atByte;
        bool headerPass;
    };
    for (const Case c : {Case{0, true}, Case{16, true}, Case{static_cast<int64_t>(idat.offset + 8 + idat.length / 2), false}}) {
        SCOPED_TRACE(c.atByte);
        auto session = MakeSession();
        session->setup.failFileAtByte = c.atByte;
        const Outcome outcome = Open(*session, good);
        EXPECT_EQ(outcome.code, kReadFailed);
        EXPECT_NE(outcome.stderrText.find("Read Error"), std::string::npos);
        EXPECT_TRUE(NothingLeftBehind(*session));
        EXPECT_EQ(session->record.count(host::HostCall::allocateBuffer), c.headerPass ? 0 : 1);
    }
}

// Each read pass's first read of the file, and every later one, ends the pass when it fails: the
// pass answers kReadFailed with data null, whichever read it was.
TEST(ReadFailure, AFailedReadCallEndsEitherPass)
{
    const PngShape shape = RowsFixture();
    const std::vector<uint8_t> good = MakePng(shape);
    for (int16_t selector : {formatSelectorReadStart, formatSelectorReadContinue}) {
        for (int64_t call : {0, 1, 2}) {
            SCOPED_TRACE(std::to_string(selector) + ", read call " + std::to_string(call));
            auto session = MakeSession();
            session->useMemoryFile(good);
            if (selector == formatSelectorReadContinue) {
                ASSERT_EQ(RunHeaderPass(*session), noErr);
                AttachDocument(*session);
            }
            session->setup.failFileRead.index = session->record.count(host::HostCall::fileRead) + call;
            session->format().data = reinterpret_cast<void*>(0x10);
            ::testing::internal::CaptureStderr();
            const ResultCode code = session->call(selector);
            ::testing::internal::GetCapturedStderr();
            EXPECT_EQ(code, kReadFailed);
            EXPECT_EQ(session->format().data, nullptr);
            EXPECT_EQ(session->record.count(host::HostCall::advanceState), 0);
            EXPECT_TRUE(NothingLeftBehind(*session));
        }
    }
}

// The row pass reads the header again and must find the file that the row buffer is sized for.
struct SwapCase {
    std::string name;
    PngShape second;
};

class FileSwappedBeforeRows : public ::testing::TestWithParam<SwapCase> {};

PngShape Base()
{
    PngShape shape;
    shape.width = 12;
    shape.height = 6;
    shape.colorType = PNG_COLOR_TYPE_RGB;
    shape.bitDepth = 8;
    return shape;
}

PngShape Changed(std::function<void(PngShape&)> change)
{
    PngShape shape = Base();
    change(shape);
    return shape;
}

TEST_P(FileSwappedBeforeRows, IsRefusedBeforeAnyRowIsDecoded)
{
    auto session = MakeSession();
    session->useMemoryFile(MakePng(Base()));
    ASSERT_EQ(RunHeaderPass(*session), noErr);
    AttachDocument(*session);
    session->useMemoryFile(MakePng(GetParam().second));

    ::testing::internal::CaptureStderr();
    const ResultCode code = session->call(formatSelectorReadContinue);
    const std::string messages = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, kReadFailed);
    EXPECT_NE(messages.find("libpng error:"), std::string::npos);
    EXPECT_EQ(session->record.count(host::HostCall::allocateBuffer), 0);
    EXPECT_EQ(session->record.count(host::HostCall::advanceState), 0);
    EXPECT_TRUE(NothingLeftBehind(*session));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileSwappedBeforeRows,
    ::testing::Values(SwapCase{"Wider", Changed([](PngShape& s) { s.width = 13; })},
                      SwapCase{"MuchWider", Changed([](PngShape& s) { s.width = 4000; })},
                      SwapCase{"Narrower", Changed([](PngShape& s) { s.width = 11; })},
                      SwapCase{"Deeper", Changed([](PngShape& s) { s.bitDepth = 16; })},
                      SwapCase{"WithAlpha", Changed([](PngShape& s) { s.colorType = PNG_COLOR_TYPE_RGB_ALPHA; })},
                      SwapCase{"Gray", Changed([](PngShape& s) { s.colorType = PNG_COLOR_TYPE_GRAY; })},
                      SwapCase{"PaletteWithTransparency",
                               Changed([](PngShape& s) {
                                   s.colorType = PNG_COLOR_TYPE_PALETTE;
                                   s.transparentEntries = 2;
                               })},
                      SwapCase{"Interlaced", Changed([](PngShape& s) { s.interlaced = true; })}),
    [](const auto& param) { return param.param.name; });

// A file of the same shape is simply read: the row pass takes its pixels from the file it finds.
TEST(FileSwappedBeforeRows, OfTheSameShapeIsRead)
{
    PngShape other = Base();
    other.seed = 99;
    PngShape palette = Base();
    palette.colorType = PNG_COLOR_TYPE_PALETTE;
    palette.bitDepth = 4;
    for (const PngShape& second : {other, palette}) {
        SCOPED_TRACE(Describe(second));
        auto session = MakeSession();
        session->useMemoryFile(MakePng(Base()));
        ASSERT_EQ(RunHeaderPass(*session), noErr);
        auto document = AttachDocument(*session);
        const std::vector<uint8_t> file = MakePng(second);
        session->useMemoryFile(file);
        EXPECT_EQ(session->call(formatSelectorReadContinue), noErr);
        EXPECT_EQ(DocumentRows(*document), ExpectedHostRows(second, MakeFileRows(second), file));
    }
}

// The host changes the fields that the row buffer is sized from between the two passes.
TEST(HostChangesTheShapeBetweenPasses, IsRefusedBeforeAnyRowIsDecoded)
{
    struct Case {
        std::string name;
        std::function<void(FormatRecord&)> change;
    };
    const Case cases[] = {
        {"MorePlanes", [](FormatRecord& f) { f.planes = 4; }},
        {"FewerPlanes", [](FormatRecord& f) { f.planes = 1; }},
        {"Deeper", [](FormatRecord& f) { f.depth = 16; }},
        {"Shallower", [](FormatRecord& f) { f.depth = 1; }},
        {"Wider", [](FormatRecord& f) { f.imageSize.h = static_cast<int16_t>(f.imageSize.h + 1); }},
        {"Narrower", [](FormatRecord& f) { f.imageSize.h = static_cast<int16_t>(f.imageSize.h - 5); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = MakeSession();
        session->useMemoryFile(MakePng(Base()));
        ASSERT_EQ(RunHeaderPass(*session), noErr);
        c.change(session->format());
        const FormatRecord changed = session->format();
        // A document as the host now describes it, so that only the module can object.
        auto document = std::make_shared<host::Document>(
            Shape(changed.imageMode, changed.depth, changed.depth < 8 ? 1 : changed.planes, changed.imageSize.h,
                  changed.imageSize.v));
        session->setDocument(document);
        session->format().planes = changed.planes;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(session->call(formatSelectorReadContinue), kReadFailed);
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(session->record.count(host::HostCall::allocateBuffer), 0);
        EXPECT_EQ(session->record.count(host::HostCall::advanceState), 0);
        EXPECT_TRUE(NothingLeftBehind(*session));
    }
}

}  // namespace
