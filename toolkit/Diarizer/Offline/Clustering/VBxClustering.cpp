/*
 * Runs VBx clustering on feature rows, warm-started from initial hard labels. `refine` flattens
 * the rows, builds one-hot responsibilities from the labels and calls `runVBx`. That loop
 * alternates between updating per-speaker posterior means with diagonal precisions and updating
 * per-frame speaker responsibilities, stopping when the ELBO changes by less than the tolerance.
 * Matrix products go through BLAS on row-major buffers; the output keeps responsibilities, mixture
 * weights, per-iteration ELBOs and an argmax hard label per frame.
 */
#include "toolkit/Diarizer/Offline/Clustering/VBxClustering.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>

#include "platform/dsp/Blas.hpp"
#include "platform/text/SwiftNumberText.hpp"
#include "toolkit/ASR/Parakeet/ASRError.hpp"

namespace tessaphone {

namespace {

using platform::dsp::Transpose;
using platform::text::swiftDescription;

constexpr double logTwoPi = 1.8378770664093453;

bool isFinitePositive(double value) { return std::isfinite(value) && value > 0; }

// Sizes above the int32 range are refused with an ASRError before any BLAS call is made.
void requireBlasSize(int64_t value, const char* subject) {
    if (value > std::numeric_limits<int32_t>::max())
        throw ASRError::processingFailed(std::string(subject) + " exceeds supported range");
}

/// Softmax of `row` into `row` after shifting by its maximum; `false` when the sum is unusable.
bool softmaxInPlace(double* row, int64_t count) {
    // Subtracting the maximum keeps each exp at most 1, so large scores cannot overflow.
    const double largest = *std::max_element(row, row + count);
    double sum = 0;
    for (int64_t k = 0; k < count; ++k) {
        row[k] = std::exp(row[k] - largest);
        sum += row[k];
    }
    if (!isFinitePositive(sum)) return false;
    for (int64_t k = 0; k < count; ++k) row[k] /= sum;
    return true;
}

VBxOutput emptyOutput() { return VBxOutput{}; }

}  // namespace

VBxClustering::RunResult VBxClustering::runVBx(const std::vector<double>& features, int64_t frameCount,
                                               int64_t dimension, const std::vector<double>& phi,
                                               std::vector<double> gamma, int64_t speakerCount,
                                               int64_t maxIterations, double epsilon, double Fa, double Fb,
                                               double initSmoothing) {
    const int64_t T = frameCount, K = speakerCount, D = dimension;
    requireBlasSize(T, "VBx frame count");
    requireBlasSize(K, "VBx speaker count");
    requireBlasSize(D, "VBx feature dimension");
    if (T < 0 || K < 1 || D < 0 || static_cast<int64_t>(phi.size()) < D ||
        static_cast<int64_t>(features.size()) < T * D || static_cast<int64_t>(gamma.size()) < T * K)
        throw std::invalid_argument("VBx arguments do not match their sizes");
    const double uniform = 1.0 / static_cast<double>(K);
    const auto rowOf = [&](std::vector<double>& matrix, int64_t t, int64_t width) { return matrix.data() + t * width; };

    for (int64_t t = 0; t < T; ++t) {
        double* row = rowOf(gamma, t, K);
        // Each row is scaled by initSmoothing and softmaxed: with refine's 7.0 and K = 3, one-hot
        // [1, 0, 0] becomes about [0.998, 0.001, 0.001], and an all-zero row becomes uniform. A
        // negative initSmoothing skips this and only renormalises.
        if (initSmoothing >= 0) {
            for (int64_t k = 0; k < K; ++k) row[k] *= initSmoothing;
            if (!softmaxInPlace(row, K)) std::fill(row, row + K, uniform);
        }
        double sum = 0;
        for (int64_t k = 0; k < K; ++k) sum += row[k];
        if (isFinitePositive(sum)) {
            for (int64_t k = 0; k < K; ++k) row[k] /= sum;
        } else {
            std::fill(row, row + K, uniform);
        }
    }
    RunResult result;
    result.pi.assign(static_cast<size_t>(K), uniform);

    std::vector<double> phiC(static_cast<size_t>(D)), rho(static_cast<size_t>(T * D)), G(static_cast<size_t>(T));
    // Variances are floored at 1e-12 so the square roots and the precision terms below stay
    // positive.
    for (int64_t d = 0; d < D; ++d) phiC[d] = std::max(phi[d], 1e-12);
    for (int64_t t = 0; t < T; ++t) {
        double squares = 0;
        for (int64_t d = 0; d < D; ++d) {
            const double x = features[t * D + d];
            squares += x * x;
            // rho is each feature scaled by the square root of its PLDA variance, and G[t] is the
            // log-density of x_t under a standard normal.
            rho[t * D + d] = x * std::sqrt(phiC[d]);
        }
        G[t] = -0.5 * (squares + static_cast<double>(D) * logTwoPi);
    }
    // Zero iterations return the smoothed gamma with uniform pi and no ELBOs.
    if (maxIterations == 0) {
        result.gamma = std::move(gamma);
        return result;
    }

    const double ratio = Fa / Fb;
    const std::vector<double> ones(static_cast<size_t>(T), 1.0);
    std::vector<double> N(static_cast<size_t>(K)), invL(static_cast<size_t>(K * D)), alpha(static_cast<size_t>(K * D)),
        q(static_cast<size_t>(K)), logp(static_cast<size_t>(T * K)), lpi(static_cast<size_t>(K));
    std::optional<double> previous;
    for (int64_t iteration = 0; iteration < maxIterations; ++iteration) {
        // Multiplying gammaᵀ by a column of ones gives N[k] = Σ_t gamma[t][k], the soft frame
        // count of each speaker.
        platform::dsp::dgemv(Transpose::transposed, T, K, 1.0, gamma.data(), K, ones.data(), 1, 0.0, N.data(), 1);
        for (int64_t k = 0; k < K; ++k)
            for (int64_t d = 0; d < D; ++d) {
                const double denominator = 1.0 + ratio * N[k] * phiC[d];
                // invL[k][d] = 1 / (1 + (Fa/Fb)·N[k]·phi[d]), capped at 1e12 when the denominator
                // is not above 1e-12.
                invL[k * D + d] = denominator <= 1e-12 ? 1e12 : 1.0 / denominator;
            }
        // alpha = gammaᵀ·rho (K × D), scaled in place below by (Fa/Fb)·invL to give each speaker's
        // posterior mean.
        platform::dsp::dgemm(Transpose::transposed, Transpose::none, K, D, T, 1.0, gamma.data(), K, rho.data(), D,
                             0.0, alpha.data(), D);
        for (int64_t k = 0; k < K; ++k) {
            double sum = 0;
            for (int64_t d = 0; d < D; ++d) {
                double& a = alpha[k * D + d];
                a *= ratio * invL[k * D + d];
                // q[k] collects Σ_d (alpha² + invL)·phi, the quadratic term of the expected
                // log-likelihood; lpi floors pi at 1e-8 so log never sees 0.
                sum += (a * a + invL[k * D + d]) * phiC[d];
            }
            q[k] = sum;
            lpi[k] = std::log(std::max(result.pi[k], 1e-8));
        }
        // logp = rho·alphaᵀ (T × K), the linear term per frame and speaker, which the loop below
        // completes.
        platform::dsp::dgemm(Transpose::none, Transpose::transposed, T, K, D, 1.0, rho.data(), D, alpha.data(), D,
                             0.0, logp.data(), K);
        double logPX = 0;
        for (int64_t t = 0; t < T; ++t) {
            double* row = rowOf(logp, t, K);
            double* target = rowOf(gamma, t, K);
            double largest = -std::numeric_limits<double>::infinity();
            for (int64_t k = 0; k < K; ++k) {
                // For each frame the scores Fa·(linear − q/2 + G) + log pi are softmaxed into the
                // new gamma row, and their log-sum-exp is added to logPX.
                row[k] = Fa * (row[k] - 0.5 * q[k] + G[t]) + lpi[k];
                largest = std::max(largest, row[k]);
            }
            double sum = 0;
            for (int64_t k = 0; k < K; ++k) {
                target[k] = std::exp(row[k] - largest);
                sum += target[k];
            }
            if (isFinitePositive(sum)) {
                for (int64_t k = 0; k < K; ++k) target[k] /= sum;
                logPX += largest + std::log(sum);
            } else {
                // An unusable sum resets the row to uniform and adds only the maximum to logPX.
                std::fill(target, target + K, uniform);
                logPX += largest;
            }
        }
        // pi becomes the column sums of the new gamma, normalised to sum to 1, or uniform if that
        // total is unusable.
        platform::dsp::dgemv(Transpose::transposed, T, K, 1.0, gamma.data(), K, ones.data(), 1, 0.0,
                             result.pi.data(), 1);
        double total = 0;
        for (double weight : result.pi) total += weight;
        if (isFinitePositive(total)) {
            for (double& weight : result.pi) weight /= total;
        } else {
            std::fill(result.pi.begin(), result.pi.end(), uniform);
        }
        double sumLogInvL = 0, sumInvL = 0, sumAlphaSquared = 0;
        for (int64_t e = 0; e < K * D; ++e) {
            sumLogInvL += std::log(invL[e]);
            sumInvL += invL[e];
            sumAlphaSquared += alpha[e] * alpha[e];
        }
        // ELBO = logPX + (Fb/2)·Σ(log invL − invL − alpha² + 1) over all K·D entries.
        const double elbo =
            logPX + Fb * 0.5 * (sumLogInvL - sumInvL - sumAlphaSquared + static_cast<double>(K * D));
        result.elbos.push_back(elbo);
        // Stops once two successive ELBOs differ by less than epsilon; the final ELBO is still
        // recorded.
        if (iteration > 0 && previous && std::abs(elbo - *previous) < epsilon) break;
        previous = elbo;
    }
    result.gamma = std::move(gamma);
    return result;
}

VBxOutput VBxClustering::refine(const std::vector<std::vector<double>>& rhoFeatures,
                                const std::vector<int64_t>& initialClusters) const {
    if (rhoFeatures.empty()) return emptyOutput();
    const int64_t D = static_cast<int64_t>(rhoFeatures[0].size());
    if (D == 0) {
        logger.error("VBx received empty feature vectors");
        return emptyOutput();
    }
    const auto interval = signposter.beginInterval("VBx Clustering Algorithm");
    const int64_t T = static_cast<int64_t>(rhoFeatures.size());

    // phi must have exactly D entries; on a mismatch every variance is set to 1.
    std::vector<double> phi = pldaPsi;
    if (static_cast<int64_t>(phi.size()) != D) {
        logger.warning("PLDA psi dimension (" + std::to_string(phi.size()) + ") mismatches rho dimension (" +
                       std::to_string(D) + "); falling back to identity");
        phi.assign(static_cast<size_t>(D), 1.0);
    }

    std::map<int64_t, int64_t> histogram;
    for (int64_t label : initialClusters) ++histogram[label];
    // K is the number of distinct labels, and 1 when no labels are given.
    const int64_t K = std::max<int64_t>(1, static_cast<int64_t>(histogram.size()));
    std::string histogramText = "[";
    for (const auto& [label, count] : histogram) {
        if (histogramText.size() > 1) histogramText += ", ";
        histogramText += std::to_string(label) + ": " + std::to_string(count);
    }
    histogramText += histogram.empty() ? ":]" : "]";
    logger.debug("VBx warm start clusters: " + std::to_string(K) + " histogram: " + histogramText);

    // Rows shorter than the first are outside the contract; their missing values count as zero.
    std::vector<double> X(static_cast<size_t>(T * D), 0.0);
    for (int64_t t = 0; t < T; ++t) {
        const auto& row = rhoFeatures[static_cast<size_t>(t)];
        std::copy_n(row.begin(), std::min<int64_t>(D, static_cast<int64_t>(row.size())), X.begin() + t * D);
    }

    std::vector<double> initialGamma(static_cast<size_t>(T * K), 0.0);
    if (initialClusters.empty()) {
        std::fill(initialGamma.begin(), initialGamma.end(), 1.0 / static_cast<double>(K));
    } else {
        const int64_t labelled = std::min<int64_t>(T, static_cast<int64_t>(initialClusters.size()));
        for (int64_t t = 0; t < labelled; ++t)
            initialGamma[t * K + std::clamp<int64_t>(initialClusters[t], 0, K - 1)] = 1.0;
    }

    RunResult run;
    try {
        run = runVBx(X, T, D, phi, initialGamma, K, config.vbx.maxIterations, config.vbx.convergenceTolerance,
                     config.clustering.warmStartFa, config.clustering.warmStartFb, 7.0);
    } catch (const std::exception& error) {
        logger.error(std::string("VBx failed to prepare BLAS arguments: ") + error.what());
        // On a size error the result falls back to the unsmoothed one-hot gamma and uniform pi,
        // with no ELBOs.
        run.gamma = std::move(initialGamma);
        run.pi.assign(static_cast<size_t>(K), 1.0 / static_cast<double>(K));
        run.elbos.clear();
    }

    VBxOutput output;
    output.gamma.resize(static_cast<size_t>(T));
    std::vector<int64_t> hard(static_cast<size_t>(T), 0);
    for (int64_t t = 0; t < T; ++t) {
        auto& row = output.gamma[static_cast<size_t>(t)];
        row.assign(run.gamma.begin() + t * K, run.gamma.begin() + (t + 1) * K);
        // The hard label is the first column with the largest responsibility; with K = 1 it stays
        // 0.
        if (row.size() >= 2) hard[static_cast<size_t>(t)] = std::max_element(row.begin(), row.end()) - row.begin();
    }
    if (run.pi.empty()) {
        logger.debug("VBx mixture weights unavailable");
    } else {
        const auto [smallest, largest] = std::minmax_element(run.pi.begin(), run.pi.end());
        logger.debug("VBx mixture weights \u2013 min: " + swiftDescription(*smallest) + ", max: " +
                     swiftDescription(*largest) + ", count: " + std::to_string(K));
    }
    output.pi = std::move(run.pi);
    // hardClusters holds a single row of per-frame labels.
    output.hardClusters = {std::move(hard)};
    output.numClusters = K;
    output.elbos = std::move(run.elbos);
    return output;
}

}  // namespace tessaphone
