/*
 * Compiles a model package into a uniquely named temporary folder, loads the compiled result and
 * relies on a scope guard to delete that folder on every exit path.
 */
#include "toolkit/Shared/CompiledPackage.hpp"

#include <system_error>

#include "platform/ml/ModelCompilation.hpp"
#include "platform/sys/StandardPaths.hpp"
#include "platform/sys/Uuid.hpp"

namespace tessaphone {

std::shared_ptr<platform::ml::MLModel> loadCompiledPackage(const std::filesystem::path& package,
                                                           const platform::ml::MLModelConfiguration& configuration) {
    const auto destination =
        platform::sys::temporaryDirectory() / ("tessaphone-compiled-" + platform::sys::makeUuidString());
    // The destructor runs after the load returns or throws. Removal errors are discarded, so they
    // cannot replace the load's own result or exception.
    struct RemoveOnExit {
        std::filesystem::path folder;
        ~RemoveOnExit() {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    } removal{destination};
    std::filesystem::create_directories(destination);
    return platform::ml::MLModel::load(platform::ml::compileModel(package, destination), configuration);
}

}  // namespace tessaphone
