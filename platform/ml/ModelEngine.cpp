/*
 * Holds the process-wide engine factory, which is read and replaced only under one function-local
 * mutex, and computes a shape's element count as the product of its dimensions.
 */
#include "platform/ml/ModelEngine.hpp"

#include <mutex>

#include "platform/ml/ProgramEngine.hpp"

namespace platform::ml {

namespace {

std::mutex& factoryMutex() {
    static std::mutex mutex;
    return mutex;
}

// The program interpreter runs bundles unless another engine is installed.
ModelEngineFactory& installedFactory() {
    static ModelEngineFactory factory = makeProgramEngine;
    return factory;
}

}  // namespace

ModelEngine::~ModelEngine() = default;

ModelEngineFactory setModelEngineFactory(ModelEngineFactory factory) {
    std::lock_guard lock(factoryMutex());
    // After the swap the parameter holds the previous factory, which is what the caller gets back.
    std::swap(installedFactory(), factory);
    return factory;
}

ModelEngineFactory modelEngineFactory() {
    std::lock_guard lock(factoryMutex());
    return installedFactory();
}

int64_t elementCount(std::span<const int64_t> shape) {
    // Starting at 1 makes an empty (scalar) shape count one element; any zero dimension gives 0,
    // e.g. [2,0,3] gives 0.
    int64_t count = 1;
    for (int64_t dimension : shape)
        count *= dimension;
    return count;
}

}  // namespace platform::ml
