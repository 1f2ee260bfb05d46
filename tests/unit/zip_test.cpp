// Zip members and the PowerShell layout of a checksum file.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "tools/release_fetch.h"
#include "tools/zip_member.h"

namespace {

using namespace orvane::tools;
namespace fs = std::filesystem;

// Made with Python's zipfile: "fixed" (a fixed-code block), "dynamic" (level
// 9, dynamic codes), "stored-blocks" (Deflate level 0: stored blocks),
// "stored" (no compression) and "bzip2"; contents below.
constexpr const char* ZIP_HEX =
    "504b0304140000000800000021003b7c8adf0b00000012000000050000006669786564cb48cdc9c957c840905c00504b0304"
    "14000000080000002100da38511dcc0000003a0700000700000064796e616d69637d95490ac2401045f79ea28fd035f5e071"
    "9488c190a0287a7c91dec6b7fe54fed0bf2acbbc4e291fd3f33aa5fb6b3edfd2e9b1bdd774d93e291f961f2afba80c54f751"
    "1fa8eda33a504734f0cb05555574d470b623af64142dc230c72586cac4f9a182a70b735756de18e6d4347389048da9f2b431"
    "37d74c83614e4d2b4b6b6cace3b4655e2eee9a29c39c9a394b0b3466bc9e56999bbb669daf0aa7e67ccf5cd198f386ba3337"
    "77cd0bc39c9af359f38ec682373404b983bb16fc1f084e2df8ae456163bca1d198fb6fd7be504b0304140000000800000021"
    "0002fb2432f5000000f00000000d00000073746f7265642d626c6f636b7301f0000fff6c696e6520303a2074686520717569"
    "636b2062726f776e20666f7820300a6c696e6520313a2074686520717569636b2062726f776e20666f7820310a6c696e6520"
    "323a2074686520717569636b2062726f776e20666f7820340a6c696e6520333a2074686520717569636b2062726f776e2066"
    "6f7820320a6c696e6520343a2074686520717569636b2062726f776e20666f7820320a6c696e6520353a2074686520717569"
    "636b2062726f776e20666f7820340a6c696e6520363a2074686520717569636b2062726f776e20666f7820310a6c696e6520"
    "373a2074686520717569636b2062726f776e20666f7820300a504b030414000000000000002100dbc0fc735a0000005a0000"
    "000600000073746f7265646c696e6520303a2074686520717569636b2062726f776e20666f7820300a6c696e6520313a2074"
    "686520717569636b2062726f776e20666f7820310a6c696e6520323a2074686520717569636b2062726f776e20666f782034"
    "0a504b03042e0000000c00000021008316dc8c250000000100000005000000627a697032425a6839314159265359774bb014"
    "00000000800040200021184682ee48a70a120ee9760280504b01021403140000000800000021003b7c8adf0b000000120000"
    "000500000000000000000000008001000000006669786564504b0102140314000000080000002100da38511dcc0000003a07"
    "000007000000000000000000000080012e00000064796e616d6963504b010214031400000008000000210002fb2432f50000"
    "00f00000000d000000000000000000000080011f01000073746f7265642d626c6f636b73504b010214031400000000000000"
    "2100dbc0fc735a0000005a00000006000000000000000000000080013f02000073746f726564504b01022e032e0000000c00"
    "000021008316dc8c25000000010000000500000000000000000000008001bd020000627a697032504b050600000000050005"
    "000a010000050300000000";

// Turns pairs of hex digits into raw bytes, so "504b" becomes the two characters "PK". The bound i
// + 1 < size drops a lone last digit instead of reading past the end. A pair that starts with no
// hex digit makes std::stoi throw, which fails the test that called it.
std::string unhex(std::string_view hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return bytes;
}

std::string lines(int n) {
    std::string text;
    for (int i = 0; i < n; ++i) {
        text += "line " + std::to_string(i) + ": the quick brown fox " + std::to_string(i * i % 7) + "\n";
    }
    return text;
}

// Binary mode keeps Windows from turning CR LF into LF, which would hide a difference in the
// extracted bytes. A file that can't be opened reads as empty text, so a member that was never
// written fails the comparison.
std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class ZipMemberTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        // The random suffix keeps test processes that run at the same time out of each other's
        // folders.
        folder_ = fs::temp_directory_path() / ("orvane-zip-" + std::to_string(random()));
        fs::create_directories(folder_);
    }
    // GoogleTest calls this after failed expectations too, so the folder doesn't outlive a failing
    // test.
    void TearDown() override { fs::remove_all(folder_); }

    // Each call replaces the previous test.zip, so a test can hold only one archive at a time.
    fs::path write_zip(const std::string& bytes) {
        const fs::path zip = folder_ / "test.zip";
        // The temporary stream is closed at the end of this statement, so the bytes are on disk
        // before the path is returned.
        std::ofstream(zip, std::ios::binary) << bytes;
        return zip;
    }

    fs::path folder_;
};

TEST_F(ZipMemberTest, EachWayOfStoringAMember) {
    const fs::path zip = write_zip(unhex(ZIP_HEX));
    const struct {
        const char* member;
        std::string content;
    } cases[] = {
        {"fixed", "hello hello hello\n"},
        {"dynamic", lines(60)},
        {"stored-blocks", lines(8)},
        {"stored", lines(3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.member);
        // A separate output file for each member keeps one case from passing on what an earlier
        // case wrote.
        const fs::path out = folder_ / c.member;
        EXPECT_EQ(extract_zip_member(zip, c.member, out), "");
        EXPECT_EQ(read(out), c.content);
    }
}

TEST_F(ZipMemberTest, EachFailureSaysWhy) {
    const std::string good = unhex(ZIP_HEX);
    // The "dynamic" member's CRC-32 in the directory, changed.
    std::string bad_crc = good;
    // A member's name stands both in its local header and in the directory. Searching from the
    // first directory entry makes the next find land on the directory's copy.
    const auto central = bad_crc.find(std::string("PK\x01\x02", 4) );
    const auto dynamic = bad_crc.find("dynamic", central);
    // A directory entry has 46 fixed bytes before the name, with the CRC-32 at offset 16, so this
    // is the byte 30 before the name. Flipping one bit is certain to change the value, and the
    // local header keeps the right one, so the directory's CRC-32 has to be the one checked.
    bad_crc[dynamic - 46 + 16] ^= 1;
    // A zip's directory ends with a record at the very end of the file, which the first half
    // lacks.
    std::string cut = good.substr(0, good.size() / 2);
    // "dynami" is the start of a name that does exist, so it checks that names are compared whole.
    const struct {
        const std::string* bytes;
        const char* member;
        const char* says;
    } cases[] = {
        {&good, "deno", "the zip holds no deno"},
        {&good, "dynami", "the zip holds no dynami"},
        {&good, "bzip2", "bzip2 is compressed with method 12, which is not read here"},
        {&bad_crc, "dynamic", "the member does not match its CRC-32"},
        {&cut, "dynamic", "the file is not a zip (no directory)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        EXPECT_EQ(extract_zip_member(write_zip(*c.bytes), c.member, folder_ / "out"), c.says);
    }
    // Nothing writes absent.zip, so this is a failure to open, told apart from a file that opens
    // but is no zip.
    EXPECT_EQ(extract_zip_member(folder_ / "absent.zip", "deno", folder_ / "out"), "the zip could not be opened");
}

TEST(ListedChecksum, PowerShellsListOfGetFileHash) {
    const std::string hex(64, 'A');
    const std::string lower(64, 'a');
    // Copies the list layout: CR LF line ends, padded field names, blank lines around the block
    // and a full Windows path, of which only the last part is asked for.
    const std::string block = "\r\nAlgorithm : SHA256\r\nHash      : " + hex +
                              "\r\nPath      : D:\\a\\deno\\target\\release\\deno-x86_64-pc-windows-msvc.zip\r\n\r\n\r\n";
    // The digest is listed in capitals and expected back in lower case.
    EXPECT_EQ(listed_checksum(block, "deno-x86_64-pc-windows-msvc.zip"), lower);
    EXPECT_EQ(listed_checksum(block, "deno-x86_64-unknown-linux-gnu.zip"), std::nullopt);
    // The last block needs no blank line after it; a Path that goes on over
    // an indented line is joined; forward slashes are folders too.
    EXPECT_EQ(listed_checksum("Algorithm : SHA256\nHash : " + hex + "\nPath : /a/very/long/folder/deno-x86_64-pc-\n"
                              "            windows-msvc.zip",
                              "deno-x86_64-pc-windows-msvc.zip"),
              lower);
    // Another algorithm, a digest that is not one, and two blocks.
    EXPECT_EQ(listed_checksum("Algorithm : SHA512\nHash : " + hex + "\nPath : C:\\deno.zip\n", "deno.zip"),
              std::nullopt);
    EXPECT_EQ(listed_checksum("Algorithm : SHA256\nHash : XYZ\nPath : C:\\deno.zip\n", "deno.zip"), std::nullopt);
    // The two digests differ, so taking the first block's hash for the second block's path would
    // show up as a row of b's. No blank line parts the blocks here.
    EXPECT_EQ(listed_checksum("Algorithm : SHA256\nHash : " + std::string(64, 'B') + "\nPath : C:\\other.zip\n"
                              "Algorithm : SHA256\nHash : " + hex + "\nPath : C:\\deno.zip\n",
                              "deno.zip"),
              lower);
}

}  // namespace
