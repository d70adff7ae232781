// Paths as text: the lexical resolution that a host uses for a place reached upward from its own
// folder (the GIMP plug-in's way to lib/lumarine/), shown plainly when no file is there.
#include "hosting/Paths.h"

#include <gtest/gtest.h>

namespace lumarine::hosting {
namespace {

TEST(Paths, LexicallyNormalUndoesOnlyWhatTextCan)
{
    const struct {
        const char* path;
        const char* normal;
    } cases[] = {
        {"/usr/lib/gimp/2.0/plug-ins/file-lumarine/../../../../lumarine/Lumarine.so", "/usr/lib/lumarine/Lumarine.so"},
        {"/a/./b//c/", "/a/b/c"},
        {"/a/b/..", "/a"},
        {"/..", "/"},
        {"/../a", "/a"},
        {"a/..", "."},
        {"a/../..", ".."},
        {"../../a/../b", "../../b"},
        {"", "."},
        {"-", "-"},
        {"/", "/"},
        {"a/.../b", "a/.../b"},
    };
    for (const auto& c : cases) EXPECT_EQ(LexicallyNormal(c.path), c.normal) << c.path;
}

}  // namespace
}  // namespace lumarine::hosting
