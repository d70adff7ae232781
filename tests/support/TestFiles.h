// Files for the tests: the module file that the build made, a scratch directory of a test's own,
// a directory's names, and whole files read and written.
#ifndef LUMARINE_TESTS_SUPPORT_TESTFILES_H
#define LUMARINE_TESTS_SUPPORT_TESTFILES_H

#include <cstdint>
#include <string>
#include <vector>

namespace lumarine::test {

// The module file that the build made, as the test's environment names it (LUMARINE_MODULE);
// fails the test and answers an empty path when it names none.
std::string ModulePath();

// A directory of its own for a test, in the system's temporary directory, removed with
// everything in it at the end.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // Names in the directory, sorted.
    std::vector<std::string> list() const;

private:
    std::string path_;
};

// Names in a directory, sorted; none when it cannot be read.
std::vector<std::string> ListDirectory(const std::string& path);

// Whole files; these throw std::runtime_error when the system refuses.
std::vector<uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
void WriteFileText(const std::string& path, const std::string& text);
// Whether the name is taken (a dangling symbolic link counts).
bool FileExists(const std::string& path);

}  // namespace lumarine::test

#endif
