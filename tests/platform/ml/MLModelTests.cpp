/*
 * Tests for loading and running a model: each test writes a bundle folder into a temporary
 * directory, loads it with an engine factory that returns a FunctionEngine running a test lambda,
 * then predicts through MLDictionaryFeatureProvider. Outputs are checked value by value, and
 * failures by their MLModelError kind and message text. Most tests share the adding program:
 * addSignature is what the engine declares, addMetadata is the metadata.json the model checks
 * inputs against, and addBody computes the sum. The helpers floats, scalar and values build and
 * read arrays by linear index. A bundle must be written before load is called, because load reads
 * the folder and its metadata.json.
 */
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

#include "platform/Float16.hpp"
#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelError.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace platform::ml {
namespace {

using Type = MLMultiArrayDataType;
using Kind = MLModelError::Kind;
using Arrays = std::map<std::string, std::shared_ptr<MLMultiArray>>;

/// An engine whose work is a function given by the test.
class FunctionEngine : public ModelEngine {
public:
    using Body =
        std::function<std::vector<EngineOutput>(std::span<const EngineInput>, std::span<const EngineState>)>;
    FunctionEngine(ModelEngineSignature signature, Body body)
        : signature_(std::move(signature)), body_(std::move(body)) {}
    // The model learns input, output and state names, types and shapes from this signature, and
    // compares them with metadata.json when the bundle has one.
    const ModelEngineSignature& signature() const override { return signature_; }
    std::vector<EngineOutput> predict(std::span<const EngineInput> inputs,
                                      std::span<const EngineState> states) const override {
        // Runs the test's lambda with no locking of its own, so concurrent predictions run the
        // body concurrently.
        return body_(inputs, states);
    }

private:
    ModelEngineSignature signature_;
    Body body_;
};

EngineOutput floatOutput(std::string name, std::vector<int64_t> shape, const std::vector<float>& values) {
    auto storage = std::shared_ptr<float[]>(new float[values.size()]);
    std::copy(values.begin(), values.end(), storage.get());
    // The aliasing shared_ptr<void> shares ownership of storage while pointing at its first
    // element, so the buffer lives as long as the returned output holds it.
    return {std::move(name), Type::float32, std::move(shape), std::shared_ptr<void>(storage, storage.get())};
}

// Linear search by name; the logic_error means the model passed the engine no buffer of that name.
const EngineInput& inputNamed(std::span<const EngineInput> inputs, const std::string& name) {
    for (const EngineInput& input : inputs) {
        if (input.name == name) return input;
    }
    throw std::logic_error("no input " + name);
}

/// The program of the tests: sum = a + b over float32 [1, ?], plus "bias" (optional, [1, 4]) added
/// elementwise, and "scale", an int32 scalar that multiplies the sum.
ModelEngineSignature addSignature() {
    // Fields are inputs, outputs, then states. A -1 dimension is the flexible "?" of the comment
    // above. "scale" has rank 0 here, while metadata.json describes it as [1].
    return {{{"a", Type::float32, std::vector<int64_t>{1, -1}},
             {"b", Type::float32, std::vector<int64_t>{1, -1}},
             {"bias", Type::float32, std::vector<int64_t>{1, 4}},
             {"scale", Type::int32, std::vector<int64_t>{}}},
            {{"sum", Type::float32, std::vector<int64_t>{1, -1}}},
            {}};
}

std::vector<EngineOutput> addBody(std::span<const EngineInput> inputs, std::span<const EngineState>) {
    const EngineInput& a = inputNamed(inputs, "a");
    const EngineInput& b = inputNamed(inputs, "b");
    // "bias" is looked up even when the caller omits it, so the model must hand the engine a
    // buffer for an omitted optional input.
    const EngineInput& bias = inputNamed(inputs, "bias");
    const EngineInput& scale = inputNamed(inputs, "scale");
    EXPECT_TRUE(scale.shape.empty());
    // The length comes from "a" alone; "b" is read for the same n elements.
    const int64_t n = a.shape[1];
    const auto* x = static_cast<const float*>(a.data);
    const auto* y = static_cast<const float*>(b.data);
    const auto* z = static_cast<const float*>(bias.data);
    // The factor is read as int32 because the signature declares "scale" as int32.
    const int32_t factor = *static_cast<const int32_t*>(scale.data);
    std::vector<float> sum(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i)
        sum[static_cast<size_t>(i)] = (x[i] + y[i] + z[i % 4]) * static_cast<float>(factor);
    return {floatOutput("sum", {1, n}, sum)};
}

// One metadata entry. "a" is flexible through a list of two enumerated shapes, and "b" through
// per-dimension ranges (dimension 0 from 1 to 1, dimension 1 from 2 to 8). "bias" is optional and
// fixed. "scale" is [1]. The tests below show the messages built from these fields.
constexpr const char* addMetadata = R"json([{
  "specificationVersion": 7,
  "userDefinedMetadata": {"purpose": "tests"},
  "inputSchema": [
    {"name": "a", "type": "MultiArray", "dataType": "Float32", "shape": "[1, 4]", "isOptional": "0",
     "hasShapeFlexibility": "1", "enumeratedShapes": "[[1, 4], [1, 8]]"},
    {"name": "b", "type": "MultiArray", "dataType": "Float32", "shape": "[1, 4]", "isOptional": "0",
     "hasShapeFlexibility": "1", "shapeRange": "[[1, 1], [2, 8]]"},
    {"name": "bias", "type": "MultiArray", "dataType": "Float32", "shape": "[1, 4]", "isOptional": "1",
     "hasShapeFlexibility": "0"},
    {"name": "scale", "type": "MultiArray", "dataType": "Int32", "shape": "[1]", "isOptional": "0",
     "hasShapeFlexibility": "0"}
  ],
  "outputSchema": [
    {"name": "sum", "type": "MultiArray", "dataType": "Float32", "shape": "[]", "isOptional": "0",
     "hasShapeFlexibility": "0"}
  ]
}])json";

// Writes values in linear order. An empty values list gives an array that only carries a shape, as
// the shape-check cases need.
std::shared_ptr<MLMultiArray> floats(std::vector<int64_t> shape, std::vector<float> values) {
    auto array = std::make_shared<MLMultiArray>(std::move(shape), Type::float32);
    for (size_t i = 0; i < values.size(); ++i)
        (*array)[static_cast<int64_t>(i)] = values[i];
    return array;
}

// Shape [1] matches what metadata.json describes for "scale", although the program declares it as
// rank 0.
std::shared_ptr<MLMultiArray> scalar(int32_t value) {
    auto array = std::make_shared<MLMultiArray>(std::vector<int64_t>{1}, Type::int32);
    (*array)[0] = value;
    return array;
}

// Reads through floatValue by linear index, so float16, float64 and strided arrays all come back
// as plain floats in logical order.
std::vector<float> values(const MLMultiArray& array) {
    std::vector<float> result;
    for (int64_t i = 0; i < array.count(); ++i)
        result.push_back(array[i].floatValue());
    return result;
}

class MLModelTest : public ::testing::Test {
protected:
    // With metadata == nullptr the bundle has no metadata.json, and the description then comes
    // from the program's signature.
    std::filesystem::path writeBundle(const std::string& name, const char* metadata) {
        const std::filesystem::path bundle = directory_ / name;
        std::filesystem::create_directories(bundle);
        // The temporary ofstream closes at the end of the statement, so the file is complete
        // before any load reads it.
        if (metadata != nullptr) std::ofstream(bundle / "metadata.json") << metadata;
        return bundle;
    }

    // The factory ignores the load request and always builds the adding engine.
    std::shared_ptr<MLModel> loadAdd(MLModelConfiguration configuration = {}) {
        return MLModel::load(writeBundle("Add.mlmodelc", addMetadata), configuration,
                             [](const ModelEngineLoadRequest&) {
                                 return std::make_unique<FunctionEngine>(addSignature(), addBody);
                             });
    }

    // Returns the thrown error. If prediction succeeds it records a failure and returns an
    // internal error, so the caller's kind check fails as well.
    static MLModelError predictionError(const MLModel& model, const Arrays& inputs,
                                        const MLPredictionOptions& options = {}) {
        try {
            model.prediction(MLDictionaryFeatureProvider(inputs), options);
        } catch (const MLModelError& error) {
            return error;
        }
        ADD_FAILURE() << "prediction succeeded";
        return MLModelError::internal("none");
    }

    // Each TEST_F builds a fresh fixture, so each test has its own directory_ object, even when
    // tests reuse a bundle name.
    tessaphone::testing::TemporaryDirectory directory_;
};

TEST_F(MLModelTest, LoadingNeedsABundleAndAnEngine) {
    try {
        // The missing bundle is reported as an io error naming the path, even though the factory
        // passed is null.
        MLModel::load(directory_ / "Missing.mlmodelc", {}, nullptr);
        ADD_FAILURE();
    } catch (const MLModelError& error) {
        EXPECT_EQ(error.kind(), Kind::io);
        EXPECT_NE(std::string(error.what()).find("Missing.mlmodelc"), std::string::npos);
    }
    const auto bundle = writeBundle("Add.mlmodelc", addMetadata);
    // The defaulted load uses the global factory; clearing it yields unsupportedOperation. The
    // previous factory is kept so it can be restored for the tests after this one.
    const ModelEngineFactory previous = setModelEngineFactory(nullptr);
    try {
        MLModel::load(bundle);
        ADD_FAILURE();
    } catch (const MLModelError& error) {
        EXPECT_EQ(error.kind(), Kind::unsupportedOperation);
        EXPECT_NE(std::string(error.what()).find("No model engine"), std::string::npos);
    }
    setModelEngineFactory(previous);
}

TEST_F(MLModelTest, LoadingKeepsConfigurationAndDescription) {
    std::optional<std::string> requestedFunction;
    // The function name "main" is expected to reach the factory through
    // ModelEngineLoadRequest::functionName.
    MLModelConfiguration configuration{MLComputeUnits::cpuAndNeuralEngine, true, "main"};
    const auto model = MLModel::load(writeBundle("Add.mlmodelc", addMetadata), configuration,
                                     [&](const ModelEngineLoadRequest& request) {
                                         requestedFunction = request.functionName;
                                         return std::make_unique<FunctionEngine>(addSignature(), addBody);
                                     });
    EXPECT_EQ(requestedFunction, "main");
    EXPECT_EQ(model->configuration(), configuration);
    // creatorDefined is filled from userDefinedMetadata in metadata.json.
    EXPECT_EQ(model->modelDescription().metadata.creatorDefined.at("purpose"), "tests");
    EXPECT_TRUE(model->modelDescription().inputDescriptionsByName.at("bias").isOptional);
    EXPECT_EQ(model->modelDescription().outputDescriptionsByName.size(), 1u);
    EXPECT_TRUE(model->modelDescription().stateDescriptionsByName.empty());
}

// The extra "unused" input is ignored rather than rejected. Sum: (1+10+0.5)*2 = 23, (2+20+0.5)*2 =
// 45, and so on.
TEST_F(MLModelTest, PredictsFromContiguousInputs) {
    const auto model = loadAdd();
    const auto result = model->prediction(MLDictionaryFeatureProvider(Arrays{
        {"a", floats({1, 4}, {1, 2, 3, 4})},
        {"b", floats({1, 4}, {10, 20, 30, 40})},
        {"bias", floats({1, 4}, {0.5, 0.5, 0.5, 0.5})},
        {"scale", scalar(2)},
        {"unused", floats({3}, {0, 0, 0})},
    }));
    EXPECT_EQ(result->featureNames(), (std::set<std::string>{"sum"}));
    const auto sum = result->featureValue("sum")->multiArrayValue();
    EXPECT_EQ(sum->shape(), (std::vector<int64_t>{1, 4}));
    EXPECT_EQ(sum->dataType(), Type::float32);
    EXPECT_EQ(values(*sum), (std::vector<float>{23, 45, 67, 89}));
}

TEST_F(MLModelTest, InputsAreCheckedAgainstTheDescription) {
    const auto model = loadAdd();
    // Omits optional "bias". Each case below replaces or erases one input of this map.
    const Arrays good = {{"a", floats({1, 4}, {})}, {"b", floats({1, 4}, {})}, {"scale", scalar(1)}};
    struct Case {
        std::string name;
        std::string replaced;
        std::shared_ptr<MLMultiArray> array;
        std::string mentions;
    };
    // "wrong rank" gives [4] against [1, ?]. "scalar as two elements" shows that "scale" must be
    // exactly [1].
    const std::vector<Case> cases = {
        {"missing input", "a", nullptr, "input \"a\" is required but missing (given: b, scale)"},
        {"wrong type", "scale", floats({1}, {1}),
         "input \"scale\" has data type float32 but the model takes int32"},
        {"integer for float", "a", std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 4}, Type::int32),
         "has data type int32 but the model takes float32"},
        {"not enumerated", "a", floats({1, 6}, {}),
         "input \"a\" has shape [1, 6] but the model accepts one of [1, 4], [1, 8]"},
        {"outside range", "b", floats({1, 9}, {}),
         "input \"b\" has shape [1, 9] but the model accepts [1, 2...8]"},
        {"wrong rank", "b", floats({4}, {}), "has shape [4]"},
        {"fixed shape", "bias", floats({1, 5}, {}),
         "input \"bias\" has shape [1, 5] but the model accepts [1, 4]"},
        {"scalar as two elements", "scale",
         std::make_shared<MLMultiArray>(std::vector<int64_t>{2}, Type::int32), "accepts [1]"},
    };
    for (const Case& c : cases) {
        Arrays inputs = good;
        if (c.array) {
            inputs[c.replaced] = c.array;
        } else {
            inputs.erase(c.replaced);
        }
        // Every message is prefixed with the model's bundle folder name, which the next check
        // requires.
        const MLModelError error = predictionError(*model, inputs);
        EXPECT_EQ(error.kind(), Kind::invalidInput) << c.name;
        EXPECT_NE(std::string(error.what()).find(c.mentions), std::string::npos)
            << c.name << ": " << error.what();
        EXPECT_NE(std::string(error.what()).find("Model \"Add.mlmodelc\""), std::string::npos)
            << error.what();
    }

    // Accepted flexible shapes: the enumerated [1, 8] and a [1, 8] within the range.
    Arrays wide = good;
    // [1, 8] is one of the enumerated shapes for "a" and lies within the range for "b". With bias
    // omitted and scale 1: 1 + i, giving 1 through 8.
    wide["a"] = floats({1, 8}, {1, 1, 1, 1, 1, 1, 1, 1});
    wide["b"] = floats({1, 8}, {0, 1, 2, 3, 4, 5, 6, 7});
    EXPECT_EQ(
        values(*model->prediction(MLDictionaryFeatureProvider(wide))->featureValue("sum")->multiArrayValue()),
        (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8}));

    // A feature of another kind than multi-array.
    std::map<std::string, MLFeatureValue> mixed = {{"a", MLFeatureValue::withDouble(1)},
                                                   {"b", MLFeatureValue(good.at("b"))},
                                                   {"scale", MLFeatureValue(good.at("scale"))}};
    try {
        model->prediction(MLDictionaryFeatureProvider(mixed));
        ADD_FAILURE();
    } catch (const MLModelError& error) {
        EXPECT_NE(std::string(error.what()).find("must be a multi-array, not double"), std::string::npos);
    }
}

TEST_F(MLModelTest, StridedAndOtherTypedInputsReachTheEngineContiguous) {
    // Records the data pointer the engine received for "a", to tell a copy from in-place reading.
    std::vector<const void*> seen;
    const auto model =
        MLModel::load(writeBundle("Add.mlmodelc", addMetadata), {}, [&](const ModelEngineLoadRequest&) {
            return std::make_unique<FunctionEngine>(addSignature(), [&](auto inputs, auto states) {
                seen.push_back(inputNamed(inputs, "a").data);
                return addBody(inputs, states);
            });
        });
    // "a" spaced (stride 4), then every other element (stride 2); "b" float16, "bias" float64: floating
    // types convert.
    std::vector<float> paddedStorage(16, 1000.0f);
    // Strides {16, 4}: element i sits at storage[4i], with 1000 everywhere else.
    auto padded = std::make_shared<MLMultiArray>(paddedStorage.data(), std::vector<int64_t>{1, 4},
                                                 Type::float32, std::vector<int64_t>{16, 4});
    std::vector<float> columnStorage = {1, 999, 2, 999, 3, 999, 4, 999};
    // Strides {8, 2}: elements 1, 2, 3, 4 sit at even offsets, and the 999s between them must not
    // be read.
    auto everyOther = std::make_shared<MLMultiArray>(columnStorage.data(), std::vector<int64_t>{1, 4},
                                                     Type::float32, std::vector<int64_t>{8, 2});
    auto half = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 4}, Type::float16);
    auto wide = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 4}, Type::float64);
    // Writes go through strided indexing, so padded gets 1 to 4. half holds 0, 0.5, 1, 1.5 and
    // wide holds 100 each, converted to float32 for the engine.
    for (int64_t i = 0; i < 4; ++i) {
        (*padded)[i] = static_cast<double>(i + 1);
        (*half)[i] = 0.5 * static_cast<double>(i);
        (*wide)[i] = 100;
    }
    for (const auto& a : {padded, everyOther}) {
        const auto result = model->prediction(
            MLDictionaryFeatureProvider(Arrays{{"a", a}, {"b", half}, {"bias", wide}, {"scale", scalar(1)}}));
        // (i+1) + 0.5i + 100 gives 101, 102.5, 104, 105.5. The differing pointer shows the engine
        // got a contiguous copy.
        EXPECT_EQ(values(*result->featureValue("sum")->multiArrayValue()),
                  (std::vector<float>{101, 102.5, 104, 105.5}));
        EXPECT_NE(seen.back(), a->dataPointer());
    }

    // A contiguous input of the right type is read in place.
    auto inPlace = floats({1, 4}, {});
    // Contiguous float32 "a" reaches the engine at its own address, with no copy.
    model->prediction(MLDictionaryFeatureProvider(Arrays{{"a", inPlace}, {"b", half}, {"scale", scalar(1)}}));
    EXPECT_EQ(seen.back(), inPlace->dataPointer());
}

TEST_F(MLModelTest, OmittedOptionalInputsAreZeros) {
    const auto model = loadAdd();
    // Omitted bias acts as zeros: (1+1)*3 = 6, (2+1)*3 = 9, (3+1)*3 = 12, (4+1)*3 = 15.
    const auto result = model->prediction(MLDictionaryFeatureProvider(Arrays{
        {"a", floats({1, 4}, {1, 2, 3, 4})}, {"b", floats({1, 4}, {1, 1, 1, 1})}, {"scale", scalar(3)}}));
    EXPECT_EQ(values(*result->featureValue("sum")->multiArrayValue()), (std::vector<float>{6, 9, 12, 15}));
}

TEST_F(MLModelTest, OutputBackingsAreFilledInPlaceEvenWhenTheyAreInputs) {
    const auto model = loadAdd();
    // A backing with padded rows: the values land in the elements, the padding stays.
    std::vector<float> storage(16, -1.0f);
    // Strides {16, 2}: element i lands at storage[2i], so the sums 2, 3, 4, 5 fill offsets 0, 2,
    // 4, 6 and all other slots keep -1.
    auto paddedBacking = std::make_shared<MLMultiArray>(storage.data(), std::vector<int64_t>{1, 4},
                                                        Type::float32, std::vector<int64_t>{16, 2});
    MLPredictionOptions options;
    options.outputBackings["sum"] = paddedBacking;
    const Arrays inputs = {
        {"a", floats({1, 4}, {1, 2, 3, 4})}, {"b", floats({1, 4}, {1, 1, 1, 1})}, {"scale", scalar(1)}};
    auto result = model->prediction(MLDictionaryFeatureProvider(inputs), options);
    // The result hands back the very backing object, not a copy.
    EXPECT_EQ(result->featureValue("sum")->multiArrayValue(), paddedBacking);
    EXPECT_EQ(storage, (std::vector<float>{2, -1, 3, -1, 4, -1, 5, -1, -1, -1, -1, -1, -1, -1, -1, -1}));

    // The backing is input "a" itself: a = a + b, computed from the old a.
    auto a = floats({1, 4}, {1, 2, 3, 4});
    options.outputBackings["sum"] = a;
    result = model->prediction(MLDictionaryFeatureProvider(Arrays{
                                   {"a", a}, {"b", floats({1, 4}, {10, 10, 10, 10})}, {"scale", scalar(1)}}),
                               options);
    EXPECT_EQ(values(*a), (std::vector<float>{11, 12, 13, 14}));
    EXPECT_EQ(result->featureValue("sum")->multiArrayValue(), a);

    // A float16 backing receives converted values.
    auto half = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 4}, Type::float16);
    options.outputBackings["sum"] = half;
    model->prediction(MLDictionaryFeatureProvider(inputs), options);
    EXPECT_EQ(values(*half), (std::vector<float>{2, 3, 4, 5}));

    struct Case {
        std::string name;
        std::shared_ptr<MLMultiArray> array;
        std::string mentions;
    };
    // A wrong shape, a wrong type, and a backing name matching no output are each rejected as
    // invalidInput.
    const std::vector<Case> cases = {
        {"sum", floats({1, 5}, {}),
         "output \"sum\" has shape [1, 4] but its output backing has shape [1, 5]"},
        {"sum", std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 4}, Type::int32),
         "its output backing has int32"},
        {"total", floats({1, 4}, {}), "output backing \"total\" names no output"},
    };
    for (const Case& c : cases) {
        MLPredictionOptions bad;
        bad.outputBackings[c.name] = c.array;
        const MLModelError error = predictionError(*model, inputs, bad);
        EXPECT_EQ(error.kind(), Kind::invalidInput);
        EXPECT_NE(std::string(error.what()).find(c.mentions), std::string::npos) << error.what();
    }
}

TEST_F(MLModelTest, ScalarsAndOutputsThatReuseInputMemory) {
    // A program returning its scalar input as is, from the very memory it was given.
    ModelEngineSignature signature{{{"length", Type::int32, std::vector<int64_t>{}}},
                                   {{"length", Type::int32, std::vector<int64_t>{}}},
                                   {}};
    // Starts non-empty so the later empty() check proves the engine saw rank 0, although the
    // caller passed [1].
    std::vector<int64_t> seenShape = {-1};
    const auto model =
        MLModel::load(writeBundle("Echo.mlmodelc", nullptr), {}, [&](const ModelEngineLoadRequest&) {
            return std::make_unique<FunctionEngine>(signature, [&](auto inputs, auto) {
                seenShape = inputs[0].shape;
                return std::vector<EngineOutput>{
                    {"length",
                     Type::int32,
                     {},
                     std::shared_ptr<void>(std::shared_ptr<void>(), const_cast<void*>(inputs[0].data))}};
            });
        });
    // Without metadata.json the description comes from the program: a scalar is [1].
    EXPECT_EQ(model->modelDescription().inputDescriptionsByName.at("length").multiArrayConstraint->shape,
              (std::vector<int64_t>{1}));
    auto length = scalar(7);
    const auto result = model->prediction(MLDictionaryFeatureProvider(Arrays{{"length", length}}));
    EXPECT_TRUE(seenShape.empty());
    const auto output = result->featureValue("length")->multiArrayValue();
    // The engine returned rank 0, but the output is reported as [1], like the description.
    EXPECT_EQ(output->shape(), (std::vector<int64_t>{1}));
    (*length)[0] = 8;
    // Changing the input after prediction leaves the output at 7, which shows the output owns its
    // own copy.
    EXPECT_EQ((*output)[0].int32Value(), 7);
}

TEST_F(MLModelTest, DescriptionAndProgramMustAgree) {
    ModelEngineSignature lacksBias = addSignature();
    // Index 2 is "bias" in the order a, b, bias, scale.
    lacksBias.inputs.erase(lacksBias.inputs.begin() + 2);
    ModelEngineSignature extraInput = addSignature();
    extraInput.inputs.push_back({"mask", Type::float32, std::vector<int64_t>{1, 4}});
    ModelEngineSignature noSum = addSignature();
    // "total" with no shape replaces "sum", so metadata.json's output has no match in the program.
    noSum.outputs = {{"total", Type::float32, std::nullopt}};
    const std::pair<ModelEngineSignature, std::string> cases[] = {
        {lacksBias, "metadata.json describes input \"bias\" which the program does not have"},
        {extraInput, "the program takes input \"mask\" which metadata.json does not describe"},
        {noSum, "metadata.json describes output \"sum\""},
    };
    const auto bundle = writeBundle("Add.mlmodelc", addMetadata);
    // Each mismatch fails at load time with invalidDescription, before any prediction.
    for (const auto& [signature, mentions] : cases) {
        try {
            MLModel::load(bundle, {}, [&](const ModelEngineLoadRequest&) {
                return std::make_unique<FunctionEngine>(signature, addBody);
            });
            ADD_FAILURE() << mentions;
        } catch (const MLModelError& error) {
            EXPECT_EQ(error.kind(), Kind::invalidDescription);
            EXPECT_NE(std::string(error.what()).find(mentions), std::string::npos) << error.what();
        }
    }
}

TEST_F(MLModelTest, TwoThreadsPredictAtOnce) {
    // Each prediction waits until both are inside the engine: serialised predictions would never meet.
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;
    // Stays true unless a wait times out.
    bool met = true;
    const auto model =
        MLModel::load(writeBundle("Add.mlmodelc", addMetadata), {}, [&](const ModelEngineLoadRequest&) {
            return std::make_unique<FunctionEngine>(addSignature(), [&](auto inputs, auto states) {
                std::unique_lock lock(mutex);
                ++inside;
                // Wakes a thread already waiting so it can see the count reach 2.
                changed.notify_all();
                // If the model ran predictions one at a time, the first would wait alone until the
                // 20-second limit ran out.
                if (!changed.wait_for(lock, std::chrono::seconds(20), [&] { return inside >= 2; })) {
                    met = false;
                }
                // Releasing before computing lets both bodies do their work without holding the
                // mutex.
                lock.unlock();
                return addBody(inputs, states);
            });
        });
    std::vector<float> results[2];
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            const float base = static_cast<float>(t * 10);
            auto result = model->prediction(
                MLDictionaryFeatureProvider(Arrays{{"a", floats({1, 4}, {base, base, base, base})},
                                                   {"b", floats({1, 4}, {1, 2, 3, 4})},
                                                   {"scale", scalar(1)}}));
            // Each thread writes only its own slot, and the join below comes before any read. t=0
            // gives 0 + (1..4); t=1 gives 10 + (1..4).
            results[t] = values(*result->featureValue("sum")->multiArrayValue());
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_TRUE(met);
    EXPECT_EQ(results[0], (std::vector<float>{1, 2, 3, 4}));
    EXPECT_EQ(results[1], (std::vector<float>{11, 12, 13, 14}));
}

TEST_F(MLModelTest, AsynchronousPredictionDeliversResultsAndErrors) {
    auto future = [&] {
        const auto model = loadAdd();
        auto input = std::make_shared<MLDictionaryFeatureProvider>(Arrays{
            {"a", floats({1, 4}, {1, 2, 3, 4})}, {"b", floats({1, 4}, {4, 3, 2, 1})}, {"scale", scalar(1)}});
        // The model and the provider go out of scope when this lambda returns. The get below still
        // succeeding shows predictionAsync keeps both alive.
        return model->predictionAsync(input);
    }();  // the model and the provider are released here: the prediction keeps them alive
    EXPECT_EQ(values(*future.get()->featureValue("sum")->multiArrayValue()),
              (std::vector<float>{5, 5, 5, 5}));

    const auto model = loadAdd();
    // An empty input set fails, and the future rethrows the MLModelError from get().
    auto failing = model->predictionAsync(std::make_shared<MLDictionaryFeatureProvider>(Arrays{}));
    try {
        failing.get();
        ADD_FAILURE();
    } catch (const MLModelError& error) {
        EXPECT_EQ(error.kind(), Kind::invalidInput);
    }
}

TEST_F(MLModelTest, StatesPersistAcrossPredictions) {
    // acc += x (float16 state [1, 2]); y = acc.
    ModelEngineSignature signature{{{"x", Type::float16, std::vector<int64_t>{1, 2}}},
                                   {{"y", Type::float16, std::vector<int64_t>{1, 2}}},
                                   {{"acc", Type::float16, std::vector<int64_t>{1, 2}}}};
    const auto model =
        MLModel::load(writeBundle("Acc.mlmodelc", nullptr), {}, [&](const ModelEngineLoadRequest&) {
            return std::make_unique<FunctionEngine>(signature, [](auto inputs, auto states) {
                // The state buffer is written in place, so each update persists into the next
                // prediction.
                auto* acc = static_cast<Float16*>(states[0].data);
                const auto* x = static_cast<const Float16*>(inputs[0].data);
                auto y = std::shared_ptr<Float16[]>(new Float16[2]);
                for (int i = 0; i < 2; ++i)
                    y[i] = acc[i] = static_cast<Float16>(acc[i] + x[i]);
                return std::vector<EngineOutput>{
                    {"y", Type::float16, {1, 2}, std::shared_ptr<void>(y, y.get())}};
            });
        });
    // A program's states appear in the description with their buffer shape.
    EXPECT_EQ(model->modelDescription().stateDescriptionsByName.at("acc").stateConstraint->bufferShape,
              (std::vector<int64_t>{1, 2}));
    auto state = model->makeState();
    auto x = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 2}, Type::float16);
    (*x)[0] = 1.5;
    (*x)[1] = -2;
    const MLDictionaryFeatureProvider input(Arrays{{"x", x}});
    model->prediction(input, *state);
    // With x = (1.5, -2), acc goes from zeros to (1.5, -2) and then to (3, -4), so the second
    // prediction returns (3, -4).
    const auto result = model->prediction(input, *state);
    EXPECT_EQ(values(*result->featureValue("y")->multiArrayValue()), (std::vector<float>{3, -4}));
    // The state's buffer keeps the accumulated value after the predictions return.
    state->withMultiArray("acc", [](MLMultiArray& acc) {
        EXPECT_EQ(values(acc), (std::vector<float>{3, -4}));
    });

    // Predicting on a model with states but without passing an MLState is rejected.
    EXPECT_EQ(predictionError(*model, Arrays{{"x", x}}).kind(), Kind::invalidInput);
    // This state's buffer is [1, 3] against the declared [1, 2]. The message gives its type and
    // shape.
    MLState foreign({{"acc", std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 3}, Type::float16)}});
    try {
        model->prediction(input, foreign);
        ADD_FAILURE();
    } catch (const MLModelError& error) {
        EXPECT_NE(std::string(error.what()).find("state \"acc\" buffer is MultiArray (Float16 1 \u00d7 3)"),
                  std::string::npos)
            << error.what();
    }
}

}  // namespace
}  // namespace platform::ml
