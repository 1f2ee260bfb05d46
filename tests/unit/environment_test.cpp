/*
 * Checks how the environment of a child process is built and read, as lists of NAME=value strings.
 * One table test passes a list, some folders and a rule set to with_folders_first_on_path and
 * compares the whole returned list, so the order and the untouched entries count too. The other
 * test looks single names up with environment_value. Both run under POSIX and Windows rules on
 * whatever system builds the tests, since the rules are an argument.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/environment.h"

using namespace orvane::platform;

// Folders that already lead PATH in the asked order are kept, and the missing ones go in right
// after them. With /opt/orvane and /home/a/tools asked for, /opt/orvane:/usr/bin becomes
// /opt/orvane:/home/a/tools:/usr/bin. If PATH starts with the second folder, nothing leads in
// order, so both go in front and the second stands there twice.
TEST(ChildEnvironment, ToolFoldersComeFirstOnPath) {
    const struct {
        const char* label;
        Environment before;
        std::vector<std::string> folders;
        // Decides the separator (: or ;) and whether names and folders are compared by their exact
        // letters.
        EnvironmentRules rules;
        // Compared as a whole list: a changed PATH stays at its place under the name as written, a
        // missing one is added at the end.
        Environment after;
    } cases[] = {
        {"put in front, the rest kept in order",
         {"HOME=/home/a", "PATH=/usr/bin:/bin", "LANG=C.UTF-8"}, {"/opt/orvane"}, POSIX_RULES,
         {"HOME=/home/a", "PATH=/opt/orvane:/usr/bin:/bin", "LANG=C.UTF-8"}},
        {"already first: unchanged", {"PATH=/opt/orvane:/usr/bin"}, {"/opt/orvane"}, POSIX_RULES,
         {"PATH=/opt/orvane:/usr/bin"}},
        {"only first counts", {"PATH=/usr/bin:/opt/orvane"}, {"/opt/orvane"}, POSIX_RULES,
         {"PATH=/opt/orvane:/usr/bin:/opt/orvane"}},
        {"a longer folder is another folder", {"PATH=/opt/orvane2:/bin"}, {"/opt/orvane"}, POSIX_RULES,
         {"PATH=/opt/orvane:/opt/orvane2:/bin"}},
        {"no PATH", {"HOME=/h"}, {"/opt/orvane"}, POSIX_RULES, {"HOME=/h", "PATH=/opt/orvane"}},
        {"empty PATH", {"PATH="}, {"/opt/orvane"}, POSIX_RULES, {"PATH=/opt/orvane"}},
        {"names are exact here", {"path=/x", "PATHS=/y"}, {"/o"}, POSIX_RULES,
         {"path=/x", "PATHS=/y", "PATH=/o"}},
        {"the first of two PATH entries", {"PATH=/a", "PATH=/b"}, {"/o"}, POSIX_RULES,
         {"PATH=/o:/a", "PATH=/b"}},
        {"Windows: the name as written, drive entries skipped",
         {"=C:=C:\\work", "Path=C:\\Windows;C:\\Windows\\System32"}, {"C:\\Orvane"}, WINDOWS_RULES,
         {"=C:=C:\\work", "Path=C:\\Orvane;C:\\Windows;C:\\Windows\\System32"}},
        {"Windows: first already, in other letters", {"PATH=c:\\orvane;C:\\Windows"}, {"C:\\Orvane"},
         WINDOWS_RULES, {"PATH=c:\\orvane;C:\\Windows"}},
        {"two folders, in their order", {"PATH=/usr/bin"}, {"/opt/orvane", "/home/a/tools"}, POSIX_RULES,
         {"PATH=/opt/orvane:/home/a/tools:/usr/bin"}},
        {"both first already", {"PATH=/opt/orvane:/home/a/tools:/usr/bin"}, {"/opt/orvane", "/home/a/tools"},
         POSIX_RULES, {"PATH=/opt/orvane:/home/a/tools:/usr/bin"}},
        {"only the first first: not repeated", {"PATH=/opt/orvane:/usr/bin"}, {"/opt/orvane", "/home/a/tools"},
         POSIX_RULES, {"PATH=/opt/orvane:/home/a/tools:/usr/bin"}},
        {"the second first: both go in front", {"PATH=/home/a/tools:/usr/bin"},
         {"/opt/orvane", "/home/a/tools"}, POSIX_RULES, {"PATH=/opt/orvane:/home/a/tools:/home/a/tools:/usr/bin"}},
        {"an empty entry (the working folder) is kept", {"PATH=/opt/orvane::/bin"},
         {"/opt/orvane", "/t"}, POSIX_RULES, {"PATH=/opt/orvane:/t::/bin"}},
        {"all of PATH matched", {"PATH=/opt/orvane"}, {"/opt/orvane", "/t"}, POSIX_RULES,
         {"PATH=/opt/orvane:/t"}},
        {"no PATH, two folders", {}, {"/o", "/t"}, POSIX_RULES, {"PATH=/o:/t"}},
        {"Windows: two folders", {"Path=C:\\Windows"}, {"C:\\Orvane", "C:\\Users\\a\\Tools"}, WINDOWS_RULES,
         {"Path=C:\\Orvane;C:\\Users\\a\\Tools;C:\\Windows"}},
    };
    // An empty PATH must give just the folder, with no separator left at the end, because an empty
    // entry means the working folder.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(with_folders_first_on_path(c.before, c.folders, c.rules), c.after);
    }
}

TEST(ChildEnvironment, ValueOfTheFirstEntryThatSetsTheName) {
    // Entries chosen for where the name ends: =C:=C:\work has a name that itself starts with =,
    // and A=x=y has a second = that belongs to the value.
    const Environment environment = {"=C:=C:\\work", "HOME=/h", "EMPTY=", "A=x=y", "HOME=/other",
                                     "Path=C:\\W"};
    EXPECT_EQ(environment_value(environment, "HOME", POSIX_RULES), "/h");
    // Set to nothing is an empty string, which is not the same answer as the nullopt for a name
    // that is not set.
    EXPECT_EQ(environment_value(environment, "EMPTY", POSIX_RULES), "");
    EXPECT_EQ(environment_value(environment, "A", POSIX_RULES), "x=y");
    EXPECT_EQ(environment_value(environment, "=C:", WINDOWS_RULES), "C:\\work");
    EXPECT_EQ(environment_value(environment, "PATH", WINDOWS_RULES), "C:\\W");
    // The list holds Path, which matches PATH only under the Windows rules.
    EXPECT_EQ(environment_value(environment, "PATH", POSIX_RULES), std::nullopt);
    // A name must match whole: HOM is the start of HOME but is not set.
    EXPECT_EQ(environment_value(environment, "HOM", POSIX_RULES), std::nullopt);
}
