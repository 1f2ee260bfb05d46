#include <gtest/gtest.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <clocale>
#include <cctype>
#include <filesystem>
#include <string>

#include "platform/paths.h"
#include "platform/process.h"
#include "support/portable.h"
#include "text/ascii_case.h"
#include "text/form_fields.h"
#include "text/html.h"
#include "text/json_writer.h"
#include "text/path_normalise.h"
#include "text/unicode.h"

using namespace orvane::text;

TEST(Html, EscapesTheFiveSpecialCharacters) {
    EXPECT_EQ(html_escape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&#34;e&#39;f");
    EXPECT_EQ(html_escape("plain é"), "plain é");
}

TEST(Unicode, TrimRemovesUnicodeWhiteSpaceOnly) {
    const struct {
        std::string input;
        std::string expected;
    } cases[] = {
        {"  x  ", "x"},
        {"\t\n\v\f\r x \r\n", "x"},
        {"\u00a0\u2003x\u3000\u2029", "x"},  // no-break, em space, ideographic, paragraph sep.
        {"\u200bx", "\u200bx"},              // zero-width space is not white space
        {"   ", ""},
        {"a b", "a b"},
        {"\xff x \xff", "\xff x \xff"},  // malformed bytes are kept, not eaten
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(trim(c.input), c.expected);
    }
}

TEST(Unicode, SplitAtSpace) {
    const auto pieces = split_at_space(" \x1b[0;94m  45.3\u00a0x ");
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0], "\x1b[0;94m");
    EXPECT_EQ(pieces[1], "45.3");
    EXPECT_EQ(pieces[2], "x");
}

// Expected texts are what the reference JSON encoder (ensure_ascii, default
// separators) prints for the same values.
TEST(JsonWriter, DoublesMatchTheReferenceForm) {
    const struct {
        double value;
        const char* expected;
    } cases[] = {
        {0.0, "0.0"},
        {100.0, "100.0"},
        {45.3, "45.3"},
        {1e16, "1e+16"},
        {1e-7, "1e-07"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e15, "1000000000000000.0"},
        {123456789012345680000.0, "1.2345678901234568e+20"},
        {-2.5, "-2.5"},
        {1e-4, "0.0001"},
        {0.0001234, "0.0001234"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {-0.0, "-0.0"},
        {1e22, "1e+22"},
        {12345.678, "12345.678"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(json_double(c.value), c.expected);
    }
    EXPECT_THROW(json_double(std::numeric_limits<double>::infinity()), std::invalid_argument);
    EXPECT_THROW(json_double(std::nan("")), std::invalid_argument);
}

TEST(JsonWriter, StringsAreAsciiWithLowerCaseEscapes) {
    EXPECT_EQ(json_string("a\"b\\c/d\b\f\n\r\t\x01\x7f \u00e9 \u20ac \U0001F600"),
              R"("a\"b\\c/d\b\f\n\r\t\u0001\u007f \u00e9 \u20ac \ud83d\ude00")");
    EXPECT_EQ(json_string("\xff"), R"("\ufffd")");
}

TEST(JsonWriter, ObjectsUseCommaBlankAndColonBlank) {
    const std::string text = JsonObjectWriter()
                                 .string("status", "downloading")
                                 .integer("percent", 0)
                                 .number("ratio", 100.0)
                                 .boolean("success", true)
                                 .null("path")
                                 .str();
    EXPECT_EQ(text, R"({"status": "downloading", "percent": 0, "ratio": 100.0, "success": true, "path": null})");
    EXPECT_EQ(JsonObjectWriter().str(), "{}");
    // What is written reads back as the same values.
    const auto parsed = nlohmann::json::parse(text);
    EXPECT_EQ(parsed["ratio"].get<double>(), 100.0);
}

TEST(FormFields, UrlEncodedBodies) {
    const auto form = FormFields::from_urlencoded(
        "url=https%3A%2F%2Fx.test%2Fw%3Fv%3D1%26list%3D2&format=mp3&save_path=a+b%2Fc%E2%82%AC&url=second&flag&bad=%zz%4");
    EXPECT_EQ(form.get("url"), "https://x.test/w?v=1&list=2");  // the first of two
    EXPECT_EQ(form.get("format"), "mp3");
    EXPECT_EQ(form.get("save_path"), "a b/c\u20ac");
    EXPECT_EQ(form.get("flag"), "");
    EXPECT_EQ(form.get("bad"), "%zz%4");
    EXPECT_EQ(form.get("missing"), std::nullopt);
    EXPECT_EQ(form.get_or("missing", "mp4"), "mp4");
}

TEST(PathNormalise, PosixRules) {
    const struct {
        const char* input;
        const char* expected;
    } cases[] = {
        {"/a//b/./c/../d/", "/a/b/d"},
        {"/a/b/..", "/a"},
        {"/..", "/"},
        {"/", "/"},
        {"rel/./x/", "rel/x"},
        {"./", "."},
        {"../a/../../b", "../../b"},
        {"a\\b", "a\\b"},  // a backslash is part of a POSIX name
        {"/a b/é.mp3", "/a b/é.mp3"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(normalise_path(c.input, PathRules::posix), c.expected);
    }
    EXPECT_EQ(absolute_path("music/../songs/", "/home/u", PathRules::posix), "/home/u/songs");
    EXPECT_EQ(absolute_path("/srv//x/", "/home/u", PathRules::posix), "/srv/x");
    EXPECT_EQ(absolute_path("", "/home/u/", PathRules::posix), "/home/u");
}

TEST(PathNormalise, WindowsRules) {
    const struct {
        const char* input;
        const char* expected;
    } cases[] = {
        {"C:\\a\\\\b\\.\\c\\..\\d\\", "C:\\a\\b\\d"},
        {"c:/Users/x/../y", "c:\\Users\\y"},
        {"C:\\..\\..", "C:\\"},
        {"C:\\", "C:\\"},
        {"C:foo\\..\\bar\\", "C:bar"},  // drive-relative stays so
        {"C:..\\x", "C:..\\x"},
        {"\\\\server\\share\\a\\..\\b\\", "\\\\server\\share\\b"},
        {"//server/share/../..", "\\\\server\\share\\"},  // never above the share
        {"\\\\server\\share", "\\\\server\\share\\"},
        {"\\\\?\\C:\\x\\..\\y", "\\\\?\\C:\\y"},
        {"\\\\?\\C:\\..", "\\\\?\\C:\\"},
        {"\\\\?\\UNC\\server\\share\\a\\.\\b\\..", "\\\\?\\UNC\\server\\share\\a"},
        {"\\\\?\\UNC\\server\\share\\..", "\\\\?\\UNC\\server\\share\\"},
        {"\\\\.\\pipe\\x", "\\\\.\\pipe\\x"},
        {"\\a/b\\", "\\a\\b"},
        {"rel//x/./", "rel\\x"},
        {"..\\a\\..\\..\\b", "..\\..\\b"},
        {"./", "."},
        {"D:\\Musik\\Café & Tee", "D:\\Musik\\Café & Tee"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(normalise_path(c.input, PathRules::windows), c.expected);
    }
}

TEST(PathNormalise, WindowsAbsolute) {
    // Drive E: remembers E:\work; drive F: has no folder of its own, and a
    // stale entry for G: names another drive.
    const DriveFolder drive_folder = [](char letter) -> std::string {
        if (letter == 'E') return "E:\\work";
        if (letter == 'G') return "C:\\elsewhere";
        return {};
    };
    const struct {
        const char* input;
        const char* current;
        const char* expected;
    } cases[] = {
        {"music", "C:\\Users\\u", "C:\\Users\\u\\music"},
        {"..\\..\\..\\x", "C:\\Users\\u", "C:\\x"},
        {"music/./", "\\\\nas\\media\\u", "\\\\nas\\media\\u\\music"},
        {"..\\..", "\\\\nas\\media\\u", "\\\\nas\\media\\"},
        {"\\top", "C:\\Users\\u", "C:\\top"},
        {"\\top", "\\\\nas\\media\\u", "\\\\nas\\media\\top"},
        {"c:here", "C:\\Users\\u", "C:\\Users\\u\\here"},
        {"E:here\\..\\there", "C:\\Users\\u", "E:\\work\\there"},
        {"f:x", "C:\\Users\\u", "f:\\x"},
        {"G:x", "C:\\Users\\u", "G:\\x"},
        {"D:\\a\\..\\b", "C:\\Users\\u", "D:\\b"},
        {"\\\\nas\\media\\a\\..\\b\\", "C:\\Users\\u", "\\\\nas\\media\\b"},
        {"\\\\?\\C:\\x\\..\\y", "D:\\", "\\\\?\\C:\\y"},
        {"\\\\?\\UNC\\nas\\media\\a", "D:\\", "\\\\?\\UNC\\nas\\media\\a"},
        {"", "C:\\Users\\u\\", "C:\\Users\\u"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " in " + c.current);
        EXPECT_EQ(absolute_path(c.input, c.current, PathRules::windows, drive_folder), c.expected);
    }
}

namespace {

// A character-class locale in which 'I' and 'i' are no pair: Turkish, made
// at test time with glibc's localedef (none is installed here). The GUI
// thread sets LC_CTYPE from the user's locale while request threads fold
// case, so no answer below may depend on it. Empty when it cannot be made.
std::string turkish_ctype_locale(const std::filesystem::path& folder) {
    if constexpr (portable::on_windows) {
        const char* name = std::setlocale(LC_CTYPE, "Turkish_Turkey.1254");
        return name ? name : "";
    }
    const auto localedef = orvane::platform::find_on_path("localedef");
    if (!localedef) return {};
    const std::string name = "tr_TR.ISO-8859-9";
    const auto made = orvane::platform::run_process(
        {localedef->string(), "-i", "tr_TR", "-f", "ISO-8859-9", (folder / name).string()},
        {.time_limit = std::chrono::seconds(30)}, nullptr, nullptr);
    if (!made.started || made.exit_code != 0) return {};
    portable::set_environment("LOCPATH", folder.string());
    const char* set = std::setlocale(LC_CTYPE, name.c_str());
    return set ? set : "";
}

}  // namespace

TEST(AsciiCase, AnswersAreTheSameUnderAnyLocale) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() /
                            ("orvane-locale-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    fs::create_directories(folder);
    const std::string locale = turkish_ctype_locale(folder);
    struct Restore {
        fs::path folder;
        ~Restore() {
            std::setlocale(LC_CTYPE, "C");
            std::error_code ec;
            fs::remove_all(folder, ec);
        }
    } restore{folder};
    if (locale.empty() || std::tolower('I') == 'i') GTEST_SKIP() << "no Turkish character classes here";

    EXPECT_TRUE(equal_ignoring_case("MULTIPART/FORM-DATA", "multipart/form-data"));
    EXPECT_TRUE(equal_ignoring_case("Host", "HOST"));
    EXPECT_FALSE(equal_ignoring_case("\xdd", "i"));  // a Turkish capital dotted I is no ASCII letter

    httplib::Request request;
    request.set_header("Content-Type", "APPLICATION/X-WWW-FORM-URLENCODED; charset=UTF-8");
    request.body = "url=IMPORTANT";
    EXPECT_EQ(FormFields::from_request(request).get("url"), "IMPORTANT");

    const struct {
        const char* path;
        const char* current;
        const char* expected;
    } paths[] = {
        {"i:clip", "I:\\work", "I:\\work\\clip"},       // drive-relative, on the working drive
        {"I:clip", "i:\\work", "i:\\work\\clip"},
        {"\xe7:clip", "C:\\work", "C:\\work\\\xe7:clip"},  // a letter only in this locale: no drive
    };
    for (const auto& c : paths) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(absolute_path(c.path, c.current, PathRules::windows), c.expected);
    }
}
