/*
 * Tests PelloraPackage::prepare on a .mlpackage. A package with no links inside is used at its
 * canonical path with no temporary folder. A package with links gets a copy under TMPDIR in which
 * each link is replaced by a copy of its target. Cycles, and items that are neither files nor
 * folders, are refused as invalidModel and leave TMPDIR empty. PelloraManager::load leaves no
 * temporary folder behind, whether loading fails on the model contract or on compilation.
 */
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "platform/sys/ScopedEnvironmentValue.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/ToneModelGenerator.hpp"
#include "platform/ml/MLModelError.hpp"
#include "toolkit/Decision/Pellora/PelloraError.hpp"
#include "toolkit/Decision/Pellora/PelloraManager.hpp"
#include "toolkit/Decision/Pellora/PelloraPackage.hpp"

namespace tessaphone {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class PelloraPackageTest : public ::testing::Test {
protected:
    // The package holds a manifest and one data file, and the folder outside it gives links
    // something real to point at, including a nested folder.
    void SetUp() override {
        write(package() / "Manifest.json", "{}");
        write(package() / "Data" / "model.bin", "model");
        write(outside() / "weights.bin", "weights");
        write(outside() / "nested" / "deep.txt", "deep");
    }
    fs::path package() const { return root_ / "work" / "Model.mlpackage"; }
    fs::path outside() const { return root_ / "elsewhere"; }
    fs::path temporary() const { return root_ / "tmp"; }
    // A temporary folder that was never created counts as empty.
    bool temporaryIsEmpty() const { return !fs::exists(temporary()) || fs::is_empty(temporary()); }

    testing::TemporaryDirectory root_;
    // Members initialise in declaration order, so root_ already exists when this initialiser reads
    // it; TMPDIR then points inside the fixture's root, where leftovers can be inspected.
    platform::sys::ScopedEnvironmentValue tmpdir_{"TMPDIR", (root_ / "tmp").string()};
};

TEST_F(PelloraPackageTest, APackageWithoutLinksIsUsedInPlace) {
    const auto prepared = PelloraPackage::prepare(package());
    EXPECT_EQ(prepared.url, fs::canonical(package()));
    EXPECT_FALSE(prepared.temporaryDirectory);
    EXPECT_TRUE(temporaryIsEmpty());

    fs::create_directory_symlink(package(), root_ / "alias.mlpackage");
    // A link to the whole package is followed to its target rather than copied.
    EXPECT_EQ(PelloraPackage::prepare(root_ / "alias.mlpackage").url, fs::canonical(package()));
}

TEST_F(PelloraPackageTest, LinksAreReplacedByCopiesOfTheirTargets) {
    fs::create_symlink(outside() / "weights.bin", package() / "Data" / "weights.bin");
    fs::create_directory_symlink(outside(), package() / "Data" / "linked");
    fs::create_directory_symlink(outside() / "nested", package() / "again");
    const auto prepared = PelloraPackage::prepare(package());
    ASSERT_TRUE(prepared.temporaryDirectory);
    // The copy keeps the package's folder name, inside a new folder directly under TMPDIR.
    EXPECT_EQ(prepared.url, *prepared.temporaryDirectory / "Model.mlpackage");
    EXPECT_EQ(prepared.temporaryDirectory->parent_path(), temporary());
    const auto copy = prepared.url;
    // The file link became a real file, and the linked folder became a real folder with its nested
    // contents.
    EXPECT_FALSE(fs::is_symlink(copy / "Data" / "weights.bin"));
    EXPECT_EQ(read(copy / "Data" / "weights.bin"), "weights");
    EXPECT_FALSE(fs::is_symlink(copy / "Data" / "linked"));
    EXPECT_EQ(read(copy / "Data" / "linked" / "nested" / "deep.txt"), "deep");
    EXPECT_EQ(read(copy / "again" / "deep.txt"), "deep");  // the same folder twice is no cycle
    EXPECT_EQ(read(copy / "Data" / "model.bin"), "model");
}

TEST_F(PelloraPackageTest, CyclesAndSpecialFilesAreRefusedAndLeaveNothingBehind) {
    struct Case {
        fs::path target;
        const char* message;
    };
    // Links to the package itself, to its parent folder or to the root all lead back into the
    // package, while /dev/zero is a device. Its message is only a prefix, so starts_with is used.
    const Case cases[] = {
        {package(), "Package contains a symbolic-link cycle"},
        {root_ / "work", "Package contains a symbolic-link cycle"},
        {"/", "Package contains a symbolic-link cycle"},
        {"/dev/zero", "Package contains an item that is neither a file nor a folder: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target.string());
        const auto link = package() / "Data" / "link";
        // Clears the previous case's link; std::filesystem::remove does nothing when the path is
        // absent.
        fs::remove(link);
        // Folders get directory links and other targets get plain links.
        if (fs::is_directory(c.target)) {
            fs::create_directory_symlink(c.target, link);
        } else {
            fs::create_symlink(c.target, link);
        }
        try {
            PelloraPackage::prepare(package());
            ADD_FAILURE() << "prepared";
        } catch (const PelloraError& error) {
            EXPECT_EQ(error.kind(), PelloraError::Kind::invalidModel);
            EXPECT_TRUE(error.detail().starts_with(c.message)) << error.what();
        }
        EXPECT_TRUE(temporaryIsEmpty());
    }
}

TEST_F(PelloraPackageTest, CompilingACopyLeavesNoTemporaryFolderWhateverTheOutcome) {
    const auto url = *platform::net::URL::parse("file://" + package().string());
    // A package whose model lives behind a link: it compiles and loads but is no option scorer.
    testing::writeTrivialPackage(outside() / "Relu.mlpackage");
    // Data is replaced by a link to the trivial package's Data, with its manifest copied, so the
    // prepared copy compiles but lacks PELLORA's inputs.
    fs::remove_all(package() / "Data");
    write(package() / "Manifest.json", read(outside() / "Relu.mlpackage" / "Manifest.json"));
    fs::create_directory_symlink(outside() / "Relu.mlpackage" / "Data", package() / "Data");
    try {
        PelloraManager::load(url, platform::ml::MLComputeUnits::cpuOnly);
        ADD_FAILURE() << "loaded";
    } catch (const PelloraError& error) {
        EXPECT_STREQ(error.what(), "Invalid PELLORA model: Unexpected input names");
    }
    EXPECT_TRUE(temporaryIsEmpty());

    // A copy that does not compile.
    write(package() / "Manifest.json", "{}");
    EXPECT_THROW(PelloraManager::load(url, platform::ml::MLComputeUnits::cpuOnly), platform::ml::MLModelError);
    EXPECT_TRUE(temporaryIsEmpty());
}

}  // namespace
}  // namespace tessaphone
