/*
 * Extracts one named member of a zip file to a destination file, with its own inflate decoder. The
 * lookup finds the directory from the end of the file and yields an Entry; a BitReader then feeds
 * the member's compressed bytes to the decoder, and an Output writes the result while counting and
 * checksumming it. Errors travel as ZipError from any depth and become the returned text, where an
 * empty string means success. The output counts as good only once Output::finish has run, because
 * that is where the length and CRC are compared with the directory.
 */
#include "tools/zip_member.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace orvane::tools {

namespace fs = std::filesystem;

namespace {

// Thrown inside this file only; extract_zip_member turns it into its answer.
struct ZipError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

constexpr std::uint32_t END_SIGNATURE = 0x06054b50;
constexpr std::uint32_t CENTRAL_SIGNATURE = 0x02014b50;
constexpr std::uint32_t LOCAL_SIGNATURE = 0x04034b50;
constexpr std::size_t END_RECORD_SIZE = 22;
// The end record stores its comment length in 16 bits, so the record starts within the last 22 +
// 65535 = 65557 bytes of the file.
constexpr std::size_t MAX_COMMENT = 0xffff;
// 16 MiB; bounds the memory taken for a directory whose size comes from the file itself.
constexpr std::uint64_t CENTRAL_SIZE_LIMIT = 16 << 20;

std::uint32_t le16(const unsigned char* p) { return static_cast<std::uint32_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const unsigned char* p) {
    return le16(p) | (le16(p + 2) << 16);
}

// Entry n is the CRC remainder of the single byte n for the bit-reversed CRC-32 polynomial, which
// lets crc32_update take a whole byte per step. Built on first use.
const std::array<std::uint32_t, 256>& crc_table() {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320U ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    return table;
}

std::vector<unsigned char> read_at(std::ifstream& in, std::uint64_t offset, std::size_t size) {
    std::vector<unsigned char> data(size);
    // An earlier read may have left the stream in a failed or end-of-file state, in which the
    // following read would fail.
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(size));
    if (static_cast<std::size_t>(in.gcount()) != size) throw ZipError("the zip ends early");
    return data;
}

// Where the member's data starts and what the directory says of it.
struct Entry {
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0;
    std::uint64_t size = 0;
    std::uint64_t data_offset = 0;
};

// Takes the first directory entry whose full name equals `member`, byte for byte and with any
// folder part. The offsets are 64-bit while the fields are at most 32-bit, so the sums compared
// with the file size cannot wrap.
Entry find_entry(std::ifstream& in, std::uint64_t file_size, std::string_view member) {
    if (file_size < END_RECORD_SIZE) throw ZipError("the file is not a zip");
    const std::size_t tail_size = static_cast<std::size_t>(std::min<std::uint64_t>(file_size, END_RECORD_SIZE + MAX_COMMENT));
    const auto tail = read_at(in, file_size - tail_size, tail_size);
    // One past the last possible start, because the loop decrements before it looks. In a 100-byte
    // file this is 79, so the first position tested is 78, where a record without a comment
    // begins. Searching backwards finds the last signature first.
    std::size_t end = tail_size - END_RECORD_SIZE + 1;
    bool found = false;
    while (end-- > 0) {
        if (le32(&tail[end]) == END_SIGNATURE) {
            found = true;
            break;
        }
    }
    if (!found) throw ZipError("the file is not a zip (no directory)");
    const unsigned char* record = &tail[end];
    const std::uint64_t central_size = le32(record + 12);
    const std::uint64_t central_offset = le32(record + 16);
    // All ones in these fields mean that the real value is in a ZIP64 record.
    if (le16(record + 10) == 0xffff || central_size == 0xffffffff || central_offset == 0xffffffff) {
        throw ZipError("the zip uses ZIP64, which is not read here");
    }
    if (central_size > CENTRAL_SIZE_LIMIT || central_offset + central_size > file_size) {
        throw ZipError("the zip's directory is damaged");
    }
    const auto central = read_at(in, central_offset, static_cast<std::size_t>(central_size));
    std::size_t at = 0;
    // 46 bytes is the fixed part of a directory header; name, extra field and comment follow it,
    // and their three lengths give the next header.
    while (at + 46 <= central.size() && le32(&central[at]) == CENTRAL_SIGNATURE) {
        const unsigned char* header = &central[at];
        const std::size_t name_size = le16(header + 28);
        const std::size_t next = at + 46 + name_size + le16(header + 30) + le16(header + 32);
        if (next > central.size()) break;
        const std::string_view name(reinterpret_cast<const char*>(header + 46), name_size);
        if (name == member) {
            // Bit 0 of the flags marks an encrypted member.
            if (le16(header + 8) & 1) throw ZipError(std::string(member) + " is encrypted in the zip");
            Entry entry;
            entry.method = static_cast<std::uint16_t>(le16(header + 10));
            entry.crc = le32(header + 16);
            entry.compressed = le32(header + 20);
            entry.size = le32(header + 24);
            const std::uint64_t local = le32(header + 42);
            if (entry.compressed == 0xffffffff || entry.size == 0xffffffff || local == 0xffffffff) {
                throw ZipError("the zip uses ZIP64, which is not read here");
            }
            if (entry.size > ZIP_MEMBER_SIZE_LIMIT) throw ZipError(std::string(member) + " is too large");
            if (local + 30 > file_size) throw ZipError("the zip's directory is damaged");
            const auto local_header = read_at(in, local, 30);
            if (le32(local_header.data()) != LOCAL_SIGNATURE) throw ZipError("the zip's directory is damaged");
            // The name and extra field lengths are read again from the local header, because its
            // extra field may differ in length from the directory's. Sizes and CRC stay those of
            // the directory, since a local header may leave them zero.
            entry.data_offset = local + 30 + le16(&local_header[26]) + le16(&local_header[28]);
            if (entry.data_offset + entry.compressed > file_size) throw ZipError("the zip ends early");
            return entry;
        }
        at = next;
    }
    throw ZipError("the zip holds no " + std::string(member));
}

// Reads `limit` bytes from the stream's position, least significant bit first.
class BitReader {
public:
    BitReader(std::ifstream& in, std::uint64_t limit) : in_(in), left_(limit) {}

    // At least `n` (<= 32) bits ready. Past the data's end, zero bytes stand in
    // so that a look-ahead near the end works; reading far into them means
    // the data was cut short.
    void need(int n) {
        // Whole bytes are added above the bits already held. With n at most 32, count_ is at most
        // 31 before a load and 39 after it, which fits the 64-bit store.
        while (count_ < n) {
            bits_ |= static_cast<std::uint64_t>(next_byte()) << count_;
            count_ += 8;
        }
    }
    std::uint32_t peek(int n) const { return static_cast<std::uint32_t>(bits_ & ((std::uint64_t{1} << n) - 1)); }
    void drop(int n) {
        bits_ >>= n;
        count_ -= n;
    }
    std::uint32_t take(int n) {
        if (n == 0) return 0;
        need(n);
        const std::uint32_t value = peek(n);
        drop(n);
        return value;
    }
    // Bits are loaded in whole bytes, so count_ % 8 is what remains of the byte being read. Whole
    // bytes fetched by a look-ahead stay in the store and are taken next.
    void to_byte_boundary() { drop(count_ % 8); }
    [[nodiscard]] std::uint64_t raw_bits() const { return bits_; }

private:
    unsigned char next_byte() {
        if (at_ == size_) {
            if (left_ == 0) {
                // A decode asks for 15 bits even when the last code is shorter, so a few zero
                // bytes past the end are normal; the ninth is an error. This also ends a loop over
                // truncated data.
                if (++padding_ > 8) throw ZipError("the compressed data is cut short");
                return 0;
            }
            // Never asks for more than the member has left, so the bytes after it in the zip are
            // not read as data.
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left_, buffer_.size()));
            in_.read(reinterpret_cast<char*>(buffer_.data()), static_cast<std::streamsize>(want));
            size_ = static_cast<std::size_t>(in_.gcount());
            if (size_ == 0) throw ZipError("the zip ends early");
            left_ -= size_;
            at_ = 0;
        }
        return buffer_[at_++];
    }

    std::ifstream& in_;
    std::uint64_t left_;
    std::array<unsigned char, 1 << 16> buffer_{};
    std::size_t at_ = 0;
    std::size_t size_ = 0;
    int padding_ = 0;
    std::uint64_t bits_ = 0;
    int count_ = 0;
};

constexpr int MAX_BITS = 15;
constexpr int FAST_BITS = 10;

// A canonical Huffman code (RFC 1951, 3.2.2): a table for codes up to
// FAST_BITS long, and the counts for walking longer ones.
struct Huffman {
    std::array<std::uint16_t, MAX_BITS + 1> count{};
    std::vector<std::uint16_t> symbol;                 // by code length, then value
    std::array<std::uint16_t, 1 << FAST_BITS> fast{};  // symbol << 4 | length; 0: not there

    explicit Huffman(const std::vector<std::uint8_t>& lengths) : symbol(lengths.size()) {
        for (const auto length : lengths) ++count[length];
        // Length 0 means that the symbol has no code; counting those would shift the codes
        // computed below.
        count[0] = 0;
        int left = 1;
        for (int length = 1; length <= MAX_BITS; ++length) {
            // `left` is the number of codes still free at this length. Three codes of length 1
            // give 2 - 3 = -1 and are refused. Codes left over are accepted here, and decode
            // throws if the data uses one.
            left = (left << 1) - count[length];
            if (left < 0) throw ZipError("the compressed data is damaged (too many codes)");
        }
        std::array<std::uint16_t, MAX_BITS + 2> offset{};
        for (int length = 1; length <= MAX_BITS; ++length) {
            offset[length + 1] = static_cast<std::uint16_t>(offset[length] + count[length]);
        }
        std::array<std::uint32_t, MAX_BITS + 1> next_code{};
        std::uint32_t code = 0;
        for (int length = 1; length <= MAX_BITS; ++length) {
            // The first code of each length follows from the shorter ones. Lengths {1, 2, 2} give
            // first codes 0 and (0 + 1) << 1 = 2, so the symbols get 0, 10 and 11 in binary.
            code = (code + count[length - 1]) << 1;
            next_code[length] = code;
        }
        for (std::size_t value = 0; value < lengths.size(); ++value) {
            const int length = lengths[value];
            if (length == 0) continue;
            symbol[offset[length]++] = static_cast<std::uint16_t>(value);
            const std::uint32_t assigned = next_code[length]++;
            if (length > FAST_BITS) continue;
            // The stream holds codes with their first bit lowest: reverse.
            std::uint32_t reversed = 0;
            for (int i = 0; i < length; ++i) reversed |= ((assigned >> i) & 1) << (length - 1 - i);
            // Each index whose low bits are this code gets the entry, whatever bits follow. Code
            // 10 reversed is 01, so symbol 1 with length 2 fills 1, 5, 9 and so on with 1 << 4 | 2
            // = 18. The length is at least 1, so a filled entry is never 0.
            for (std::uint32_t fill = reversed; fill < (1U << FAST_BITS); fill += 1U << length) {
                fast[fill] = static_cast<std::uint16_t>((value << 4) | static_cast<std::uint32_t>(length));
            }
        }
    }

    int decode(BitReader& in) const {
        in.need(MAX_BITS);
        if (const auto entry = fast[in.peek(FAST_BITS)]; entry != 0) {
            in.drop(entry & 15);
            return entry >> 4;
        }
        // Reached for codes longer than FAST_BITS and for bit patterns that are no code. The walk
        // adds one bit at a time: `first` is the first code of the current length and `index` the
        // place of its symbol.
        std::uint64_t bits = in.raw_bits();
        int code = 0;
        int first = 0;
        int index = 0;
        for (int length = 1; length <= MAX_BITS; ++length) {
            code |= static_cast<int>(bits & 1);
            bits >>= 1;
            const int n = count[length];
            // True when the code is among the n codes that begin at `first`. With lengths {1, 2,
            // 2} and the bits 1, 1, length 1 fails and moves on to first = 2, index = 1; at length
            // 2 the code is 3, giving symbol[1 + 3 - 2], which is symbol 2.
            if (code - n < first) {
                in.drop(length);
                return symbol[static_cast<std::size_t>(index + (code - first))];
            }
            index += n;
            first = (first + n) << 1;
            code <<= 1;
        }
        throw ZipError("the compressed data is damaged (no such code)");
    }
};

constexpr std::array<std::uint16_t, 29> LENGTH_BASE = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> LENGTH_EXTRA = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> DISTANCE_BASE = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> DISTANCE_EXTRA = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,
                                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::size_t WINDOW = 32768;
// Each flush while decoding thus writes at least 1 MiB, so moving the kept 32 KiB to the front of
// the buffer happens rarely.
constexpr std::size_t FLUSH_AT = (1 << 20) + WINDOW;

// Where the member's bytes go: the file, its CRC and its length, with the
// last WINDOW bytes kept for back references.
class Output {
public:
    Output(const fs::path& file, std::uint64_t expected) : out_(file, std::ios::binary | std::ios::trunc), expected_(expected) {
        if (!out_) throw ZipError("the file could not be created");
        // 258 is the longest copy, and the buffer is below FLUSH_AT before each one, so it never
        // has to grow.
        window_.reserve(FLUSH_AT + 258);
    }
    void byte(unsigned char c) {
        window_.push_back(c);
        if (window_.size() >= FLUSH_AT) flush(WINDOW);
    }
    void copy(std::size_t distance, std::size_t length) {
        if (distance > window_.size()) throw ZipError("the compressed data is damaged (reference before the start)");
        std::size_t from = window_.size() - distance;
        // Goes byte by byte because source and target may overlap: distance 1 with length 5
        // repeats the last byte five times, reading bytes this loop has just added.
        for (std::size_t i = 0; i < length; ++i) window_.push_back(window_[from++]);
        if (window_.size() >= FLUSH_AT) flush(WINDOW);
    }
    void finish(std::uint32_t expected_crc) {
        flush(0);
        // Pushes the stream's own buffer out first, so that a write error shows in the check
        // below.
        out_.flush();
        if (!out_) throw ZipError("the file could not be written");
        if (written_ != expected_) throw ZipError("the member's length is not the one its zip lists");
        if ((crc_ ^ 0xffffffffU) != expected_crc) throw ZipError("the member does not match its CRC-32");
    }

private:
    void flush(std::size_t keep) {
        const std::size_t n = window_.size() - std::min(keep, window_.size());
        if (n == 0) return;
        written_ += n;
        // Checked before writing, so the file never grows past the size in the directory, however
        // far the data would expand.
        if (written_ > expected_) throw ZipError("the member is longer than its zip lists");
        crc_ = crc32_update(crc_, window_.data(), n);
        out_.write(reinterpret_cast<const char*>(window_.data()), static_cast<std::streamsize>(n));
        window_.erase(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(n));
    }

    std::ofstream out_;
    std::uint64_t expected_;
    std::vector<unsigned char> window_;
    std::uint64_t written_ = 0;
    std::uint32_t crc_ = 0xffffffffU;
};

void inflate_codes(BitReader& in, Output& out, const Huffman& literal, const Huffman& distance) {
    for (;;) {
        const int value = literal.decode(in);
        if (value < 256) {
            out.byte(static_cast<unsigned char>(value));
            continue;
        }
        if (value == 256) return;
        const auto index = static_cast<std::size_t>(value - 257);
        if (index >= LENGTH_BASE.size()) throw ZipError("the compressed data is damaged (bad length)");
        // Symbol 265 has index 8: base 11 plus one extra bit, so length 11 or 12. The extra bits
        // must be read before the distance code, as they come in that order.
        const std::size_t length = LENGTH_BASE[index] + in.take(LENGTH_EXTRA[index]);
        const auto d = static_cast<std::size_t>(distance.decode(in));
        if (d >= DISTANCE_BASE.size()) throw ZipError("the compressed data is damaged (bad distance)");
        out.copy(DISTANCE_BASE[d] + in.take(DISTANCE_EXTRA[d]), length);
    }
}

// The code is fixed by the format and not stored in the block. Symbols 286 and 287 have codes here
// but no length; inflate_codes refuses them by their index.
const Huffman& fixed_literal() {
    static const Huffman code = [] {
        std::vector<std::uint8_t> lengths(288, 8);
        std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
        std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
        return Huffman(lengths);
    }();
    return code;
}

const Huffman& fixed_distance() {
    static const Huffman code(std::vector<std::uint8_t>(30, 5));
    return code;
}

void inflate_dynamic(BitReader& in, Output& out) {
    const std::size_t literals = in.take(5) + 257;
    const std::size_t distances = in.take(5) + 1;
    const std::size_t code_lengths = in.take(4) + 4;
    if (literals > 286 || distances > 30) throw ZipError("the compressed data is damaged (bad counts)");
    static constexpr std::array<std::uint8_t, 19> ORDER = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    std::vector<std::uint8_t> lengths(19, 0);
    for (std::size_t i = 0; i < code_lengths; ++i) lengths[ORDER[i]] = static_cast<std::uint8_t>(in.take(3));
    const Huffman length_code(lengths);

    // Both codes' lengths are read as one list, because a repeat may run from the literal lengths
    // into the distance lengths. The list is split only when it is full.
    lengths.assign(literals + distances, 0);
    for (std::size_t i = 0; i < lengths.size();) {
        const int value = length_code.decode(in);
        if (value < 16) {
            lengths[i++] = static_cast<std::uint8_t>(value);
            continue;
        }
        std::uint8_t repeated = 0;
        std::size_t times = 0;
        if (value == 16) {
            if (i == 0) throw ZipError("the compressed data is damaged (repeat at start)");
            repeated = lengths[i - 1];
            times = 3 + in.take(2);
        } else if (value == 17) {
            times = 3 + in.take(3);
        } else {
            // Symbol 18, a long run of zeros: extra bits of 5 give 11 + 5 = 16 unused symbols.
            // `repeated` stays 0 here and for symbol 17.
            times = 11 + in.take(7);
        }
        if (i + times > lengths.size()) throw ZipError("the compressed data is damaged (too many lengths)");
        std::fill_n(lengths.begin() + static_cast<std::ptrdiff_t>(i), times, repeated);
        i += times;
    }
    // Symbol 256 is the only way out of inflate_codes other than an error. The index is valid,
    // since the list has at least 257 + 1 entries.
    if (lengths[256] == 0) throw ZipError("the compressed data is damaged (no end code)");
    const Huffman literal(std::vector<std::uint8_t>(lengths.begin(), lengths.begin() + static_cast<std::ptrdiff_t>(literals)));
    const Huffman distance(std::vector<std::uint8_t>(lengths.begin() + static_cast<std::ptrdiff_t>(literals), lengths.end()));
    inflate_codes(in, out, literal, distance);
}

void inflate(BitReader& in, Output& out) {
    bool last = false;
    while (!last) {
        last = in.take(1) == 1;
        switch (in.take(2)) {
            case 0: {
                in.to_byte_boundary();
                // A stored block gives its length twice, the second time with all bits inverted: 5
                // comes as 0x0005 and 0xfffa.
                const std::uint32_t length = in.take(16);
                if ((in.take(16) ^ 0xffffU) != length) throw ZipError("the compressed data is damaged (stored block)");
                for (std::uint32_t i = 0; i < length; ++i) out.byte(static_cast<unsigned char>(in.take(8)));
                break;
            }
            case 1: inflate_codes(in, out, fixed_literal(), fixed_distance()); break;
            case 2: inflate_dynamic(in, out); break;
            default: throw ZipError("the compressed data is damaged (block type 3)");
        }
    }
}

}  // namespace

// Works on the raw register: the caller starts with 0xffffffff and inverts the final value, as
// Output does. This lets the data come in pieces of any size, an empty one included.
std::uint32_t crc32_update(std::uint32_t crc, const unsigned char* data, std::size_t size) {
    const auto& table = crc_table();
    for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xff] ^ (crc >> 8);
    return crc;
}

std::string extract_zip_member(const fs::path& zip, std::string_view member, const fs::path& destination) {
    try {
        std::ifstream in(zip, std::ios::binary);
        if (!in) return "the zip could not be opened";
        std::error_code ec;
        const std::uint64_t file_size = fs::file_size(zip, ec);
        if (ec) return "the zip could not be read (" + ec.message() + ")";
        // Runs before Output is made, because that truncates the destination: a missing member or
        // a damaged directory leaves an existing file alone. A later error can leave a partial
        // file there.
        const Entry entry = find_entry(in, file_size, member);
        in.clear();
        in.seekg(static_cast<std::streamoff>(entry.data_offset));
        BitReader bits(in, entry.compressed);
        Output out(destination, entry.size);
        if (entry.method == 0) {
            // Method 0 is stored without compression, so both sizes must agree before the bytes
            // are copied one to one.
            if (entry.compressed != entry.size) return "the zip's directory is damaged";
            for (std::uint64_t i = 0; i < entry.size; ++i) out.byte(static_cast<unsigned char>(bits.take(8)));
        } else if (entry.method == 8) {
            inflate(bits, out);
        } else {
            return std::string(member) + " is compressed with method " + std::to_string(entry.method) +
                   ", which is not read here";
        }
        out.finish(entry.crc);
        return {};
    } catch (const ZipError& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("the zip could not be read (") + e.what() + ")";
    }
}

}  // namespace orvane::tools
