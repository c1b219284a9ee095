/*
 * Tests a read-only memory mapping of a file, where MappedFile::open maps the whole file and size,
 * bytes, text and data expose its content. Each test writes its files with writeFileAtomically
 * inside a TemporaryDirectory, so it starts from known bytes. The tests check four things: a
 * mapping keeps its content after its path is replaced or removed, and an empty file maps to
 * nothing with a null data pointer. Moves hand the mapping over and leave the source empty. Open
 * errors carry a std::errc code and the path in the message.
 */
#include <gtest/gtest.h>
#include <string>
#include <system_error>
#include <utility>

#include "platform/sys/AtomicFile.hpp"
#include "platform/sys/MappedFile.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace platform::sys {
namespace {

namespace fs = std::filesystem;
using tessaphone::testing::TemporaryDirectory;

TEST(MappedFileTest, MapsTheWholeFileAndOutlivesUnlinkAndReplacement) {
    TemporaryDirectory folder;
    // 70,000 bytes of i % 253 are larger than common page sizes and include zero bytes, so a
    // text() that stopped at a NUL or read only one page would not match.
    std::string content(70'000, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i % 253);
    const auto path = folder / "weights.bin";
    writeFileAtomically(path, content);

    auto mapped = MappedFile::open(path);
    mapped.adviseSequential();
    mapped.adviseWillNeed();
    ASSERT_EQ(mapped.size(), content.size());
    EXPECT_EQ(mapped.bytes().size(), content.size());
    EXPECT_EQ(mapped.text(), content);

    writeFileAtomically(path, "replaced");
    EXPECT_EQ(mapped.text(), content);
    fs::remove(path);
    EXPECT_EQ(mapped.text(), content);
    // The pattern repeats every 253 bytes, so index 252 holds 252, the last value before it wraps
    // to 0.
    EXPECT_EQ(std::to_integer<int>(mapped.bytes()[252]), 252);
}

TEST(MappedFileTest, AnEmptyFileMapsEmpty) {
    TemporaryDirectory folder;
    writeFileAtomically(folder / "empty", "");
    auto mapped = MappedFile::open(folder / "empty");
    EXPECT_TRUE(mapped.empty());
    EXPECT_EQ(mapped.size(), 0u);
    // An empty file yields no mapping at all, so data() is null, and adviseSequential on it must
    // still return without throwing.
    EXPECT_EQ(mapped.data(), nullptr);
    EXPECT_TRUE(mapped.bytes().empty());
    mapped.adviseSequential();
}

TEST(MappedFileTest, MovingTransfersTheMapping) {
    TemporaryDirectory folder;
    writeFileAtomically(folder / "a", "first");
    writeFileAtomically(folder / "b", "second");

    auto a = MappedFile::open(folder / "a");
    MappedFile moved(std::move(a));
    EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is specified
    EXPECT_EQ(moved.text(), "first");

    auto b = MappedFile::open(folder / "b");
    moved = std::move(b);  // unmaps "first"
    EXPECT_EQ(moved.text(), "second");
    EXPECT_TRUE(b.empty());  // NOLINT(bugprone-use-after-move)

    MappedFile none;
    EXPECT_TRUE(none.empty());
}

TEST(MappedFileTest, OpenErrorsNameThePath) {
    TemporaryDirectory folder;
    struct Case {
        fs::path path;
        std::errc code;
    };
    for (const auto& c :
         {Case{folder / "missing.bin", std::errc::no_such_file_or_directory},
          Case{folder.path(), std::errc::is_a_directory}, Case{"/dev/null", std::errc::invalid_argument}}) {
        SCOPED_TRACE(c.path.string());
        try {
            MappedFile::open(c.path);
            ADD_FAILURE() << "no error thrown";
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code(), std::make_error_code(c.code));
            EXPECT_NE(std::string(error.what()).find(c.path.string()), std::string::npos) << error.what();
        }
    }
}

}  // namespace
}  // namespace platform::sys
