#pragma once

#include <filesystem>
#include <string_view>

#include "platform/ml/program/Limits.hpp"
#include "platform/ml/program/Program.hpp"

/// Reading the program of a compiled bundle (`X.mlmodelc/`): parse `model.mil`,
/// validate it, and resolve its weight references.
///
/// Weight paths are resolved against the bundle root: `@model_path/…` stands for
/// the root, other relative paths are taken relative to it, and a path that is
/// absolute or leaves the bundle after normalisation (`..`) is refused. The check
/// is lexical, so a bundle whose files are symbolic links (a download cache) still
/// loads. Each weight file is mapped once and shared by all its literals; the
/// literals' tensors borrow the mapping.
namespace platform::ml::program {

/// The program of the bundle at `bundleRoot`, validated, with weights resolved.
/// Throws `ProgramError` (malformedFile when `model.mil` is missing or unreadable).
Program loadProgram(const std::filesystem::path& bundleRoot, const Limits& limits = {});

/// Resolves every `BLOBFILE` literal of `program` (attributes, arguments, nested
/// values) against the bundle at `bundleRoot`. Throws `ProgramError`
/// (invalidProgram for a path outside the bundle, malformedWeights for a missing
/// or damaged file or record).
void resolveWeights(Program& program, const std::filesystem::path& bundleRoot);

/// The file a weight path names inside the bundle, or a `ProgramError`
/// (invalidProgram) when it would leave it.
std::filesystem::path resolveWeightPath(const std::filesystem::path& bundleRoot, std::string_view path);

}  // namespace platform::ml::program
