#pragma once

#include <filesystem>

/// The compile step from a model package (`X.mlpackage`) to a compiled bundle (`X.mlmodelc`), the
/// stand-in for the platform's model compiler.
///
/// `compileModel` reads the package's `Manifest.json` (`fileFormatVersion` up to 1.0.0,
/// `itemInfoEntries`, `rootModelIdentifier`), takes the root item's file (its `path` is relative to
/// `Data/` and must stay inside it), decodes the model file (ML programs only) and writes into
/// `destinationFolder` a bundle named after the package (`X.mlmodelc`) holding:
///   - `model.mil`: the program printed in the text syntax (ProgramPrinter.hpp; header `program(1.3)` for
///     model version 9 and later, `program(1.0)` before);
///   - `metadata.json`: the description in the layout BundleMetadata.hpp reads (schemas with shapes,
///     optional flags, `enumeratedShapes`/`shapeRange` for flexible features, a `defaultValue` entry
///     where the model file gives one, user-defined metadata, and for multi-function models a
///     `functions` list and `defaultFunctionName`);
///   - every weight file the program references (normally `weights/weight.bin`), at the same place
///     relative to the bundle root as relative to the root model's folder (`@model_path`), hard-linked
///     when the file system allows and copied otherwise.
/// The printed program is parsed and validated again, and its weight references resolved against the
/// package, before anything is written, so a bundle that compiles also loads. The bundle is assembled in
/// a temporary folder inside `destinationFolder` and moved into place with a rename; an existing bundle
/// of the same name is replaced only once the new one is complete.
///
/// Errors are MLModelError: io (the package or destination cannot be read or written),
/// invalidDescription (missing or malformed manifest, unknown root identifier, a path leaving the
/// package, a truncated or malformed model file, a program that does not validate, a missing or
/// damaged weight file), unsupportedOperation (a model that is not an ML program, such as a neural
/// network, or a construct the runtime does not support). Messages name the package and the file.
namespace platform::ml {

/// Compiles the package and returns the path of the compiled bundle.
std::filesystem::path compileModel(const std::filesystem::path& packageURL,
                                   const std::filesystem::path& destinationFolder);

}  // namespace platform::ml
