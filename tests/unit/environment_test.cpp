#include <gtest/gtest.h>

#include "platform/environment.h"

using namespace orvane::platform;

TEST(ChildEnvironment, ToolFolderComesFirstOnPath) {
    const struct {
        const char* label;
        Environment before;
        const char* folder;
        EnvironmentRules rules;
        Environment after;
    } cases[] = {
        {"put in front, the rest kept in order",
         {"HOME=/home/a", "PATH=/usr/bin:/bin", "LANG=C.UTF-8"}, "/opt/orvane", POSIX_RULES,
         {"HOME=/home/a", "PATH=/opt/orvane:/usr/bin:/bin", "LANG=C.UTF-8"}},
        {"already first: unchanged", {"PATH=/opt/orvane:/usr/bin"}, "/opt/orvane", POSIX_RULES,
         {"PATH=/opt/orvane:/usr/bin"}},
        {"only first counts", {"PATH=/usr/bin:/opt/orvane"}, "/opt/orvane", POSIX_RULES,
         {"PATH=/opt/orvane:/usr/bin:/opt/orvane"}},
        {"a longer folder is another folder", {"PATH=/opt/orvane2:/bin"}, "/opt/orvane", POSIX_RULES,
         {"PATH=/opt/orvane:/opt/orvane2:/bin"}},
        {"no PATH", {"HOME=/h"}, "/opt/orvane", POSIX_RULES, {"HOME=/h", "PATH=/opt/orvane"}},
        {"empty PATH", {"PATH="}, "/opt/orvane", POSIX_RULES, {"PATH=/opt/orvane"}},
        {"names are exact here", {"path=/x", "PATHS=/y"}, "/o", POSIX_RULES,
         {"path=/x", "PATHS=/y", "PATH=/o"}},
        {"the first of two PATH entries", {"PATH=/a", "PATH=/b"}, "/o", POSIX_RULES,
         {"PATH=/o:/a", "PATH=/b"}},
        {"Windows: the name as written, drive entries skipped",
         {"=C:=C:\\work", "Path=C:\\Windows;C:\\Windows\\System32"}, "C:\\Orvane", WINDOWS_RULES,
         {"=C:=C:\\work", "Path=C:\\Orvane;C:\\Windows;C:\\Windows\\System32"}},
        {"Windows: first already, in other letters", {"PATH=c:\\orvane;C:\\Windows"}, "C:\\Orvane",
         WINDOWS_RULES, {"PATH=c:\\orvane;C:\\Windows"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(with_folder_first_on_path(c.before, c.folder, c.rules), c.after);
    }
}

TEST(ChildEnvironment, ValueOfTheFirstEntryThatSetsTheName) {
    const Environment environment = {"=C:=C:\\work", "HOME=/h", "EMPTY=", "A=x=y", "HOME=/other",
                                     "Path=C:\\W"};
    EXPECT_EQ(environment_value(environment, "HOME", POSIX_RULES), "/h");
    EXPECT_EQ(environment_value(environment, "EMPTY", POSIX_RULES), "");
    EXPECT_EQ(environment_value(environment, "A", POSIX_RULES), "x=y");
    EXPECT_EQ(environment_value(environment, "=C:", WINDOWS_RULES), "C:\\work");
    EXPECT_EQ(environment_value(environment, "PATH", WINDOWS_RULES), "C:\\W");
    EXPECT_EQ(environment_value(environment, "PATH", POSIX_RULES), std::nullopt);
    EXPECT_EQ(environment_value(environment, "HOM", POSIX_RULES), std::nullopt);
}
