/*
 * Looks a feature name up in the model's description, trying inputs, then states, then outputs,
 * and returns the first multi-array shape information it finds.
 */
#include "toolkit/Shared/ModelFeatureShapes.hpp"

namespace tessaphone::ModelFeatureShapes {

std::optional<platform::ml::MLMultiArrayConstraint> declared(const platform::ml::MLModel& model,
                                                             const std::string& name) {
    const auto& description = model.description();
    // An input of that name without a multi-array constraint is skipped rather than returned as
    // empty, so a state or output of the same name can still answer.
    if (const auto input = description.inputDescriptionsByName.find(name);
        input != description.inputDescriptionsByName.end() && input->second.multiArrayConstraint)
        return input->second.multiArrayConstraint;
    if (const auto state = description.stateDescriptionsByName.find(name);
        state != description.stateDescriptionsByName.end() && state->second.stateConstraint) {
        // A state carries only a buffer shape, so the constraint is built with that shape and
        // every other field left at its default.
        platform::ml::MLMultiArrayConstraint constraint;
        constraint.shape = state->second.stateConstraint->bufferShape;
        return constraint;
    }
    if (const auto output = description.outputDescriptionsByName.find(name);
        output != description.outputDescriptionsByName.end() && output->second.multiArrayConstraint)
        return output->second.multiArrayConstraint;
    return std::nullopt;
}

}  // namespace tessaphone::ModelFeatureShapes
