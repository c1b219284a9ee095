#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace platform::ml {
class MLMultiArray;
class MLState;
class MLFeatureProvider;
}  // namespace platform::ml

/// Multi-array helpers of the Chatterbox synthesizers (and of the other engines with a language
/// model that run outside the runtime's own arrays): reading outputs as dense floats, checking
/// their sizes, and seeding a stateful decoder's key and value buffers from a prefill.
namespace tessaphone::ChatterboxMLSupport {

/// Seconds of the steady clock since `start` (the stage times of a synthesis).
double secondsSince(std::chrono::steady_clock::time_point start);

/// Fails with ChatterboxError processingFailed "sampling setting <name> is not finite" for a NaN or
/// infinite sampling setting.
void requireFiniteSetting(float value, const char* name);

/// Fails with ChatterboxError processingFailed "sampling setting <name> must be <expectation>, got
/// <value>" unless `valid` (a finite setting whose arithmetic would be meaningless: a penalty that
/// is not above 0). Temperatures of 0 or below and a min-p above 1 have defined results and pass.
void requireSetting(bool valid, float value, const char* name, const char* expectation);

/// The elements of a float16 or float32 multi-array as dense floats in row-major order of its shape.
/// The innermost stride must be 1 (gaps between rows are skipped). Throws ChatterboxError
/// processingFailed: "innermost stride [a, b, c] unsupported", "unexpected MLMultiArray dataType <code>".
std::vector<float> floatBuffer(const platform::ml::MLMultiArray& array);

/// Like `floatBuffer`, for the elements first .. first + out.size() - 1 only (in row-major order);
/// the range must lie inside the array.
void readFloats(const platform::ml::MLMultiArray& array, int64_t first, std::span<float> out);

/// The named multi-array output of a prediction, or null when it is missing or not a multi-array.
std::shared_ptr<platform::ml::MLMultiArray> output(const platform::ml::MLFeatureProvider& outputs,
                                                   const std::string& name);

/// Refuses an output holding fewer than `needed` values: ChatterboxError processingFailed
/// "<name> output holds <count> values, fewer than <needed>".
void requireCount(const platform::ml::MLMultiArray& array, const std::string& name, int64_t needed);

/// Writes values i x layerElements .. (i + 1) x layerElements - 1 of the keys and of the values, as
/// float16, into the state buffers "kv_k_<i>" and "kv_v_<i>" for every layer i, from their first
/// element on. Keys or values with fewer than layerCount x layerElements elements, and a buffer that
/// is not float16 or holds fewer than layerElements elements, are refused (processingFailed).
void seedState(platform::ml::MLState& state, const platform::ml::MLMultiArray& kvK,
               const platform::ml::MLMultiArray& kvV, int64_t layerCount, int64_t layerElements);

/// A zero-filled float32 array of the shape.
std::shared_ptr<platform::ml::MLMultiArray> zeros(const std::vector<int64_t>& shape);
/// A zero-filled int32 array of the shape.
std::shared_ptr<platform::ml::MLMultiArray> zerosInt32(const std::vector<int64_t>& shape);
/// The storage of an owned float32 (int32) array made by `zeros` (`zerosInt32`).
float* floats(platform::ml::MLMultiArray& array);
int32_t* ints(platform::ml::MLMultiArray& array);

}  // namespace tessaphone::ChatterboxMLSupport
