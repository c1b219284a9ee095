#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/concurrency/Cancellation.hpp"
#include "platform/ml/MLModel.hpp"
#include "toolkit/TTS/DuvozaVir/Pipeline/DuvozaVirArrays.hpp"
#include "toolkit/TTS/DuvozaVir/V3/DuvozaVirV3NativeSource.hpp"

namespace tessaphone {

/// The version-3 multi-array helpers: the operations of DuvozaVirArrays under this pipeline's name.
namespace DuvozaVirV3Arrays = DuvozaVirArrays;

/// The version-3 synthesis: token ids, a 256-value style and a speed to 24 kHz samples through
/// fixed-shape text encoders and decoders chosen per sentence ("buckets"), the CPU harmonic source and a
/// source generator, with the seven legacy stages as fallback above the largest bucket. Runs are
/// serialised by one lock; the object is read-only after construction.
class DuvozaVirV3Pipeline {
public:
    struct Result {
        std::vector<float> samples;
        int64_t acousticFrames = 0;
        std::vector<int32_t> predictedDurations;
        std::map<std::string, double> timings;
        bool usedFastVocoder = false;
    };

    /// Loads every model (compiling packages that have no compiled bundle yet). Throws
    /// DuvozaVirV3Error missingModel("Static buckets") without bucket files, missingModel(<name>), the
    /// loader's, compiler's and file errors.
    DuvozaVirV3Pipeline(const std::filesystem::path& baseDirectory, const std::filesystem::path& fastDirectory,
                        const std::filesystem::path& decoderDirectory);

    Result synthesize(const std::vector<int32_t>& inputIds, const std::vector<float>& style, float speed,
                      const platform::concurrency::CancellationToken& token = {});

    const std::vector<int64_t>& albertBuckets() const { return albertBuckets_; }
    const std::vector<int64_t>& decoderBuckets() const { return decoderBuckets_; }

    /// The sorted distinct n of "<prefix><n>.mlpackage" and "<prefix><n>.mlmodelc" in the folder.
    static std::vector<int64_t> buckets(const std::filesystem::path& directory, const std::string& prefix);
    /// Cut or zero-padded along the last axis; float16 of rank 2 or 3 with first dimension 1 only.
    static DuvozaVirArrays::Array resizeTime(const platform::ml::MLMultiArray& array, int64_t length);
    /// Loads <name>.mlmodelc, or compiles <name>.mlpackage into it first (a compiled bundle that fails
    /// to load is rebuilt from the package).
    static std::shared_ptr<platform::ml::MLModel> open(const std::filesystem::path& directory, const std::string& name,
                                                       platform::ml::MLComputeUnits units, bool lowPrecision);

private:
    Result run(const std::vector<int32_t>& inputIds, const std::vector<float>& style, float speed,
               const platform::concurrency::CancellationToken& token);
    std::shared_ptr<platform::ml::MLFeatureProvider> predict(const std::string& key,
                                                             std::map<std::string, DuvozaVirArrays::Array> inputs,
                                                             std::map<std::string, double>& timings,
                                                             const platform::concurrency::CancellationToken& token) const;

    std::map<std::string, std::shared_ptr<platform::ml::MLModel>> models_;
    std::vector<int64_t> albertBuckets_;
    std::vector<int64_t> decoderBuckets_;
    DuvozaVirV3NativeSource source_;
    std::mutex lock_;
};

}  // namespace tessaphone
