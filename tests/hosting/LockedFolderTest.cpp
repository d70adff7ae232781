// An output whose target is a writable file in a folder that takes no new file: refused, as
// lumarine has it, or written over in place when the host asks for it (GIMP's own PNG export
// replaces such a file); every other target is still replaced by a rename.
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hosting/OutputFile.h"
#include "tests/support/TestFiles.h"

namespace lumarine::hosting {
namespace {

struct Attempt {
    bool ran = false;  // false: root here keeps its permission override
    bool placed = false;
    bool inPlace = false;
    std::string error;
};

// The output made, written and committed in a child process that goes without the capabilities by
// which root passes file permissions (access() takes them from the permitted set, which a process
// cannot take back once dropped), so that a folder without write permission stops it too.
Attempt WriteWithoutOverride(const std::string& target, LockedFolder locked, const std::string& bytes)
{
    int ends[2];
    if (::pipe(ends) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        char outcome = 'n';
        if (::geteuid() == 0) {
            __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
            __user_cap_data_struct caps[2]{};
            const uint32_t passes = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);
            if (::syscall(SYS_capget, &header, caps) != 0) ::_exit(1);
            caps[0].effective &= ~passes;
            caps[0].permitted &= ~passes;
            if (::syscall(SYS_capset, &header, caps) != 0) {
                if (::write(ends[1], "-", 1) < 0) ::_exit(1);
                ::_exit(0);
            }
        }
        std::string error;
        OutputFile out;
        bool placed = out.create(target, &error, ExistingFile::replaced, locked);
        if (placed) {
            outcome = out.inPlace() ? 'i' : 'r';
            placed = ::write(out.fd(), bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
                     out.commit(&error);
        }
        const std::string report = std::string(1, placed ? outcome : 'n') + error;
        if (::write(ends[1], report.data(), report.size()) < 0) ::_exit(1);
        ::_exit(0);
    }
    ::close(ends[1]);
    std::string report;
    char buffer[512];
    for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<size_t>(got));
    ::close(ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    Attempt attempt;
    if (report.empty() || report[0] == '-') {
        attempt.error = "status " + std::to_string(status);
        return attempt;
    }
    attempt.ran = true;
    attempt.placed = report[0] != 'n';
    attempt.inPlace = report[0] == 'i';
    attempt.error = report.substr(1);
    return attempt;
}

ino_t InodeOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

mode_t ModeOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::string Text(const std::vector<uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

TEST(LockedFolder, AWritableFileThereIsWrittenOverInPlaceOnlyWhenTheHostAsks)
{
    struct Case {
        const char* name;
        bool folderLocked;
        const char* existing;  // the file's bytes, nullptr for none
        mode_t fileMode;
        LockedFolder locked;
        bool placed;
        bool inPlace;
        const char* error;  // the start of the reason when not placed ("" for a placed one)
    };
    const std::string longer(200000, 'o');
    const Case cases[] = {
        {"asked: a longer file is written over", true, longer.c_str(), 0640, LockedFolder::overwritten, true, true, ""},
        {"asked: a shorter file is written over", true, "old", 0604, LockedFolder::overwritten, true, true, ""},
        {"not asked: refused as before", true, "old", 0644, LockedFolder::refused, false, false, "directory "},
        {"asked: a new file cannot be made", true, nullptr, 0, LockedFolder::overwritten, false, false, "directory "},
        {"asked: a read-only file stays", true, "old", 0444, LockedFolder::overwritten, false, false,
         "exists and is not writable"},
        {"asked, but the folder takes a temporary: renamed", false, "old", 0640, LockedFolder::overwritten, true, false, ""},
    };
    const std::string bytes = "the new file, " + std::string(100000, 'n');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScratchDir scratch;
        const std::string dir = scratch / "folder";
        const std::string target = dir + "/picture.png";
        ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
        if (c.existing != nullptr) {
            test::WriteFileText(target, c.existing);
            ASSERT_EQ(::chmod(target.c_str(), c.fileMode), 0);
            // A second name of the file: written over in place, it sees the new bytes.
            ASSERT_EQ(::link(target.c_str(), (scratch / "other-name").c_str()), 0);
        }
        const ino_t inode = InodeOf(target);
        if (c.folderLocked) {
            ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
        }
        const Attempt attempt = WriteWithoutOverride(target, c.locked, bytes);
        ::chmod(dir.c_str(), 0755);
        if (!attempt.ran) GTEST_SKIP() << "root here keeps its permission override " << attempt.error;
        EXPECT_EQ(attempt.placed, c.placed) << attempt.error;
        EXPECT_EQ(attempt.inPlace, c.inPlace);
        if (!c.placed) {
            EXPECT_EQ(attempt.error.rfind(c.error, 0), 0u) << attempt.error;
        }
        if (c.placed) {
            EXPECT_EQ(Text(test::ReadFileBytes(target)), bytes);
            EXPECT_EQ(ModeOf(target), c.fileMode);
            EXPECT_EQ(InodeOf(target) == inode, c.inPlace);
            EXPECT_EQ(Text(test::ReadFileBytes(scratch / "other-name")) == bytes, c.inPlace);
        } else if (c.existing != nullptr) {
            EXPECT_EQ(Text(test::ReadFileBytes(target)), c.existing);
        }
        // No temporary is left, nor any other name.
        EXPECT_EQ(test::ListDirectory(dir), c.existing != nullptr || c.placed ? std::vector<std::string>{"picture.png"}
                                                                              : std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace lumarine::hosting
