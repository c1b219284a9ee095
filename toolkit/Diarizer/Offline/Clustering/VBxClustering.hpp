#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "toolkit/Diarizer/Offline/Clustering/SpeakerCountConstraints.hpp"
#include "toolkit/Diarizer/Offline/Core/OfflineDiarizerConfig.hpp"
#include "toolkit/Diarizer/Offline/Core/VBxOutput.hpp"
#include "toolkit/Diarizer/Offline/Utils/DiarizationSignposter.hpp"
#include "toolkit/Shared/AppLogger.hpp"

namespace tessaphone {

/// Refines the agglomerative labels by variational Bayes over the PLDA projections: zero mean,
/// identity within-speaker covariance and the diagonal across-speaker covariance `psi`, each
/// embedding an independent frame.
struct VBxClustering {
    OfflineDiarizerConfig config;
    /// The PLDA transform's across-speaker variances (`psi`), one per projection dimension.
    std::vector<double> pldaPsi;
    AppLogger logger;
    DiarizationSignposter signposter;

    /// Responsibilities, mixture weights, hard labels and the lower bound of every iteration,
    /// warm-started from `initialClusters` (one label per row). Never throws.
    VBxOutput refine(const std::vector<std::vector<double>>& rhoFeatures,
                     const std::vector<int64_t>& initialClusters) const;

    /// When the speaker count that `output` shows lies outside `constraints`, re-clusters the
    /// embeddings (the rows VBx clustered, same order) by k-means into the nearest allowed count.
    static VBxOutput applyConstraints(const VBxOutput& output,
                                      const std::vector<std::vector<double>>& trainingEmbeddings,
                                      const std::optional<SpeakerCountConstraints>& constraints);

    struct RunResult {
        std::vector<double> gamma;  // T × K
        std::vector<double> pi;
        std::vector<double> elbos;
    };

    /// The VBx iterations on flat T × D features and T × K initial responsibilities. Throws
    /// `ASRError::processingFailed` when T, K or D does not fit the 32-bit sizes of the matrix
    /// routines, and `std::invalid_argument` when the arrays are shorter than the sizes say.
    static RunResult runVBx(const std::vector<double>& features, int64_t frameCount, int64_t dimension,
                            const std::vector<double>& phi, std::vector<double> initialGamma, int64_t speakerCount,
                            int64_t maxIterations, double epsilon, double Fa, double Fb, double initSmoothing);
};

}  // namespace tessaphone
