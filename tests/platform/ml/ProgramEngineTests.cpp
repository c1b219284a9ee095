// Models loaded from compiled bundles run on the program interpreter through the model API.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <malloc.h>
#include <thread>
#include <vector>

#include "platform/ml/MLDictionaryFeatureProvider.hpp"
#include "platform/ml/MLModel.hpp"
#include "platform/ml/MLModelError.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "platform/ml/ProgramEngine.hpp"
#include "tests/support/MlBundleWriter.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace platform::ml {
namespace {

using tessaphone::testing::MlBundleWriter;
using tessaphone::testing::TemporaryDirectory;

/// y = relu(x · Wᵀ + b) with W = [[1, 2, 3], [-1, -2, -3]] and b = [0.5, 0.25], x of shape [n, 3].
std::filesystem::path writeDenseBundle(const std::filesystem::path& root) {
    MlBundleWriter writer(root);
    const std::vector<float> weight = {1, 2, 3, -1, -2, -3};
    const uint64_t offset = writer.addFloat32(weight);
    writer.write(
        "program(1.3)\n"
        "{\n"
        "    func main<ios17>(tensor<fp32, [?, 3]> x) {\n"
        "        tensor<fp32, [2, 3]> w = const()[name = string(\"w\"), val = " +
        MlBundleWriter::blobValue("tensor<fp32, [2, 3]>", offset) +
        "];\n"
        "        tensor<fp32, [2]> b = const()[name = string(\"b\"), val = tensor<fp32, [2]>([0.5, 0.25])];\n"
        "        tensor<fp32, [?, 2]> h = linear(bias = b, weight = w, x = x)[name = string(\"dense\")];\n"
        "        tensor<fp32, [?, 2]> y = relu(x = h)[name = string(\"act\")];\n"
        "    } -> (y);\n"
        "}\n");
    return root;
}

std::vector<float> values(const MLMultiArray& array) {
    std::vector<float> result;
    for (int64_t i = 0; i < array.count(); ++i)
        result.push_back(array[i].floatValue());
    return result;
}

TEST(ProgramEngineTest, PredictsThroughTheModelInterface) {
    TemporaryDirectory folder;
    const auto model = MLModel::load(writeDenseBundle(folder / "Dense.mlmodelc"));
    ASSERT_EQ(model->modelDescription().inputDescriptionsByName.count("x"), 1u);
    ASSERT_EQ(model->modelDescription().outputDescriptionsByName.count("y"), 1u);

    // A padded input: rows of 3 values stored 16 apart.
    std::vector<float> padded(32, 99.0f);
    auto strided = std::make_shared<MLMultiArray>(padded.data(), std::vector<int64_t>{2, 3},
                                                  MLMultiArrayDataType::float32, std::vector<int64_t>{16, 1});
    const float input[2][3] = {{1, 1, 1}, {-1, 0, 2}};
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 3; ++c)
            (*strided)[{r, c}] = input[r][c];
    }
    MLDictionaryFeatureProvider provider(
        std::map<std::string, std::shared_ptr<MLMultiArray>>{{"x", strided}});
    const auto output = model->prediction(provider);
    const auto y = output->featureValue("y")->multiArrayValue();
    ASSERT_TRUE(y);
    EXPECT_EQ(y->shape(), (std::vector<int64_t>{2, 2}));
    // Row 1: 1+2+3+0.5 = 6.5 and relu(-6+0.25) = 0; row 2: -1+0+6+0.5 = 5.5 and relu(-5+0.25) = 0.
    EXPECT_EQ(values(*y), (std::vector<float>{6.5f, 0.0f, 5.5f, 0.0f}));
}

/// A model kept in a static made before the interpreter's own state (a plugin or benchmark holding
/// one for the life of the process) is destroyed after that state at exit; the process must still
/// exit cleanly.
std::shared_ptr<MLModel> modelKeptUntilExit;

TEST(ProgramEngineTest, ProcessExitsCleanlyWithAModelKeptInAStatic) {
    TemporaryDirectory folder;
    const auto bundle = writeDenseBundle(folder / "Dense.mlmodelc");
    // A fresh process, so the interpreter's state is made after the static above.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // Freed memory filled with a pattern: a destructor reaching state already destroyed
            // crashes instead of passing unnoticed.
            mallopt(M_PERTURB, 165);
            modelKeptUntilExit = MLModel::load(bundle);
            auto x = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 3}, MLMultiArrayDataType::float32);
            MLDictionaryFeatureProvider provider(
                std::map<std::string, std::shared_ptr<MLMultiArray>>{{"x", x}});
            const auto y = modelKeptUntilExit->prediction(provider)->featureValue("y")->multiArrayValue();
            std::exit((*y)[0].floatValue() == 0.5f ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ProgramEngineTest, SeveralThreadsPredictOnOneModel) {
    TemporaryDirectory folder;
    const auto model = MLModel::load(writeDenseBundle(folder / "Dense.mlmodelc"));
    std::vector<std::thread> threads;
    std::vector<float> firstOutputs(4);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                auto x =
                    std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 3}, MLMultiArrayDataType::float32);
                (*x)[0] = static_cast<float>(t);
                MLDictionaryFeatureProvider provider(
                    std::map<std::string, std::shared_ptr<MLMultiArray>>{{"x", x}});
                const auto y = model->prediction(provider)->featureValue("y")->multiArrayValue();
                firstOutputs[t] = (*y)[0].floatValue();
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(firstOutputs, (std::vector<float>{0.5f, 1.5f, 2.5f, 3.5f}));
}

// A decoder's way of calling: the context made once and written where it lies between predictions,
// the query handed in arrays that alternate. The keys projected from the context are kept while the
// context stays as it was; a value written into the context's array (or the context handed in another
// element type, converted at every prediction) is seen at the next prediction.
TEST(ProgramEngineTest, InputsWrittenInPlaceBetweenPredictionsAreSeen) {
    TemporaryDirectory folder;
    MlBundleWriter writer(folder / "Keys.mlmodelc");
    writer.write(
        "program(1.3)\n{\n    func main<ios17>(tensor<fp32, [2, 3]> context, tensor<fp32, [1, 3]> query) {\n"
        "        tensor<fp32, [3, 3]> w = const()[name = string(\"w\"), val = tensor<fp32, [3, 3]>([1, 2, 3, 0, 1, 0, -1, 0, 1])];\n"
        "        tensor<fp32, [2, 3]> k = linear(weight = w, x = context)[name = string(\"k\")];\n"
        "        tensor<fp32, [1, 2]> s = matmul(transpose_x = bool(false), transpose_y = bool(true), x = query, y = k)[name = string(\"s\")];\n"
        "    } -> (s);\n}\n");
    const auto model = MLModel::load(folder / "Keys.mlmodelc");
    const float w[3][3] = {{1, 2, 3}, {0, 1, 0}, {-1, 0, 1}};
    for (const auto type : {MLMultiArrayDataType::float32, MLMultiArrayDataType::float64}) {
        auto context = std::make_shared<MLMultiArray>(std::vector<int64_t>{2, 3}, type);
        float c[2][3] = {{1, 0, 2}, {0.5f, -1, 1}};
        for (int r = 0; r < 2; ++r)
            for (int i = 0; i < 3; ++i) context->setValue(r * 3 + i, c[r][i]);
        std::shared_ptr<MLMultiArray> queries[2];
        for (auto& query : queries)
            query = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 3}, MLMultiArrayDataType::float32);
        for (int step = 0; step < 6; ++step) {
            const auto& query = queries[step % 2];
            const float q[3] = {static_cast<float>(step), 1, -1};
            std::copy_n(q, 3, static_cast<float*>(query->dataPointer()));
            if (step == 3) {
                c[0][0] += 10;
                if (type == MLMultiArrayDataType::float32)
                    static_cast<float*>(context->dataPointer())[0] = c[0][0];
                else
                    static_cast<double*>(context->dataPointer())[0] = c[0][0];
            }
            MLDictionaryFeatureProvider provider(
                std::map<std::string, std::shared_ptr<MLMultiArray>>{{"context", context}, {"query", query}});
            const auto s = model->prediction(provider)->featureValue("s")->multiArrayValue();
            for (int r = 0; r < 2; ++r) {
                float expected = 0;
                for (int o = 0; o < 3; ++o) {
                    float key = 0;
                    for (int i = 0; i < 3; ++i) key += w[o][i] * c[r][i];
                    expected += q[o] * key;
                }
                EXPECT_FLOAT_EQ((*s)[r].floatValue(), expected) << "step " << step << ", row " << r;
            }
        }
    }
}

TEST(ProgramEngineTest, UnsupportedOperationsAndDamagedBundlesAreToldApart) {
    TemporaryDirectory folder;
    MlBundleWriter unsupported(folder / "Unsupported.mlmodelc");
    unsupported.write(
        "program(1.3)\n{\n    func main<ios17>(tensor<fp32, [1, 4]> x) {\n"
        "        tensor<fp32, [1, 4]> y = made_up_op(x = x)[name = string(\"odd\")];\n"
        "    } -> (y);\n}\n");
    MlBundleWriter damaged(folder / "Damaged.mlmodelc");
    damaged.write(
        "program(1.3)\n{\n    func main<ios17>(tensor<fp32, [1, 4]> x) {\n        tensor<fp32 y = \n");

    struct Case {
        std::filesystem::path bundle;
        MLModelError::Kind kind;
        const char* mentions;
    };
    const Case cases[] = {
        {folder / "Unsupported.mlmodelc", MLModelError::Kind::unsupportedOperation, "made_up_op"},
        {folder / "Damaged.mlmodelc", MLModelError::Kind::invalidDescription, "model.mil"},
    };
    for (const Case& c : cases) {
        try {
            MLModel::load(c.bundle);
            ADD_FAILURE() << c.bundle;
        } catch (const MLModelError& error) {
            EXPECT_EQ(error.kind(), c.kind) << error.what();
            EXPECT_NE(std::string(error.what()).find(c.mentions), std::string::npos) << error.what();
        }
    }
}

}  // namespace
}  // namespace platform::ml
