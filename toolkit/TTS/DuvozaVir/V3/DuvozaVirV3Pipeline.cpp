/*
 * Runs version-3 speech synthesis over a chain of ML models. The constructor finds the bucket
 * sizes on disk and opens or compiles every model; synthesize checks its input, then runs one
 * synthesis at a time under a lock. run passes tokens through the text encoder, duration,
 * alignment and prosody models, then takes one of two paths. When a decoder bucket fits, it uses
 * the CPU harmonic source, the bucketed decoder and the source generator; otherwise it uses the
 * noise and vocoder models. Either path may end in the tail model, and predict matches input types
 * and records each model's time.
 */
#include "toolkit/TTS/DuvozaVir/V3/DuvozaVirV3Pipeline.hpp"

#include <chrono>
#include <cmath>
#include <set>

#include "platform/Float16.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/ModelCompilation.hpp"
#include "platform/sys/Uuid.hpp"
#include "toolkit/TTS/DuvozaVir/V3/DuvozaVirV3Assets.hpp"
#include "toolkit/TTS/DuvozaVir/V3/DuvozaVirV3Error.hpp"

namespace fs = std::filesystem;

namespace tessaphone {

namespace {

using platform::ml::MLComputeUnits;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using Array = DuvozaVirArrays::Array;

// Both rebuild an array at its own shape as float32 or float16; predict and run use them to meet
// each model's declared types.
Array single(const MLMultiArray& array) { return DuvozaVirArrays::float32Array(array.shape(), array); }
Array half(const MLMultiArray& array) { return DuvozaVirArrays::float16Array(array.shape(), array); }

// Throws missingOutput(name) when the feature is absent or is not a multi-array.
Array output(const platform::ml::MLFeatureProvider& provider, const std::string& name) {
    const auto value = provider.featureValue(name);
    if (!value || !value->multiArrayValue()) throw DuvozaVirV3Error::missingOutput(name);
    return value->multiArrayValue();
}

// Performs the same test without throwing and is used to choose among the source generator's
// outputs.
bool hasOutput(const platform::ml::MLFeatureProvider& provider, const std::string& name) {
    const auto value = provider.featureValue(name);
    return value && value->multiArrayValue();
}

// Failures are swallowed through the error_code overload; a missing path removes nothing.
void removeQuietly(const fs::path& path) {
    std::error_code error;
    fs::remove_all(path, error);
}

// The element count is the product of the shape, so an empty shape yields one value.
Array filled(const std::vector<int64_t>& shape, MLMultiArrayDataType type, float value) {
    int64_t count = 1;
    for (const auto d : shape) count *= d;
    const std::vector<float> values(static_cast<size_t>(count), value);
    return type == MLMultiArrayDataType::float16 ? DuvozaVirArrays::float16Array(shape, values)
                                                 : DuvozaVirArrays::float32Array(shape, values);
}

}  // namespace

std::shared_ptr<platform::ml::MLModel> DuvozaVirV3Pipeline::open(const fs::path& directory, const std::string& name,
                                                                  MLComputeUnits units, bool lowPrecision) {
    const auto compiled = directory / (name + ".mlmodelc");
    const auto package = directory / (name + ".mlpackage");
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = units;
    configuration.allowLowPrecisionAccumulationOnGPU = lowPrecision;
    std::error_code error;
    // A compiled bundle is tried first. If it fails to load, it is deleted, and the error is
    // rethrown only when there is no package to rebuild it from.
    if (DuvozaVirV3Assets::isCompiledBundle(compiled)) {
        try {
            return platform::ml::MLModel::load(compiled, configuration);
        } catch (...) {
            removeQuietly(compiled);
            if (!fs::exists(package, error)) throw;
        }
    } else if (fs::exists(compiled, error) || fs::is_symlink(compiled, error)) {
        // Anything else at the compiled path, even a dangling symlink, is removed before
        // recompiling.
        removeQuietly(compiled);
    }
    if (!fs::exists(package, error)) throw DuvozaVirV3Error::missingModel(name);
    // Compile into a private temporary folder, stage beside the package, then move into place in one step.
    const auto temporary = fs::temp_directory_path() / ("kokoro-v3-" + platform::sys::makeUuidString());
    // Staging sits in the same directory as the target, so the rename below stays within one
    // filesystem.
    const auto staging = directory / (name + ".mlmodelc." + platform::sys::makeUuidString());
    // Cleanup removes staging and the temporary folder on every exit, thrown or not; after a
    // successful rename, staging no longer exists.
    struct Cleanup {
        fs::path a, b;
        ~Cleanup() {
            removeQuietly(a);
            removeQuietly(b);
        }
    } cleanup{staging, temporary};
    fs::create_directories(temporary);
    const auto built = platform::ml::compileModel(package, temporary);
    fs::copy(built, staging, fs::copy_options::recursive);
    fs::rename(staging, compiled, error);
    // A failed rename is accepted when the compiled bundle exists anyway, for instance one moved
    // in first by another process; that bundle is then loaded.
    if (error && !fs::exists(compiled)) throw fs::filesystem_error("move compiled model", staging, compiled, error);
    return platform::ml::MLModel::load(compiled, configuration);
}

// Collects the sizes named by entries '<prefix><digits>.mlpackage' or '<prefix><digits>.mlmodelc',
// sorted and without duplicates. 'KokoroAlbert_128.mlpackage' and 'KokoroAlbert_128.mlmodelc' give
// a single 128, and 'KokoroAlbert_x.mlpackage' is skipped. directory_iterator throws if the
// directory cannot be opened.
std::vector<int64_t> DuvozaVirV3Pipeline::buckets(const fs::path& directory, const std::string& prefix) {
    std::set<int64_t> sizes;
    for (const auto& entry : fs::directory_iterator(directory)) {
        const auto& path = entry.path();
        const auto extension = path.extension();
        if (extension != ".mlpackage" && extension != ".mlmodelc") continue;
        const auto stem = path.stem().string();
        if (stem.rfind(prefix, 0) != 0) continue;
        const auto rest = stem.substr(prefix.size());
        // Allowing at most nine digits keeps stoll within range.
        if (rest.empty() || rest.size() > 9 || rest.find_first_not_of("0123456789") != std::string::npos) continue;
        sizes.insert(std::stoll(rest));
    }
    return {sizes.begin(), sizes.end()};
}

DuvozaVirV3Pipeline::DuvozaVirV3Pipeline(const fs::path& baseDirectory, const fs::path& fastDirectory,
                                         const fs::path& decoderDirectory)
    : albertBuckets_(buckets(fastDirectory, "KokoroAlbert_")),
      decoderBuckets_(buckets(decoderDirectory, "KokoroDecoderPre_")),
      source_(fastDirectory / "native-source.json") {
    // Construction fails unless both directories hold at least one bucket.
    if (albertBuckets_.empty() || decoderBuckets_.empty()) throw DuvozaVirV3Error::missingModel("Static buckets");
    const auto ane = MLComputeUnits::cpuAndNeuralEngine;
    const auto gpu = MLComputeUnits::cpuAndGPU;
    // There are seven base models: Noise and Tail run on CPU and GPU, the rest on CPU and Neural
    // Engine, and all allow low-precision GPU accumulation. Noise, Prosody and Tail load their
    // '_v2' names. Bucket models and SourceGenerator load without low precision. Any missing or
    // failing model throws out of the constructor.
    for (const auto& [key, units] : std::vector<std::pair<std::string, MLComputeUnits>>{
             {"Albert", ane}, {"PostAlbert", ane}, {"Alignment", ane}, {"Prosody", ane}, {"Noise", gpu}, {"Vocoder", ane},
             {"Tail", gpu}}) {
        const bool v2 = key == "Noise" || key == "Prosody" || key == "Tail";
        models_[key] = open(baseDirectory, "Kokoro" + key + (v2 ? "_v2" : ""), units, true);
    }
    for (const auto n : albertBuckets_)
        models_["Albert_" + std::to_string(n)] = open(fastDirectory, "KokoroAlbert_" + std::to_string(n), ane, false);
    for (const auto n : decoderBuckets_)
        models_["Decoder_" + std::to_string(n)] = open(decoderDirectory, "KokoroDecoderPre_" + std::to_string(n), ane, false);
    models_["SourceGenerator"] = open(fastDirectory, "KokoroSourceGenerator", gpu, false);
}

// Copies a float16 [1, T] or [1, C, T] array into a new one whose time length is 'length', reading
// the source through its strides and writing densely. Only the first min(length, T) steps are
// written, so steps past T keep whatever makeArray put there. For example, asr with T 37 resized
// to bucket 64 copies 37 steps per channel.
Array DuvozaVirV3Pipeline::resizeTime(const MLMultiArray& array, int64_t length) {
    const auto& shape = array.shape();
    if (array.dataType() != MLMultiArrayDataType::float16 || (shape.size() != 2 && shape.size() != 3) || shape[0] != 1 ||
        length <= 0)
        throw DuvozaVirV3Error::invalidInput("Invalid resize shape");
    auto newShape = shape;
    newShape.back() = length;
    auto resized = DuvozaVirArrays::makeArray(newShape, MLMultiArrayDataType::float16);
    // Rank 2 is treated as one channel with no channel stride.
    const int64_t channels = shape.size() == 3 ? shape[1] : 1;
    const int64_t old = shape.back();
    const auto& strides = array.strides();
    const int64_t channelStride = shape.size() == 3 ? strides[1] : 0;
    const int64_t timeStride = strides.back();
    const auto* source = static_cast<const platform::Float16*>(array.dataPointer());
    auto* destination = static_cast<platform::Float16*>(resized->dataPointer());
    const int64_t kept = std::min(length, old);
    for (int64_t c = 0; c < channels; ++c)
        for (int64_t j = 0; j < kept; ++j) destination[c * length + j] = source[c * channelStride + j * timeStride];
    return resized;
}

// Inputs are taken by value, so converting them to each declared float16 or float32 type leaves
// the caller's map untouched; inputs the model does not declare are still passed through.
std::shared_ptr<platform::ml::MLFeatureProvider> DuvozaVirV3Pipeline::predict(
    const std::string& key, std::map<std::string, Array> inputs, std::map<std::string, double>& timings,
    const platform::concurrency::CancellationToken& token) const {
    const auto found = models_.find(key);
    if (found == models_.end()) throw DuvozaVirV3Error::missingModel(key);
    const auto start = std::chrono::steady_clock::now();
    for (const auto& [name, description] : found->second->modelDescription().inputDescriptionsByName) {
        const auto input = inputs.find(name);
        if (input == inputs.end() || !description.multiArrayConstraint) continue;
        const auto declared = description.multiArrayConstraint->dataType;
        if (declared == MLMultiArrayDataType::float16 && input->second->dataType() != declared) input->second = half(*input->second);
        if (declared == MLMultiArrayDataType::float32 && input->second->dataType() != declared) input->second = single(*input->second);
    }
    // Cancellation is checked after conversion and just before prediction; a cancelled or failed
    // prediction records no timing.
    token.throwIfCancelled();
    const platform::ml::MLDictionaryFeatureProvider provider(
        std::map<std::string, std::shared_ptr<MLMultiArray>>(inputs.begin(), inputs.end()));
    auto result = found->second->prediction(provider);
    // The time, in milliseconds, covers both conversion and prediction and is stored under the
    // model key.
    timings[key] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return result;
}

DuvozaVirV3Pipeline::Result DuvozaVirV3Pipeline::synthesize(const std::vector<int32_t>& inputIds,
                                                            const std::vector<float>& style, float speed,
                                                            const platform::concurrency::CancellationToken& token) {
    // Speed must lie between 2^-24 and 65504, the smallest and largest positive float16 values,
    // because it reaches the models as float16. Casting ids to unsigned rejects negatives with the
    // same < 178 test.
    bool valid = inputIds.size() >= 2 && inputIds.size() <= 512 && style.size() == 256 && std::isfinite(speed) &&
                 speed >= std::ldexp(1.0f, -24) && speed <= 65504.0f;
    for (const auto id : inputIds) valid = valid && static_cast<uint32_t>(id) < 178u;
    for (const auto value : style) valid = valid && std::isfinite(value);
    if (!valid)
        throw DuvozaVirV3Error::invalidInput("Expected 2...512 valid tokens, finite 256-value style and positive speed");
    // The lock lets only one run use the shared models at a time.
    std::lock_guard lock(lock_);
    return run(inputIds, style, speed, token);
}

DuvozaVirV3Pipeline::Result DuvozaVirV3Pipeline::run(const std::vector<int32_t>& inputIds, const std::vector<float>& style,
                                                     float speed, const platform::concurrency::CancellationToken& token) {
    Result result;
    auto& timings = result.timings;
    const auto n = static_cast<int64_t>(inputIds.size());
    const std::vector<int32_t> ones(inputIds.size(), 1);
    const auto ids = DuvozaVirArrays::int32Array({1, n}, inputIds);
    const auto mask = DuvozaVirArrays::int32Array({1, n}, ones);
    // The style's first 128 values are the timbre used for decoding and the last 128 the prosody
    // style; the ref_s source generator input takes all 256.
    const std::vector<float> timbre(style.begin(), style.begin() + 128);
    const std::vector<float> prosody(style.begin() + 128, style.end());
    const auto styleS = DuvozaVirArrays::float16Array({1, 128}, prosody);
    const auto styleTimbre = DuvozaVirArrays::float16Array({1, 128}, timbre);
    const float speedValue[] = {speed};
    const auto speedArray = DuvozaVirArrays::float16Array({1}, speedValue);

    // Text encoder: the smallest bucket that fits, else the flexible model.
    Array bertDur;
    // The smallest encoder bucket ≥ n is used. With buckets {64, 128} and n 40, ids and mask are
    // zero-padded to 64, and only the first 40 * 768 = 30720 output values are kept, which drops
    // the padded rows when bert_dur is [1, 64, 768]. Longer inputs fall back to the flexible
    // encoder.
    const auto bucket = std::find_if(albertBuckets_.begin(), albertBuckets_.end(), [&](int64_t b) { return b >= n; });
    if (bucket != albertBuckets_.end()) {
        const int64_t b = *bucket;
        std::vector<int32_t> padded(inputIds);
        padded.resize(static_cast<size_t>(b), 0);
        std::vector<int32_t> paddedMask(ones);
        paddedMask.resize(static_cast<size_t>(b), 0);
        const auto out = predict("Albert_" + std::to_string(b),
                                 {{"input_ids", DuvozaVirArrays::int32Array({1, b}, padded)},
                                  {"attention_mask", DuvozaVirArrays::int32Array({1, b}, paddedMask)}},
                                 timings, token);
        auto values = DuvozaVirArrays::readFloats(*output(*out, "bert_dur"));
        if (static_cast<int64_t>(values.size()) < n * 768) throw DuvozaVirV3Error::invalidInput("Invalid bert_dur output");
        values.resize(static_cast<size_t>(n * 768));
        bertDur = DuvozaVirArrays::float16Array({1, n, 768}, values);
    } else {
        const auto out = predict("Albert", {{"input_ids", ids}, {"attention_mask", mask}}, timings, token);
        bertDur = half(*output(*out, "bert_dur"));
    }

    const auto post = predict("PostAlbert",
                              {{"bert_dur", bertDur}, {"input_ids", ids}, {"attention_mask", mask}, {"style_s", styleS},
                               {"speed", speedArray}},
                              timings, token);
    const auto durations = DuvozaVirArrays::readFloats(*output(*post, "duration"));
    const auto d = output(*post, "d");
    const auto tEn = output(*post, "t_en");
    if (static_cast<int64_t>(durations.size()) != n) throw DuvozaVirV3Error::invalidInput("Invalid predicted durations");
    std::vector<int32_t> frames;
    int64_t total = 0;
    // Each duration must be finite and in [0, 2000]. It is rounded half away from zero and raised
    // to at least one frame, so {0.2, 3.6, 5.5} becomes {1, 4, 6}, total 11; the total must stay
    // within 2000 frames.
    for (const float value : durations) {
        if (!std::isfinite(value) || value < 0 || value > 2000) throw DuvozaVirV3Error::invalidInput("Invalid predicted durations");
        frames.push_back(std::max<int32_t>(1, static_cast<int32_t>(std::round(value))));
        total += frames.back();
    }
    if (total < 2 || total > 2000) throw DuvozaVirV3Error::invalidInput("Audio exceeds 2000-frame limit");

    // Alignment receives the rounded integer frame counts, not the raw predictions.
    const auto aligned = predict("Alignment",
                                 {{"pred_dur", DuvozaVirArrays::int32Array({1, n}, frames)}, {"d", half(*d)}, {"t_en", half(*tEn)}},
                                 timings, token);
    const auto asr = half(*output(*aligned, "asr"));
    const auto en = half(*output(*aligned, "en"));
    const auto pitch = predict("Prosody", {{"en", en}, {"style_s", styleS}}, timings, token);
    const auto f0 = output(*pitch, "F0");
    const auto f0Half = half(*f0);
    const auto nHalf = half(*output(*pitch, "N"));

    Array xPre;
    // The smallest decoder bucket ≥ total selects the fast path; with no such bucket, the noise
    // and vocoder models run at the exact length.
    const auto decoder = std::find_if(decoderBuckets_.begin(), decoderBuckets_.end(), [&](int64_t b) { return b >= total; });
    if (decoder != decoderBuckets_.end()) {
        const int64_t dBucket = *decoder;
        const auto nativeStart = std::chrono::steady_clock::now();
        const auto curve = DuvozaVirArrays::readFloats(*f0);
        const auto spectrum = source_.spectrum(source_.waveform(curve));
        // F0 must hold exactly 2 * total values. For total 100, its 200 values give 60000 samples
        // and 12001 spectrum frames, matching hops = 120 * 100 + 1; any other count fails this
        // check.
        const int64_t hops = 120 * total + 1;
        if (static_cast<int64_t>(spectrum.size()) != 22 * hops) throw DuvozaVirV3Error::invalidInput("Invalid F0 output");
        const auto har = DuvozaVirArrays::float32Array({1, 22, hops}, spectrum);
        timings["NativeSource"] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - nativeStart).count();

        // The decoder mask marks the first total frames of the bucket as real.
        std::vector<float> decoderMask(static_cast<size_t>(dBucket), 0.0f);
        std::fill(decoderMask.begin(), decoderMask.begin() + total, 1.0f);
        // asr is resized to the bucket, and F0 and N to twice the bucket since they carry two
        // values per frame; the features are cut back to 2 * total afterwards.
        const auto decoded = predict("Decoder_" + std::to_string(dBucket),
                                     {{"asr", resizeTime(*asr, dBucket)},
                                      {"F0_curve", resizeTime(*f0Half, 2 * dBucket)},
                                      {"N_pred", resizeTime(*nHalf, 2 * dBucket)},
                                      {"style_timbre", styleTimbre},
                                      {"mask", DuvozaVirArrays::float16Array({1, 1, dBucket}, decoderMask)}},
                                     timings, token);
        const auto x = resizeTime(*output(*decoded, "features"), 2 * total);

        const auto& declared = models_.at("SourceGenerator")->modelDescription().inputDescriptionsByName;
        std::map<std::string, Array> inputs;
        // Source generators that declare ref_s take the full 256-value style plus all-ones masks
        // at 2, 20 and 120 values per frame, the last one plus one; the others take features, har
        // and the timbre.
        if (declared.contains("ref_s")) {
            inputs = {{"x_pre", x},
                      {"har", har},
                      {"ref_s", DuvozaVirArrays::float32Array({1, 256}, style)},
                      {"mask", filled({1, 1, 2 * total}, MLMultiArrayDataType::float32, 1.0f)},
                      {"mask_x10", filled({1, 1, 20 * total}, MLMultiArrayDataType::float32, 1.0f)},
                      {"mask_x60", filled({1, 1, hops}, MLMultiArrayDataType::float32, 1.0f)}};
        } else {
            inputs = {{"features", x}, {"har", har}, {"style_timbre", styleTimbre}};
        }
        // Optional weight inputs are filled with 2^-10 in float16, laid out [1, 1, L] when the
        // declared shape has 1 in dimension 1 and [1, L, 1] otherwise; for total 100, L is 2000
        // and 12001.
        if (const auto weights = declared.find("weights_x10"); weights != declared.end()) {
            const auto& shape = weights->second.multiArrayConstraint ? weights->second.multiArrayConstraint->shape
                                                                      : std::vector<int64_t>{};
            const bool channelFirst = shape.size() >= 2 && shape[1] == 1;
            const float w = std::ldexp(1.0f, -10);
            inputs["weights_x10"] = filled(channelFirst ? std::vector<int64_t>{1, 1, 20 * total}
                                                        : std::vector<int64_t>{1, 20 * total, 1},
                                           MLMultiArrayDataType::float16, w);
            inputs["weights_x60"] = filled(channelFirst ? std::vector<int64_t>{1, 1, hops} : std::vector<int64_t>{1, hops, 1},
                                           MLMultiArrayDataType::float16, w);
        }
        const auto generated = predict("SourceGenerator", inputs, timings, token);
        // This flag is set whenever the source generator ran, including when it returns only x_pre
        // for the tail.
        result.usedFastVocoder = true;
        // Outputs are preferred in the order audio, then waveform, else x_pre, which throws
        // missingOutput when it is also absent.
        if (hasOutput(*generated, "audio")) {
            result.samples = DuvozaVirArrays::readFloats(*output(*generated, "audio"));
        } else if (hasOutput(*generated, "waveform")) {
            result.samples = DuvozaVirArrays::readFloats(*output(*generated, "waveform"));
        } else {
            xPre = output(*generated, "x_pre");
        }
    } else {
        // On the flexible path, the noise model takes F0 and timbre as float32, and its two
        // sources go to the vocoder as float16.
        const auto noise = predict("Noise",
                                   {{"F0_curve", single(*f0)}, {"style_timbre", DuvozaVirArrays::float32Array({1, 128}, timbre)}},
                                   timings, token);
        const auto source0 = half(*output(*noise, "x_source_0"));
        const auto source1 = half(*output(*noise, "x_source_1"));
        const auto vocoded = predict("Vocoder",
                                     {{"asr", asr},
                                      {"F0_curve", f0Half},
                                      {"N_pred", nHalf},
                                      {"style_timbre", styleTimbre},
                                      {"x_source_0", source0},
                                      {"x_source_1", source1}},
                                     timings, token);
        xPre = output(*vocoded, "x_pre");
    }
    if (xPre) {
        // Tail turns x_pre, converted to float32, into audio for either path.
        const auto tail = predict("Tail", {{"x_pre", single(*xPre)}}, timings, token);
        result.samples = DuvozaVirArrays::readFloats(*output(*tail, "audio"));
    }
    // Every path must give exactly 600 finite samples per acoustic frame; total 100 needs 60000.
    bool finite = static_cast<int64_t>(result.samples.size()) == 600 * total;
    for (const float sample : result.samples) finite = finite && std::isfinite(sample);
    if (!finite) throw DuvozaVirV3Error::invalidInput("Invalid audio output");
    result.acousticFrames = total;
    // predictedDurations holds the rounded frame counts that the alignment used.
    result.predictedDurations = std::move(frames);
    return result;
}

}  // namespace tessaphone
