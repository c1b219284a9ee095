// States and multifunction bundles through the model API, on the program interpreter.

#include <cerrno>
#include <cstdint>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <vector>

#include "platform/Float16.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelAsset.hpp"
#include "platform/ml/MLModelError.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/program/LargeStorage.hpp"
#include "tests/support/MlBundleWriter.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace platform::ml {
namespace {

using tessaphone::testing::MlBundleWriter;
using tessaphone::testing::TemporaryDirectory;
using Arrays = std::map<std::string, std::shared_ptr<MLMultiArray>>;

// Reads every element in flat index order, converting each to float whatever the array's element
// type.
std::vector<float> values(const MLMultiArray& array) {
    std::vector<float> result;
    for (int64_t i = 0; i < array.count(); ++i)
        result.push_back(array[i].floatValue());
    return result;
}

// Builds a one-dimensional fp16 array; each float is converted on assignment, and the values the
// tests use (small integers and 0.5) are exact in fp16.
std::shared_ptr<MLMultiArray> half(const std::vector<float>& data) {
    auto array = std::make_shared<MLMultiArray>(std::vector<int64_t>{static_cast<int64_t>(data.size())},
                                                MLMultiArrayDataType::float16);
    for (size_t i = 0; i < data.size(); ++i)
        (*array)[static_cast<int64_t>(i)] = data[i];
    return array;
}

// The prediction reads and writes the state, so calls on one state must come in the order the
// expected values assume.
std::vector<float> predict(const MLModel& model, MLState& state, const std::vector<float>& x) {
    const MLDictionaryFeatureProvider input(Arrays{{"x", half(x)}});
    return values(*model.prediction(input, state)->featureValue("y")->multiArrayValue());
}

/// Two functions sharing the state `cache` [4]:
///   main(x [2]):  cache[0:2] = x, returns cache;
///   tail(x [3]):  cache[1:4] = x, count += 1, returns cache.
/// `main` is written second so that the default is found by name, not position.
std::filesystem::path writeCacheBundle(const std::filesystem::path& root,
                                       const std::string& mainName = "main",
                                       const std::string& extraOperation = "") {
    MlBundleWriter writer(root);
    // The two variations the tests use are the main function's name and an extra operation spliced
    // in after main's write_state.
    writer.write(
        "program(1.3)\n"
        "{\n"
        "    func tail<ios18>(tensor<fp16, [3]> x, state<tensor<fp16, [4]>> cache, state<tensor<fp16, [1]>> "
        "count) {\n"
        "        tensor<fp16, [4]> old = read_state(input = cache)[name = string(\"r\")];\n"
        "        tensor<fp16, [4]> upd = slice_update(begin = tensor<int32, [1]>([1]), end = tensor<int32, "
        "[1]>([4]), "
        "update = x, x = old)[name = string(\"u\")];\n"
        "        write_state(data = upd, input = cache)[name = string(\"w\")];\n"
        "        tensor<fp16, [1]> n = read_state(input = count)[name = string(\"rn\")];\n"
        "        tensor<fp16, [1]> n1 = add(x = n, y = fp16(1))[name = string(\"inc\")];\n"
        "        write_state(data = n1, input = count)[name = string(\"wn\")];\n"
        "        tensor<fp16, [4]> y = read_state(input = cache)[name = string(\"now\")];\n"
        "    } -> (y);\n"
        "    func " +
        mainName +
        "<ios18>(tensor<fp16, [2]> x, state<tensor<fp16, [4]>> cache) {\n"
        "        tensor<fp16, [4]> old = read_state(input = cache)[name = string(\"r\")];\n"
        "        tensor<fp16, [4]> upd = slice_update(begin = tensor<int32, [1]>([0]), end = tensor<int32, "
        "[1]>([2]), "
        "update = x, x = old)[name = string(\"u\")];\n"
        "        write_state(data = upd, input = cache)[name = string(\"w\")];\n" +
        extraOperation +
        "        tensor<fp16, [4]> y = read_state(input = cache)[name = string(\"now\")];\n"
        "    } -> (y);\n"
        "}\n");
    return root;
}

TEST(StatefulProgramTest, StateIsCarriedAcrossPredictionsAndSharedByTheFunctions) {
    TemporaryDirectory directory;
    const auto bundle = writeCacheBundle(directory.path() / "Cache.mlmodelc");
    // Loaded without a configuration, the model runs the default function, the one named main.
    const auto main = MLModel::load(bundle);
    MLModelConfiguration tailConfiguration;
    tailConfiguration.functionName = "tail";
    const auto tail = MLModel::load(bundle, tailConfiguration);

    // One state for both functions, made by the model whose function lacks `count`.
    const auto state = main->makeState();
    EXPECT_EQ(state->stateNames(), (std::vector<std::string>{"cache", "count"}));
    state->withMultiArray("cache",
                          [](MLMultiArray& cache) { EXPECT_EQ(values(cache), (std::vector<float>(4, 0))); });

    // cache goes from zeros to [1, 2, 0, 0]. tail then overwrites elements 1 to 3 and raises count
    // to 1. main rewrites elements 0 and 1. tail again gives [5, -1, -2, -3] and count 2.
    EXPECT_EQ(predict(*main, *state, {1, 2}), (std::vector<float>{1, 2, 0, 0}));
    EXPECT_EQ(predict(*tail, *state, {7, 8, 9}), (std::vector<float>{1, 7, 8, 9}));
    EXPECT_EQ(predict(*main, *state, {5, 6}), (std::vector<float>{5, 6, 8, 9}));
    EXPECT_EQ(predict(*tail, *state, {-1, -2, -3}), (std::vector<float>{5, -1, -2, -3}));
    state->withMultiArray("count",
                          [](MLMultiArray& count) { EXPECT_EQ(values(count), (std::vector<float>{2})); });

    // Direct fp16 access: a write through the buffer is seen by the next prediction.
    state->withMultiArray("cache", [](MLMultiArray& cache) {
        ASSERT_EQ(cache.dataType(), MLMultiArrayDataType::float16);
        auto* elements = static_cast<Float16*>(cache.dataPointer());
        // After this write cache is [5, -1, -2, 0.5], and main's next slice update replaces only
        // the first two elements.
        elements[3] = static_cast<Float16>(0.5f);
    });
    EXPECT_EQ(predict(*main, *state, {3, 4}), (std::vector<float>{3, 4, -2, 0.5f}));

    // A second state starts from zeros and is independent.
    const auto other = tail->makeState();
    // A state made from tail also starts at zeros, and writing it leaves state untouched, as the
    // -2 and 0.5 on the next line show.
    EXPECT_EQ(predict(*tail, *other, {1, 1, 1}), (std::vector<float>{0, 1, 1, 1}));
    EXPECT_EQ(predict(*main, *state, {0, 0}), (std::vector<float>{0, 0, -2, 0.5f}));
}

TEST(StatefulProgramTest, AccumulatorCountsFromAFreshZeroState) {
    // The converter-side coreml_update_state (write, then read back as the result) and plain read_state.
    TemporaryDirectory directory;
    MlBundleWriter writer(directory.path() / "Acc.mlmodelc");
    writer.write(
        "program(1.3)\n{\n    func main<ios18>(tensor<fp16, [2]> x, state<tensor<fp16, [2]>> acc) {\n"
        "        tensor<fp16, [2]> old = read_state(input = acc)[name = string(\"r\")];\n"
        "        tensor<fp16, [2]> sum = add(x = old, y = x)[name = string(\"a\")];\n"
        "        tensor<fp16, [2]> y = coreml_update_state(state = acc, value = sum)[name = string(\"u\")];\n"
        "    } -> (y);\n}\n");
    const auto model = MLModel::load(directory.path() / "Acc.mlmodelc");
    const auto state = model->makeState();
    // Each prediction adds [1, -1] to acc and returns the updated value, so after n predictions
    // the result is [n, -n].
    for (float expected : {1.0f, 2.0f, 3.0f, 4.0f})
        EXPECT_EQ(predict(*model, *state, {1, -1}), (std::vector<float>{expected, -expected}));
    // Without a state a stateful model refuses to predict.
    const MLDictionaryFeatureProvider input(Arrays{{"x", half({1, 1})}});
    // The one-argument prediction passes no state, and this stateful model refuses it with an
    // MLModelError.
    EXPECT_THROW(model->prediction(input), MLModelError);
}

/// States `a` [1048576] (2 MiB), `b` [1050000] (a little more, not a whole number of cache lines) and
/// `c` [4], all fp16: main(x [4]) writes x over the last 4 elements of `a` and the first 4 of `b`,
/// adds x into `c` and returns `c`.
std::filesystem::path writeLargeStateBundle(const std::filesystem::path& root) {
    MlBundleWriter writer(root);
    writer.write(
        "program(1.3)\n{\n"
        "    func main<ios18>(tensor<fp16, [4]> x, state<tensor<fp16, [1048576]>> a, "
        "state<tensor<fp16, [1050000]>> b, state<tensor<fp16, [4]>> c) {\n"
        "        tensor<fp16, [1048576]> ra = read_state(input = a)[name = string(\"ra\")];\n"
        "        tensor<fp16, [1048576]> ua = slice_update(begin = tensor<int32, [1]>([1048572]), "
        "end = tensor<int32, [1]>([1048576]), update = x, x = ra)[name = string(\"ua\")];\n"
        "        write_state(data = ua, input = a)[name = string(\"wa\")];\n"
        "        tensor<fp16, [1050000]> rb = read_state(input = b)[name = string(\"rb\")];\n"
        "        tensor<fp16, [1050000]> ub = slice_update(begin = tensor<int32, [1]>([0]), "
        "end = tensor<int32, [1]>([4]), update = x, x = rb)[name = string(\"ub\")];\n"
        "        write_state(data = ub, input = b)[name = string(\"wb\")];\n"
        "        tensor<fp16, [4]> rc = read_state(input = c)[name = string(\"rc\")];\n"
        "        tensor<fp16, [4]> uc = add(x = rc, y = x)[name = string(\"uc\")];\n"
        "        tensor<fp16, [4]> y = coreml_update_state(state = c, value = uc)[name = string(\"wc\")];\n"
        "    } -> (y);\n}\n");
    return root;
}

// A pointer and element count taken out of a state buffer. It owns nothing and is read only while
// the buffer's storage lives, or passed to stateSpanMapped afterwards.
struct StateSpan {
    const Float16* data;
    int64_t count;
};

StateSpan stateSpan(MLState& state, const std::string& name) {
    StateSpan span{};
    // The pointer is copied out of the callback so that later checks can read the buffer directly
    // or test whether its pages are still mapped.
    state.withMultiArray(name, [&](MLMultiArray& buffer) {
        span = {static_cast<const Float16*>(buffer.dataPointer()), buffer.count()};
    });
    return span;
}

// Returns true when every page under the span is mapped and false when any page is not.
bool stateSpanMapped(const StateSpan& span) {
    constexpr std::uintptr_t page = 4096;
    // mincore needs a page-aligned start, so the address is rounded down while the page count
    // rounds up. For example, data at 0x10010 with 4 elements gives begin 0x10000, end 0x10018 and
    // a one-entry vector.
    const auto begin = reinterpret_cast<std::uintptr_t>(span.data) / page * page;
    const auto end = reinterpret_cast<std::uintptr_t>(span.data + span.count);
    std::vector<unsigned char> pages((end - begin + page - 1) / page);
    // mincore fails with ENOMEM when part of the range is unmapped; any other error is flagged by
    // the expectation below.
    if (::mincore(reinterpret_cast<void*>(begin), end - begin, pages.data()) == 0) return true;
    EXPECT_EQ(errno, ENOMEM);
    return false;
}

TEST(StatefulProgramTest, LargeStateBuffersAreHugePageAlignedApartAndUsableWhole) {
    TemporaryDirectory directory;
    const auto model = MLModel::load(writeLargeStateBundle(directory.path() / "Large.mlmodelc"));
    const auto state = model->makeState();
    const StateSpan a = stateSpan(*state, "a"), b = stateSpan(*state, "b");
    const auto start = [](const StateSpan& span) { return reinterpret_cast<std::uintptr_t>(span.data); };
    const auto end = [&](const StateSpan& span) {
        // fp16 elements take two bytes each, so a spans exactly 2 MiB and b 2,100,000 bytes. The
        // separation check allows either buffer to come first.
        return start(span) + 2 * static_cast<std::uintptr_t>(span.count);
    };
    // Apart by at least a page, starting in different cache sets, the first on a huge-page boundary.
    EXPECT_TRUE(end(a) + 4096 <= start(b) || end(b) + 4096 <= start(a));
    EXPECT_NE(start(a) % 4096, start(b) % 4096);
    EXPECT_EQ(std::min(start(a), start(b)) % program::kHugePageBytes, 0u);

    // Every element of each buffer holds what was written to it, whatever was written to the others.
    const std::vector<std::pair<std::string, float>> fills{{"a", 1.0f}, {"b", 2.0f}, {"c", 3.0f}};
    for (const auto& [name, value] : fills) {
        state->withMultiArray(name, [&](MLMultiArray& buffer) {
            // Every buffer, c included, starts on a 64-byte boundary.
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.dataPointer()) % 64, 0u) << name;
            auto* elements = static_cast<Float16*>(buffer.dataPointer());
            // A fresh state reads as zeros in every element.
            for (int64_t i = 0; i < buffer.count(); ++i)
                ASSERT_EQ(static_cast<float>(elements[i]), 0.0f) << name << " starts with non-zero at " << i;
            std::fill(elements, elements + buffer.count(), static_cast<Float16>(value));
        });
    }
    // Re-reading after all three fills shows that no buffer overlaps another.
    for (const auto& [name, value] : fills) {
        const StateSpan span = stateSpan(*state, name);
        for (int64_t i = 0; i < span.count; ++i)
            ASSERT_EQ(static_cast<float>(span.data[i]), value) << name << " changed at " << i;
    }

    // Predictions read and write the buffers in place.
    EXPECT_EQ(predict(*model, *state, {1, 2, 3, 4}), (std::vector<float>{4, 5, 6, 7}));
    // c held 3s, so adding [1, 2, 3, 4] gives [4, 5, 6, 7]. The spans taken before the prediction
    // now show x in a's last four and b's first four elements, with the neighbouring fills 1 and 2
    // unchanged.
    EXPECT_EQ(std::vector<float>(a.data + a.count - 5, a.data + a.count),
              (std::vector<float>{1, 1, 2, 3, 4}));
    EXPECT_EQ(std::vector<float>(b.data, b.data + 5), (std::vector<float>{1, 2, 3, 4, 2}));
    EXPECT_EQ(static_cast<float>(b.data[b.count - 1]), 2.0f);
}

TEST(StatefulProgramTest, StatesMadeUsedAndReplacedOverAndOverGiveTheirStorageBack) {
    TemporaryDirectory directory;
    const auto model = MLModel::load(writeLargeStateBundle(directory.path() / "Large.mlmodelc"));
    std::shared_ptr<MLState> state;
    std::shared_ptr<MLMultiArray> kept;
    std::vector<StateSpan> earlier;
    for (int round = 0; round < 6; ++round) {
        // The assignment drops the previous round's state and with it the storage of its a and b,
        // whose spans earlier still holds.
        state = model->makeState();  // the one before goes here
        for (const StateSpan& span : earlier)
            ASSERT_FALSE(stateSpanMapped(span)) << "a replaced state's buffer is still mapped";
        earlier.clear();
        // c starts at zero in each new state, so the second prediction returns the sum of both
        // inputs: [2, 0, 0, round].
        EXPECT_EQ(predict(*model, *state, {1, 0, 0, 0}), (std::vector<float>{1, 0, 0, 0}));
        EXPECT_EQ(predict(*model, *state, {1, 0, 0, static_cast<float>(round)}),
                  (std::vector<float>{2, 0, 0, static_cast<float>(round)}));
        if (round == 2) {
            // Round 2 keeps b and records no spans, so round 3 checks nothing. b then holds [1, 0,
            // 0, 2] from that round's second prediction.
            kept = state->buffer("b");  // outlives its state
            continue;
        }
        earlier = {stateSpan(*state, "a"), stateSpan(*state, "b")};
    }
    // A buffer kept beyond its state keeps its storage and contents, and gives it back when it goes.
    const StateSpan keptSpan{static_cast<const Float16*>(kept->dataPointer()), kept->count()};
    EXPECT_EQ(std::vector<float>(keptSpan.data, keptSpan.data + 4), (std::vector<float>{1, 0, 0, 2}));
    kept.reset();
    // Dropping the last reference to the kept buffer unmaps its pages.
    EXPECT_FALSE(stateSpanMapped(keptSpan));
    // Releasing the last state unmaps the round-5 buffers recorded in earlier.
    state.reset();
    for (const StateSpan& span : earlier)
        EXPECT_FALSE(stateSpanMapped(span));
}

TEST(StatefulProgramTest, FunctionsOfDifferentInputLengthsAndTheirNames) {
    TemporaryDirectory directory;
    const auto bundle = writeCacheBundle(directory.path() / "Cache.mlmodelc");
    const auto asset = MLModelAsset::load(bundle);
    // Names come in the order the functions are written, tail first, while the default main is
    // found by name.
    EXPECT_EQ(asset->functionNames(), (std::vector<std::string>{"tail", "main"}));
    EXPECT_EQ(asset->defaultFunctionName(), "main");

    // Each function's model describes its own input length.
    const auto main = MLModel::load(bundle);
    MLModelConfiguration configuration;
    configuration.functionName = "tail";
    const auto tail = MLModel::load(bundle, configuration);
    EXPECT_EQ(main->modelDescription().inputDescriptionsByName.at("x").multiArrayConstraint->shape,
              (std::vector<int64_t>{2}));
    EXPECT_EQ(tail->modelDescription().inputDescriptionsByName.at("x").multiArrayConstraint->shape,
              (std::vector<int64_t>{3}));
    const auto state = tail->makeState();
    try {
        predict(*main, *state, {1, 2, 3});
        ADD_FAILURE() << "a [3] input was accepted by the [2] function";
    } catch (const MLModelError& error) {
        EXPECT_EQ(error.kind(), MLModelError::Kind::invalidInput);
    }

    // Without "main" the first function is the default.
    const auto renamed = writeCacheBundle(directory.path() / "Renamed.mlmodelc", "head");
    EXPECT_EQ(MLModelAsset::load(renamed)->defaultFunctionName(), "tail");
    EXPECT_EQ(MLModel::load(renamed)
                  ->modelDescription()
                  .inputDescriptionsByName.at("x")
                  .multiArrayConstraint->shape,
              (std::vector<int64_t>{3}));
}

TEST(StatefulProgramTest, OnlyTheChosenFunctionIsPlannedAndUnknownNamesAreRefused) {
    TemporaryDirectory directory;
    // `main` uses an operation the runtime lacks; `tail` is fine.
    const auto bundle =
        writeCacheBundle(directory.path() / "Mixed.mlmodelc", "main",
                         "        tensor<fp16, [4]> odd = frobnicate(x = upd)[name = string(\"f\")];\n");
    MLModelConfiguration configuration;
    configuration.functionName = "tail";
    // Only tail is planned here, so frobnicate in main does not stop the load.
    EXPECT_NO_THROW(MLModel::load(bundle, configuration));
    try {
        // The default main is planned, and its unknown operation is reported by name as
        // unsupportedOperation.
        MLModel::load(bundle);
        ADD_FAILURE() << "main loaded";
    } catch (const MLModelError& error) {
        EXPECT_EQ(error.kind(), MLModelError::Kind::unsupportedOperation);
        EXPECT_NE(std::string(error.what()).find("frobnicate"), std::string::npos) << error.what();
    }
    // An unknown function name is refused as invalidInput, with the name quoted in the message.
    configuration.functionName = "middle";
    try {
        MLModel::load(bundle, configuration);
        ADD_FAILURE() << "an unknown function loaded";
    } catch (const MLModelError& error) {
        EXPECT_EQ(error.kind(), MLModelError::Kind::invalidInput);
        EXPECT_NE(std::string(error.what()).find("\"middle\""), std::string::npos) << error.what();
    }
    // A bundle directory that does not exist also fails with MLModelError.
    EXPECT_THROW(MLModelAsset::load(directory.path() / "Missing.mlmodelc"), MLModelError);
}

}  // namespace
}  // namespace platform::ml
