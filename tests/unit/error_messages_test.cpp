/*
 * Checks the way from a line of yt-dlp output to what the user sees: a plain message found by
 * words in the line, an action that may fix the cause, and the JSON or HTML that carries both
 * along with the original text. Lines no row knows must come through unchanged. Further tests
 * cover the refusal of text that is no link, the warning and live status lines, and the cookie
 * arguments. The last one follows a cookies file through its temporary copy, which lives as long
 * as its RunCookies object.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "download/jobs/replies.h"
#include "download/ytdlp/cookies.h"
#include "download/ytdlp/error_messages.h"
#include "download/ytdlp/ytdlp_output.h"
#include "text/json_writer.h"
#include "platform/paths.h"
#include "support/portable.h"

namespace fs = std::filesystem;
using namespace orvane::download;

namespace {

// Added to lines with different causes below (bot check, private video, age limit), each expecting
// its own message. So the words of the hint, such as cookies or authentication, must not decide
// which row is picked.
const std::string LOGIN_HINT =
    "Use --cookies-from-browser or --cookies for the authentication. See  "
    "https://github.com/yt-dlp/yt-dlp/wiki/FAQ#how-do-i-pass-cookies-to-yt-dlp  for how to manually pass "
    "cookies. Also see  https://github.com/yt-dlp/yt-dlp/wiki/Extractors#exporting-youtube-cookies  for tips "
    "on effectively exporting YouTube cookies";

// Binary mode keeps the line ends as they are on disk, so a copy can be compared byte for byte. A
// file that cannot be opened reads as an empty string.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

// Lines as yt-dlp prints them (the descriptions after "ERROR: "), with the
// hints it adds, and words the plain message must hold.
TEST(ErrorMessages, CapturedLinesGetTheirPlainMessage) {
    struct Case {
        std::string line;
        const char* expected;  // nullptr: no row, the line is shown as it is
    };
    // Several lines hold the words of more than one cause, and the narrower one must win. "Video
    // unavailable" alone gives the unavailable message, but followed by "not made this video
    // available in your country" it gives the country one. "Sign in to confirm you" starts both
    // the bot check and the age check, so a match has to read further. The bot line comes with a
    // curly apostrophe and, in capitals, with a straight one; both must be found.
    const Case cases[] = {
        {"[youtube] dQw4w9WgXcQ: Sign in to confirm you\u2019re not a bot. " + LOGIN_HINT, "Sign-in cookies"},
        {"[youtube] dQw4w9WgXcQ: SIGN IN TO CONFIRM YOU'RE NOT A BOT", "not a bot"},
        {"[youtube] dQw4w9WgXcQ: Please sign in. YouTube is requiring a captcha challenge before playback",
         "not a bot"},
        {"[youtube] aaaaaaaaaaa: Private video. Sign in if you've been granted access to this video. " + LOGIN_HINT,
         "is private"},
        {"[youtube] aaaaaaaaaaa: Video unavailable. This video has been removed by the uploader", "unavailable"},
        {"[youtube] aaaaaaaaaaa: Video unavailable", "unavailable"},
        {"[youtube] aaaaaaaaaaa: Sign in to confirm your age. This video may be inappropriate for some users. " +
             LOGIN_HINT,
         "age-restricted"},
        {"[youtube] aaaaaaaaaaa: Join this channel to get access to members-only content like this video, and "
         "other exclusive perks.",
         "members only"},
        {"[youtube] aaaaaaaaaaa: This live event will begin in 3 hours.", "not begun"},
        {"[youtube] aaaaaaaaaaa: Premieres in 2 days", "not begun"},
        {std::string(LIVE_NOW_DESCRIPTION), "live right now"},
        {"[youtube] aaaaaaaaaaa: Video unavailable. The uploader has not made this video available in your "
         "country\nThis video is available in Japan.",
         "your country"},
        {"[youtube] aaaaaaaaaaa: This content isn't available, try again later. The current session has been "
         "rate-limited by YouTube for up to an hour.",
         "Wait a while"},
        {"[generic] None: Unable to download webpage: HTTP Error 429: Too Many Requests (caused by "
         "<HTTPError 429: Too Many Requests>)",
         "Wait a while"},
        {"unable to download video data: HTTP Error 403: Forbidden", "updating yt-dlp"},
        {"[youtube] aaaaaaaaaaa: Requested format is not available. Use --list-formats for a list of available "
         "formats",
         "formats asked for"},
        // The runtime warning that came before explains the missing formats.
        {"[youtube] aaaaaaaaaaa: Requested format is not available. Use --list-formats for a list of available "
         "formats\nWARNING: [youtube] No supported JavaScript runtime could be found. Only deno is enabled by "
         "default",
         "JavaScript runtime"},
        {"unable to write data: [Errno 28] No space left on device", "disk is full"},
        {"Postprocessing: Error opening output files: No space left on device", "disk is full"},
        {"Unsupported URL: http://127.0.0.1:8000/nomedia.html", "not one yt-dlp can download"},
        {"could not find firefox cookies database in '/home/u/.config/mozilla/firefox', '/home/u/.mozilla/firefox'",
         "could not read the cookies"},
        {"Failed to decrypt with DPAPI. See  https://github.com/yt-dlp/yt-dlp/issues/10927  for more info",
         "Firefox or a cookies.txt file"},
        {"Could not copy Chrome cookie database. See  https://github.com/yt-dlp/yt-dlp/issues/7271  for more info",
         "Close the browser"},
        {"[generic] None: 'not a url' is not a valid URL.", "not a link"},
        {"[generic] None: 'hello there' is not a valid URL. Set --default-search \"ytsearch\" (or run  yt-dlp "
         "\"ytsearch:hello there\" ) to search YouTube",
         "not a link"},
        // No network, as yt-dlp words it through Python's errors.
        {"[generic] None: Unable to download webpage: <urlopen error [Errno -3] Temporary failure in name "
         "resolution> (caused by TransportError('<urlopen error [Errno -3] Temporary failure in name resolution>'))",
         "name could not be looked up"},
        {"[generic] None: Unable to download webpage: <urlopen error [Errno -2] Name or service not known>",
         "name could not be looked up"},
        {"[generic] None: Unable to download webpage: <urlopen error [Errno 111] Connection refused> (caused by "
         "TransportError('<urlopen error [Errno 111] Connection refused>'))",
         "could not be reached"},
        {"[generic] None: Unable to download webpage: timed out", "could not be reached"},
        {"[generic] None: Unable to download webpage: <urlopen error [Errno 101] Network is unreachable>",
         "could not be reached"},
        // The page as the site answered it.
        {"[generic] None: Unable to download webpage: HTTP Error 404: Not Found (caused by <HTTPError 404: Not "
         "Found>)",
         "no page at this address"},
        {"[generic] None: Unable to download webpage: HTTP Error 500: Internal Server Error", "trouble"},
        {"[generic] None: Unable to download webpage: HTTP Error 503: Service Unavailable", "trouble"},
        {"ERROR: something nobody has seen", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const auto plain = plain_error_message(c.line);
        if (!c.expected) {
            // The streamed text is evaluated only when the check fails, that is when there is a
            // message, so *plain is never read from an empty optional.
            EXPECT_FALSE(plain.has_value()) << *plain;
            continue;
        }
        // ASSERT and not EXPECT, since the next line reads *plain. It ends the whole test, so the
        // cases after a failing one do not run.
        ASSERT_TRUE(plain.has_value());
        // Only a few telling words are looked for, so a message can be reworded around them
        // without a change here.
        EXPECT_NE(plain->find(c.expected), std::string_view::npos) << *plain;
    }
}

// The buttons that fix a cause: yt-dlp's update for a 403 (whatever its
// age), the sign-in cookies where the site wants a signed-in user.
TEST(ErrorMessages, ActionsAndTheShownFailure) {
    // A row can exist and still offer nothing to press: an unavailable video or a refused
    // connection has a plain message with the action none.
    const std::pair<const char*, FailureAction> cases[] = {
        {"unable to download video data: HTTP Error 403: Forbidden", FailureAction::update_ytdlp},
        {"[youtube] x: Requested format is not available. Use --list-formats", FailureAction::update_ytdlp},
        {"[youtube] x: Sign in to confirm you\u2019re not a bot", FailureAction::sign_in_cookies},
        {"[youtube] x: Private video. Sign in if you've been granted access", FailureAction::sign_in_cookies},
        {"[youtube] x: Sign in to confirm your age", FailureAction::sign_in_cookies},
        {"could not find firefox cookies database in '/x'", FailureAction::sign_in_cookies},
        {"[youtube] x: Video unavailable", FailureAction::none},
        {"<urlopen error [Errno 111] Connection refused>", FailureAction::none},
    };
    for (const auto& [line, action] : cases) {
        SCOPED_TRACE(line);
        // Tells a line without a row apart from a row whose action is none, and guards the ->
        // below.
        ASSERT_TRUE(plain_error(line));
        EXPECT_EQ(plain_error(line)->action, action);
    }
    // These names go into the JSON as the action, as the 403 case below shows, so whatever reads
    // that JSON depends on the exact spelling.
    EXPECT_EQ(failure_action_name(FailureAction::update_ytdlp), "update-ytdlp");
    EXPECT_EQ(failure_action_name(FailureAction::sign_in_cookies), "sign-in-cookies");

    // The whole object is compared, so key order and spacing count. The expected message is looked
    // up with the shorter "HTTP Error 403", which must find the same row as the full line.
    orvane::text::JsonObjectWriter plain;
    write_failure(plain, shown_failure("HTTP Error 403: Forbidden"));
    EXPECT_EQ(plain.str(), "{\"error\": \"" + std::string(*plain_error_message("HTTP Error 403")) +
                               "\", \"details\": \"HTTP Error 403: Forbidden\", \"action\": \"update-ytdlp\"}");
    // Without a row the line itself becomes the error. Details and action are then null but still
    // present, so a reader finds the same keys in both cases.
    orvane::text::JsonObjectWriter raw;
    write_failure(raw, shown_failure("no row for this"));
    EXPECT_EQ(raw.str(), R"({"error": "no row for this", "details": null, "action": null})");
}

// A tool fetch's reasons as the fetch code words them (curl's text inside).
TEST(ErrorMessages, ToolFetchFailuresInPlainWords) {
    // The reasons differ in their first words and in curl's text, while the cause in the middle
    // decides. A server that cannot be reached and one that does not answer in time both count as
    // no connection; status 503 gives other words than 404, and a checksum that does not match
    // gets none.
    const struct {
        const char* reason;
        const char* expected;  // nullptr: no plain words, the reason stays
    } cases[] = {
        {"yt-dlp could not be updated: the checksum list could not be fetched (the server could not be reached "
         "(Could not resolve host: github.com)). The yt-dlp in use is unchanged.",
         "no connection to the internet"},
        {"Deno could not be fetched: the server could not be reached (Failed to connect to 127.0.0.1 port 9: "
         "Connection refused). The tools folder is unchanged.",
         "no connection to the internet"},
        {"FFmpeg could not be fetched: the server did not answer in time. The tools folder is unchanged.",
         "no connection to the internet"},
        {"yt-dlp could not be updated: the server answered with status 503. The yt-dlp in use is unchanged.",
         "having trouble"},
        {"yt-dlp could not be updated: the server answered with status 404.", "refused it"},
        {"yt-dlp could not be updated: the checksum of the download does not match.", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        // The lead is the same for every case, even where the reason speaks of Deno or FFmpeg. The
        // result must therefore start with the lead passed in, not with one cut out of the reason.
        const auto plain = plain_fetch_failure("yt-dlp could not be updated", c.reason);
        if (!c.expected) {
            EXPECT_FALSE(plain);
            continue;
        }
        ASSERT_TRUE(plain);
        // The lead gets a full stop and a space, then the plain words follow as a sentence of
        // their own.
        EXPECT_TRUE(plain->starts_with("yt-dlp could not be updated. ")) << *plain;
        EXPECT_NE(plain->find(c.expected), std::string::npos) << *plain;
        EXPECT_EQ(plain->find("could not resolve"), std::string::npos);
    }
}

// Text that is no link is refused before anything runs.
TEST(ErrorMessages, NotALink) {
    // An empty answer means the text is not refused. The scheme may be missing if the host has a
    // dot, its letters may be capitals, and a space is allowed after the host (/x y). Empty text
    // is not refused here either.
    for (const char* link : {"https://www.youtube.com/watch?v=abc", "http://127.0.0.1:8000/clip.html",
                             "youtu.be/abc", "www.example.com", "HTTPS://EXAMPLE.COM/x y", ""}) {
        EXPECT_EQ(not_a_link_refusal(link), "") << link;
    }
    // Each text misses something a link needs: a dot in the host when there is no scheme (hello),
    // a scheme before :// or a host after it, or text on both sides of the dot (.com and x.). A
    // space in the host is refused, and so is a link that comes only after other words.
    for (const char* text : {"hello there", "hello", "dQw4w9WgXcQ", "://x", "http://", "a b.com", ".com", "x.",
                             "say https://x.com"}) {
        EXPECT_NE(not_a_link_refusal(text).find("not a link"), std::string_view::npos) << text;
    }
}

TEST(ErrorMessages, FragmentKeepsTheOriginalBehindDetails) {
    // Holds the characters that mean something in HTML, to show that the details are escaped: <b>
    // must come out as &lt;b&gt; and the quotes as &#39; and &#34;, or text from outside could add
    // markup to the page.
    const std::string line = "[youtube] x: Video unavailable <b>&'\"";
    // The plain message is looked up and not written out, so a new wording does not break this
    // check of the markup.
    EXPECT_EQ(failure_fragment(line),
              "<h3 style=\"color:#c0392b;margin-top:0;\">Error:</h3><code>" +
                  std::string(*plain_error_message(line)) +
                  "</code><details class=\"error-details\"><summary>Details</summary>"
                  "<code style=\"white-space:pre-wrap;\">[youtube] x: Video unavailable &lt;b&gt;&amp;&#39;&#34;"
                  "</code></details><br><br><a href=\"/\">Try Again</a>");
    // Without a row the description is the message, as before.
    EXPECT_EQ(failure_fragment("no such thing"), error_fragment("no such thing"));
}

TEST(ErrorMessages, WarningsAndLiveStatusLines) {
    // These warnings tell of a missing JavaScript runtime or of a challenge that could not be
    // solved, which can explain missing formats. The line about falling back to a generic search
    // is a warning too, but must not count as one of them.
    EXPECT_TRUE(is_runtime_warning(
        "WARNING: [youtube] No supported JavaScript runtime could be found. Only deno is enabled by default"));
    EXPECT_TRUE(is_runtime_warning("WARNING: [youtube] abc: Signature solving failed: Some formats may be missing."));
    EXPECT_TRUE(is_runtime_warning("WARNING: [youtube] abc: n challenge solving failed: Some formats may be missing."));
    EXPECT_FALSE(is_runtime_warning("WARNING: [youtube] Falling back to generic n function search"));
    // The warning keeps its prefix while the live status loses its marker. In both, a line without
    // the expected start gives nullopt, so callers can tell it from other output.
    EXPECT_EQ(parse_warning_line("WARNING: x"), "WARNING: x");
    EXPECT_EQ(parse_warning_line("ERROR: x"), std::nullopt);
    EXPECT_EQ(parse_live_status_line("[orvane-live-status]is_live"), "is_live");
    EXPECT_EQ(parse_live_status_line("is_live"), std::nullopt);
}

TEST(Cookies, ArgumentsForEachSetting) {
    // The test creates no file here: cookie_arguments only has to put this path into the
    // arguments.
    const fs::path copy = "/tmp/copy.txt";
    struct Case {
        const char* setting;
        std::vector<std::string> expected;
    };
    // For a file setting the expected path is the copy, not /home/u/cookies.txt, so yt-dlp is
    // never pointed at the user's own file. Browser names have to match whole: firefox passes,
    // firefox:default-release gives no arguments. A setting shaped like an option, such as
    // --exec=x, must not end up on the command line.
    const Case cases[] = {
        {"none", {}},
        {"firefox", {"--cookies-from-browser", "firefox"}},
        {"chrome", {"--cookies-from-browser", "chrome"}},
        {"edge", {"--cookies-from-browser", "edge"}},
        {"brave", {"--cookies-from-browser", "brave"}},
        {"file:/home/u/cookies.txt", {"--cookies", orvane::platform::path_to_utf8(copy)}},
        // Nothing that is no setting reaches yt-dlp.
        {"safari", {}},
        {"firefox:default-release", {}},
        {"--exec=x", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        EXPECT_EQ(cookie_arguments(c.setting, copy), c.expected);
    }
}

TEST(Cookies, AFileIsCopiedForTheRunAndTheCopyGoes) {
    // The random number keeps two test runs on the same machine out of each other's folder.
    const fs::path dir = fs::temp_directory_path() / ("orvane-cookies-test-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    const fs::path jar = dir / "cookies.txt";
    const std::string content = "# Netscape HTTP Cookie File\n127.0.0.1\tFALSE\t/\tFALSE\t0\tsession\tyes\n";
    // The stream is a temporary that closes at the end of this statement, so the full content is
    // on disk before RunCookies reads the file.
    std::ofstream(jar, std::ios::binary) << content;
    // Declared outside the block so that the path is still known after the RunCookies object is
    // gone.
    fs::path copy;
    {
        // The constructor makes the copy and the end of the block removes it through the
        // destructor. The object must therefore outlive the yt-dlp run that uses its arguments.
        const RunCookies cookies("file:" + orvane::platform::path_to_utf8(jar));
        ASSERT_FALSE(cookies.error().has_value()) << *cookies.error();
        copy = cookies.copy();
        // If both were the same path, the clean-up at the end of the block would delete the user's
        // file.
        EXPECT_NE(copy, jar);
        EXPECT_EQ(cookies.arguments(),
                  (std::vector<std::string>{"--cookies", orvane::platform::path_to_utf8(copy)}));
        EXPECT_EQ(read_file(copy), content);
#ifndef _WIN32
        // Cookies can stand for a signed-in session, so only the owner may read or write the copy.
        // The mask with perms::all leaves just the permission bits to compare. Windows has no such
        // owner, group and others bits, so the check is left out there.
        EXPECT_EQ(fs::status(copy).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
#endif
    }
    // Checked right after the block: the copy has to go with its object, without a separate call.
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_EQ(read_file(jar), content);  // the user's file is never touched

    {
        // A file that is not there is reported through error(), not by an exception. The object
        // can still be used, with no arguments and an empty copy path, so a caller has to look at
        // error() to notice.
        const RunCookies missing("file:" + orvane::platform::path_to_utf8(dir / "gone.txt"));
        // Must hold before the next line reads the message through ->.
        ASSERT_TRUE(missing.error().has_value());
        // The message names the file, so the user can see which one was not found.
        EXPECT_NE(missing.error()->find("gone.txt"), std::string::npos);
        EXPECT_TRUE(missing.arguments().empty());
        EXPECT_TRUE(missing.copy().empty());
    }
    // Comes last because both blocks above use paths inside this folder.
    fs::remove_all(dir);
}
