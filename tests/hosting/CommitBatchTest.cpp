// Finished outputs placed together: a target keeps its old content until its batch is placed,
// each file is told once, and a file that cannot be placed leaves its target and no temporary.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hosting/CommitBatch.h"
#include "tests/support/TestFiles.h"

namespace lumarine::hosting {
namespace {

using test::FileExists;
using test::ListDirectory;
using test::ReadFileBytes;
using test::ScratchDir;
using test::WriteFileText;

std::string Text(const std::vector<uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// An output to `path` holding `text`, finished and waiting to be placed.
std::shared_ptr<OutputFile> Finished(const std::string& path, const std::string& text)
{
    auto out = std::make_shared<OutputFile>();
    std::string error;
    EXPECT_TRUE(out->create(path, &error)) << error;
    EXPECT_EQ(::write(out->fd(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
    EXPECT_TRUE(out->finish(&error)) << error;
    EXPECT_TRUE(out->awaitsPlacing());
    return out;
}

size_t Temporaries(const std::string& dir)
{
    size_t n = 0;
    for (const std::string& name : ListDirectory(dir)) n += name.rfind(".lumarine-", 0) == 0 ? 1 : 0;
    return n;
}

// What the batch told, from whichever thread it told it.
struct Told {
    std::mutex lock;
    std::map<std::string, std::string> errors;  // by target: "" when placed
    CommitBatch::Done doneFor(const std::string& name)
    {
        return [this, name](bool ok, const std::string& error) {
            std::lock_guard<std::mutex> guard(lock);
            EXPECT_EQ(errors.count(name), 0u) << name << " told twice";
            EXPECT_EQ(ok, error.empty());
            errors[name] = error;
        };
    }
    size_t count()
    {
        std::lock_guard<std::mutex> guard(lock);
        return errors.size();
    }
};

TEST(CommitBatch, TargetsKeepTheirContentUntilTheBatchIsPlaced)
{
    ScratchDir dir;
    const std::string old = dir / "old.png", fresh = dir / "new.png";
    WriteFileText(old, "old content");
    Told told;
    CommitBatch batch(10, std::chrono::hours(1));
    batch.add(Finished(old, "replaced"), told.doneFor("old"));
    batch.add(Finished(fresh, "created"), told.doneFor("new"));
    EXPECT_TRUE(told.errors.empty());
    EXPECT_EQ(Text(ReadFileBytes(old)), "old content");
    EXPECT_FALSE(FileExists(fresh));
    EXPECT_EQ(Temporaries(dir.path()), 2u);

    batch.flush();
    EXPECT_EQ(told.errors, (std::map<std::string, std::string>{{"new", ""}, {"old", ""}}));
    EXPECT_EQ(Text(ReadFileBytes(old)), "replaced");
    EXPECT_EQ(Text(ReadFileBytes(fresh)), "created");
    EXPECT_EQ(Temporaries(dir.path()), 0u);
}

TEST(CommitBatch, PlacesByCountByAgeAndWhenDestroyed)
{
    ScratchDir dir;
    Told told;
    {
        CommitBatch batch(2, std::chrono::hours(1));
        batch.add(Finished(dir / "a", "a"), told.doneFor("a"));
        EXPECT_EQ(told.errors.size(), 0u);
        batch.add(Finished(dir / "b", "b"), told.doneFor("b"));
        EXPECT_EQ(told.errors.size(), 2u);  // the second file filled the batch
        batch.add(Finished(dir / "c", "c"), told.doneFor("c"));
        EXPECT_EQ(told.errors.size(), 2u);
    }
    EXPECT_EQ(told.errors.size(), 3u);
    EXPECT_EQ(Text(ReadFileBytes(dir / "c")), "c");

    // A batch whose oldest file has waited long enough is placed with the next file.
    CommitBatch prompt(100, std::chrono::milliseconds(0));
    prompt.add(Finished(dir / "d", "d"), told.doneFor("d"));
    EXPECT_EQ(told.errors.count("d"), 1u);
    EXPECT_EQ(Text(ReadFileBytes(dir / "d")), "d");
}

// The wait is kept by the batch itself: a file is placed once it has waited, though no other file
// comes after it and nothing flushes the batch.
TEST(CommitBatch, AFileIsPlacedOnceItHasWaitedThoughNoOtherComes)
{
    ScratchDir dir;
    const std::string target = dir / "alone.png";
    WriteFileText(target, "old");
    Told told;
    CommitBatch batch(100, std::chrono::milliseconds(20));
    batch.add(Finished(target, "new"), told.doneFor("alone"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (told.count() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(told.count(), 1u);
    EXPECT_EQ(told.errors["alone"], "");
    EXPECT_EQ(Text(ReadFileBytes(target)), "new");
    EXPECT_EQ(Temporaries(dir.path()), 0u);

    // A second batch after the first was placed: its own file waits its own time, and is placed too.
    batch.add(Finished(dir / "later.png", "later"), told.doneFor("later"));
    while (told.count() == 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(told.count(), 2u);
    EXPECT_EQ(Text(ReadFileBytes(dir / "later.png")), "later");
}

TEST(CommitBatch, AFileThatCannotBePlacedKeepsItsTargetAndLeavesNoTemporary)
{
    ScratchDir dir;
    const std::string blocked = dir / "blocked.png";
    Told told;
    CommitBatch batch(10, std::chrono::hours(1));
    batch.add(Finished(blocked, "new bytes"), told.doneFor("blocked"));
    batch.add(Finished(dir / "fine.png", "fine"), told.doneFor("fine"));
    // What stands at the target by the time the batch is placed cannot be renamed over.
    ASSERT_EQ(::mkdir(blocked.c_str(), 0755), 0);
    WriteFileText(blocked + "/kept", "kept");
    batch.flush();
    EXPECT_NE(told.errors["blocked"].find("cannot rename the finished file to " + blocked), std::string::npos)
        << told.errors["blocked"];
    EXPECT_EQ(told.errors["fine"], "");
    EXPECT_EQ(Text(ReadFileBytes(blocked + "/kept")), "kept");
    EXPECT_EQ(Text(ReadFileBytes(dir / "fine.png")), "fine");
    EXPECT_EQ(Temporaries(dir.path()), 0u);
}

TEST(OutputFile, CommitPlacesAtOnceAndAStreamNeedsNoPlacing)
{
    ScratchDir dir;
    const std::string target = dir / "one.png";
    WriteFileText(target, "old");
    OutputFile out;
    std::string error;
    ASSERT_TRUE(out.create(target, &error)) << error;
    ASSERT_EQ(::write(out.fd(), "new", 3), 3);
    EXPECT_EQ(Text(ReadFileBytes(target)), "old");
    ASSERT_TRUE(out.commit(&error)) << error;
    EXPECT_EQ(Text(ReadFileBytes(target)), "new");
    EXPECT_EQ(Temporaries(dir.path()), 0u);

    OutputFile sink;
    ASSERT_TRUE(sink.create("/dev/null", &error)) << error;
    ASSERT_TRUE(sink.finish(&error)) << error;
    EXPECT_FALSE(sink.awaitsPlacing());
}

}  // namespace
}  // namespace lumarine::hosting
