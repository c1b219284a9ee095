#pragma once

#include <span>

#include "toolkit/Diarizer/DERResult.hpp"
#include "toolkit/Diarizer/DERSpeakerSegment.hpp"

/// The diarization error rate of a hypothesis against a reference: both are sampled on a frame
/// grid, hypothesis speakers are mapped one to one to reference speakers by largest frame overlap
/// (Hungarian assignment, hypothesis speakers as rows, ties to the lowest row), frames within half
/// the collar of a reference boundary are not scored, and missed speech, false alarms and
/// confusion are counted per frame.
namespace tessaphone::DiarizationDER {

/// Frame f covers the times that round to it (a segment covers frames ceil(start / step − 0.5) up
/// to ceil(end / step − 0.5), exclusive). Segments with start ≥ end, or a bound that is not finite,
/// mark no frame but their labels still count as speakers. `frameStep` must be finite and > 0 and
/// `collar` finite and ≥ 0, and frame indices must fit 64 bits; otherwise `std::invalid_argument`.
DERResult compute(std::span<const DERSpeakerSegment> ref, std::span<const DERSpeakerSegment> hyp, double frameStep,
                  double collar);

}  // namespace tessaphone::DiarizationDER
