/*
 * Builds, or finds in a cache folder, the files one peer benchmark model set needs: two compiled
 * conformer bundles, a seeded input, a flops figure and, through a Python converter run as a child
 * process, ONNX models. The folder name carries a digest of the sizes, seed, layout version and
 * generator sources, so any change to them sends prepare() to a new folder and the old one of that
 * label is removed. Writes go into a folder suffixed with the process id and are renamed into
 * place only when complete; a "flops" file marks finished bundles and "onnx/ready" finished ONNX
 * models.
 */
#include "bench/ml/peer/PeerModelSet.hpp"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>

#include "tests/support/ChildProcess.hpp"

namespace tessaphone::bench {

namespace fs = std::filesystem;
using tessaphone::testing::ConformerSize;
using tessaphone::testing::ConformerWeights;

namespace {

// Used for the weights of both bundles and hashed into the key, so changing it moves the set to a
// new folder.
constexpr uint64_t kSeed = 20261214;
const fs::path kSourceDir = TESSAPHONE_PEER_SOURCE_DIR;

/// What the files depend on besides the sizes: the code that writes them.
const char* const kGeneratorSources[] = {
    "tests/support/ConformerWriter.cpp",
    "tests/support/ConformerWriter.hpp",
    "bench/ml/peer/mil_to_onnx.py",
    "bench/ml/peer/mil_reader.py",
};
/// Raise when this file changes what it writes (the input, the folder's layout).
constexpr int kLayoutVersion = 1;

fs::path converterScript() {
    return kSourceDir / "bench/ml/peer/mil_to_onnx.py";
}

/// FNV-1a, 64 bits: stable from run to run, unlike std::hash.
class Digest {
public:
    // Each byte is XORed in and the state multiplied by the FNV prime; the trailing 0xff step
    // keeps the parts "ab","c" from hashing like "a","bc".
    void add(const std::string& text) {
        for (unsigned char c : text) {
            value_ ^= c;
            value_ *= 0x100000001b3ull;
        }
        value_ ^= 0xff;  // separates consecutive parts
        value_ *= 0x100000001b3ull;
    }
    // Zero-padded to 16 hex digits: a state of 0xab prints as "00000000000000ab".
    std::string hex() const {
        char text[17];
        std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value_));
        return text;
    }

private:
    uint64_t value_ = 0xcbf29ce484222325ull;
};

// A missing file reads as an empty string, so it still hashes as an empty part rather than
// throwing.
std::string fileText(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The spaces keep neighbouring numbers apart, so blocks 1 with width 23 differs from blocks 12
// with width 3.
std::string keyOf(const ConformerSize& size) {
    Digest digest;
    std::ostringstream parameters;
    parameters << size.blocks << ' ' << size.width << ' ' << size.heads << ' ' << size.headSize << ' '
               << size.feedForward << ' ' << size.kernel << ' ' << size.frames << ' ' << size.melBins << ' '
               << size.subsamplingChannels << ' ' << size.inputMelFrames << ' ' << kSeed << ' '
               << kLayoutVersion;
    digest.add(parameters.str());
    for (const char* source : kGeneratorSources)
        digest.add(fileText(kSourceDir / source));
    return digest.hex();
}

/// Removes the other folders of `label` (older digests, interrupted writes) under `root`.
void removeStale(const fs::path& root, const std::string& label, const fs::path& keep) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(root, error)) {
        const std::string name = entry.path().filename().string();
        // rfind at position 0 is a prefix test: "small-<digest>" and
        // "small-<digest>.partial-<pid>" are removed, while `keep` stays.
        if (entry.path() != keep && name.rfind(label + "-", 0) == 0) fs::remove_all(entry.path(), error);
    }
}

void writeInput(const fs::path& path, const ConformerSize& size) {
    // Multiplied in size_t rather than int; for example 80 bins × 300 frames gives 24000 floats,
    // 96000 bytes.
    std::vector<float> values(static_cast<size_t>(size.melBins) * static_cast<size_t>(size.melFrames()));
    std::mt19937 random(7);
    std::normal_distribution<float> normal;
    for (auto& value : values)
        value = normal(random);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * 4));
    if (!file) throw std::runtime_error("cannot write " + path.string());
}

/// The bundles and the input, written into a fresh folder renamed to `folder` when complete.
void writeBundles(const fs::path& folder, const ConformerSize& size) {
    // The process id keeps concurrent runs from writing into the same partial folder.
    const fs::path partial = folder.string() + ".partial-" + std::to_string(::getpid());
    fs::remove_all(partial);
    fs::create_directories(partial);
    const auto float16 = tessaphone::testing::writeConformerBundle(partial / "fp16.mlmodelc", size,
                                                                   ConformerWeights::float16, kSeed);
    tessaphone::testing::writeConformerBundle(partial / "int8.mlmodelc", size, ConformerWeights::int8, kSeed);
    writeInput(partial / "input.f32", size);
    {
        std::ofstream ready(partial / "flops");
        // 17 significant digits let the double read back unchanged in prepare().
        ready.precision(17);
        ready << float16.flops << '\n';
        if (!ready) throw std::runtime_error("cannot write " + (partial / "flops").string());
    }
    fs::remove_all(folder);
    fs::rename(partial, folder);
}

}  // namespace

PeerModelSet PeerModelSet::prepare(const std::string& label, const ConformerSize& size,
                                   const fs::path& cacheRoot, const fs::path& python) {
    PeerModelSet set;
    set.label = label;
    set.size = size;
    set.folder = cacheRoot / (label + "-" + keyOf(size));
    fs::create_directories(cacheRoot);
    // flops is written last and the folder appears only by rename, so its presence means both
    // bundles and the input are complete.
    if (!fs::exists(set.folder / "flops")) {
        removeStale(cacheRoot, label, set.folder);
        std::fprintf(stderr, "peer benchmark: writing the %s conformer into %s\n", label.c_str(),
                     set.folder.c_str());
        writeBundles(set.folder, size);
    }
    set.float16Bundle = set.folder / "fp16.mlmodelc";
    set.int8Bundle = set.folder / "int8.mlmodelc";
    set.input = set.folder / "input.f32";
    set.inputShape = {1, size.melBins, size.melFrames()};
    // Read from the files on every call, whether the set was cached or just written.
    set.float16WeightBytes = fs::file_size(set.float16Bundle / "weights" / "weight.bin");
    set.int8WeightBytes = fs::file_size(set.int8Bundle / "weights" / "weight.bin");
    std::ifstream(set.folder / "flops") >> set.flops;

    const fs::path onnx = set.folder / "onnx";
    if (fs::exists(onnx / "ready")) {
        set.onnxFolder = onnx;
        return set;
    }
    if (python.empty()) {
        set.onnxProblem =
            "no Python with the onnx package to write the ONNX models (scripts/bench installs python3-onnx)";
        return set;
    }
    std::fprintf(stderr, "peer benchmark: writing the %s conformer as ONNX models\n", label.c_str());
    const fs::path partial = set.folder / ("onnx.partial-" + std::to_string(::getpid()));
    fs::remove_all(partial);
    testing::ChildProcess::Options options;
    options.arguments = {python.string(), converterScript().string(), set.int8Bundle.string(),
                         partial.string()};
    options.inheritOutput = true;
    testing::ChildProcess converter(options);
    // On failure the partial output is dropped, and the set is still returned with its bundles,
    // onnxProblem saying why.
    if (converter.waitForExit(std::chrono::hours(2)) != 0) {
        fs::remove_all(partial);
        set.onnxProblem = "mil_to_onnx.py could not write the ONNX models";
        return set;
    }
    // The marker goes into the partial folder before the rename, so onnx/ready exists only after a
    // complete conversion.
    std::ofstream(partial / "ready") << "ok\n";
    fs::remove_all(onnx);
    fs::rename(partial, onnx);
    set.onnxFolder = onnx;
    return set;
}

}  // namespace tessaphone::bench
