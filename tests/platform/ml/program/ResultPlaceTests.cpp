// Results written into places the caller gives (FunctionPlan::run with result places): a cache
// updated by slice_update and given as its own result's place is updated where it lies (the result
// is the place, holding what the copying run gives); a place is left unused, with the input intact
// and every result right, when another step still reads the input after the update, when it
// overlaps another input, or when it does not fit; a separate place is filled.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "tests/platform/ml/program/ProgramTestSupport.hpp"

namespace platform::ml::program {
namespace {

using namespace testing;

/// main(cache [2, 4, 3], k [1, 1, 3], v [1, 1, 3], pos [1]): k written at (0, pos) and v at (1, pos);
/// `after` adds statements after the update and `results` more results.
std::string cacheProgram(const std::string& after = "", const std::string& results = "") {
    return R"(program(1.3)
{
    func main<ios18>(tensor<fp32, [2, 4, 3]> cache, tensor<fp32, [1, 1, 3]> k, tensor<fp32, [1, 1, 3]> v, tensor<int32, [1]> pos) {
        tensor<int32, [3]> kb = concat(axis = int32(0), interleave = bool(false), values = (tensor<int32, [1]>([0]), pos, tensor<int32, [1]>([0])))[name = string("kb")];
        tensor<int32, [3]> ke = add(x = kb, y = tensor<int32, [3]>([1, 1, 3]))[name = string("ke")];
        tensor<int32, [3]> vb = add(x = kb, y = tensor<int32, [3]>([1, 0, 0]))[name = string("vb")];
        tensor<int32, [3]> ve = add(x = vb, y = tensor<int32, [3]>([1, 1, 3]))[name = string("ve")];
        tensor<fp32, [2, 4, 3]> a = slice_update(begin = kb, end = ke, update = k, x = cache)[name = string("a")];
        tensor<fp32, [2, 4, 3]> out = slice_update(begin = vb, end = ve, update = v, x = a)[name = string("out")];
)" + after +
           "    } -> (out" + results + ");\n}\n";
}

struct Case {
    std::string name;
    std::string after, results;
    enum class Place { cacheItself, overlapsK, wrongShape, separate } place;
    bool written;  // whether the result goes into the place
};

TEST(ResultPlaces, ACacheIsUpdatedWhereItLiesOnlyWhenNothingElseReadsIt) {
    const std::vector<Case> cases = {
        {"the cache's own storage", "", "", Case::Place::cacheItself, true},
        {"the cache read again after the update",
         "        tensor<fp32, [2, 4, 3]> twice = mul(x = cache, y = fp32(2))[name = string(\"twice\")];\n",
         ", twice", Case::Place::cacheItself, false},
        {"the cache returned as it came", "", ", cache", Case::Place::cacheItself, false},
        {"a place overlapping another input", "", "", Case::Place::overlapsK, false},
        {"a place of another shape", "", "", Case::Place::wrongShape, false},
        {"a separate place", "", "", Case::Place::separate, true},
    };
    const std::vector<float> start = ramp(24);
    const std::vector<float> k = {1, 2, 3}, v = {-4, -5, -6};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto program = programFromText(cacheProgram(c.after, c.results));
        const FunctionPlan& plan = program->function("main");
        for (int32_t pos : {2, 0, 3}) {
            SCOPED_TRACE(pos);
            // k and v lie in one buffer, after room for a place overlapping k.
            std::vector<float> cache = start, inputs(27 + 6, 0.0f), separate(24, 0.0f);
            std::copy(k.begin(), k.end(), inputs.begin() + 27);
            std::copy(v.begin(), v.end(), inputs.begin() + 30);
            const std::vector<Tensor> given = {
                Tensor::borrowed(DataType::float32, {2, 4, 3}, cache.data(), {}),
                Tensor::borrowed(DataType::float32, {1, 1, 3}, inputs.data() + 27, {}),
                Tensor::borrowed(DataType::float32, {1, 1, 3}, inputs.data() + 30, {}), i32({1}, {pos})};
            std::vector<Tensor> places(plan.outputs().size());
            float* place = nullptr;
            switch (c.place) {
                case Case::Place::cacheItself:
                    place = cache.data();
                    break;
                case Case::Place::overlapsK:
                    place = inputs.data() + 5;
                    break;
                case Case::Place::wrongShape:
                    place = separate.data();
                    break;
                case Case::Place::separate:
                    place = separate.data();
                    break;
            }
            const Shape shape = c.place == Case::Place::wrongShape ? Shape{4, 2, 3} : Shape{2, 4, 3};
            places[0] = Tensor::placed(DataType::float32, shape, place, {});

            const std::vector<Tensor> copied = plan.run(given);
            std::vector<float> expected = start;
            for (size_t j = 0; j < 3; ++j) {
                expected[static_cast<size_t>(pos) * 3 + j] = k[j];
                expected[12 + static_cast<size_t>(pos) * 3 + j] = v[j];
            }
            expectValues(copied[0], expected, 0.0f);
            ASSERT_EQ(cache, start);

            const std::vector<Tensor> results = plan.run(given, {}, places);
            expectValues(results[0], expected, 0.0f);
            EXPECT_EQ(results[0].rawData() == place, c.written);
            // The cache itself holds the update only when it was the place written.
            const bool updatedInPlace = c.place == Case::Place::cacheItself && c.written;
            EXPECT_EQ(cache, updatedInPlace ? expected : start);
            for (size_t r = 1; r < results.size(); ++r)
                EXPECT_EQ(0, std::memcmp(results[r].rawData(), copied[r].rawData(), copied[r].byteCount()));
            EXPECT_TRUE(std::equal(k.begin(), k.end(), inputs.begin() + 27));
        }
    }
}

}  // namespace
}  // namespace platform::ml::program
