/*
 * Loads a model either from a ready compiled bundle or by first compiling a package into a
 * throwaway temporary folder. loadBundleOrPackage chooses between the two and prefers the bundle,
 * while loadCompilingPackage controls how long the temporary folder lives.
 */
#include "toolkit/Shared/MLModel+Package.hpp"

#include <system_error>

#include "platform/ml/ModelCompilation.hpp"
#include "platform/sys/StandardPaths.hpp"
#include "platform/sys/Uuid.hpp"

namespace tessaphone {

namespace fs = std::filesystem;

std::shared_ptr<platform::ml::MLModel> loadCompilingPackage(const fs::path& package,
                                                            const platform::ml::MLModelConfiguration& configuration,
                                                            std::string_view folderPrefix) {
    // A fresh UUID on each call keeps concurrent loads that use the same prefix from sharing a
    // folder.
    const fs::path destination =
        platform::sys::temporaryDirectory() / (std::string(folderPrefix) + platform::sys::makeUuidString());
    // Set up before create_directories so the folder is removed on every exit path, including when
    // creating it, compiling or loading throws; removal errors go into an ignored error_code, so
    // the destructor does not throw.
    struct RemoveOnExit {
        fs::path folder;
        ~RemoveOnExit() {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
    } removal{destination};
    fs::create_directories(destination);
    // The load finishes before this statement returns, so the folder is removed only after the
    // model has been loaded from it.
    return platform::ml::MLModel::load(platform::ml::compileModel(package, destination), configuration);
}

std::shared_ptr<platform::ml::MLModel> loadBundleOrPackage(const fs::path& folder, std::string_view name,
                                                           const platform::ml::MLModelConfiguration& configuration,
                                                           std::string_view folderPrefix) {
    // With an error_code, exists reports false instead of throwing when the check itself fails, so
    // an unreadable location falls through to the next check or to null.
    std::error_code error;
    const fs::path bundle = folder / (std::string(name) + ".mlmodelc");
    if (fs::exists(bundle, error)) return platform::ml::MLModel::load(bundle, configuration);
    const fs::path package = folder / (std::string(name) + ".mlpackage");
    if (fs::exists(package, error)) return loadCompilingPackage(package, configuration, folderPrefix);
    return nullptr;
}

}  // namespace tessaphone
