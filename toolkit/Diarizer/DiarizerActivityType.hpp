#pragma once

namespace tessaphone {

/// What kind of value a diarizer model emits per frame and speaker slot, which decides how the
/// value enters a segment's mean activity.
enum class DiarizerActivityType { sigmoids, logits };

/// Maps a stored value to the quantity averaged into a segment's activity.
using DiarizerActivityEvaluation = float (*)(float);

/// `sigmoids`: the value unchanged. `logits`: the value clamped to [0.000001, 0.999999] (NaN
/// passes unchanged), then ln(v / (1 - v)).
DiarizerActivityEvaluation evaluationFunction(DiarizerActivityType type);

}  // namespace tessaphone
