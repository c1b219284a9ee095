/*
 * Builds the single table that maps each operation name to its kernel entry on the first lookup,
 * then answers every lookup from it.
 */
#include "platform/ml/program/KernelRegistry.hpp"

#include "platform/ml/program/kernels/KernelFamilies.hpp"
#include "platform/ml/program/kernels/MatrixProduct.hpp"

namespace platform::ml::program {

namespace {

KernelTable makeTable() {
    KernelTable table;
    // The BLAS thread policy is applied once, while the table is built, before any family
    // registers.
    applyBlasThreadPolicy();
    registerConstantKernels(table);
    registerElementwiseKernels(table);
    registerActivationKernels(table);
    registerLinearAlgebraKernels(table);
    registerConvolutionKernels(table);
    registerNormalizationKernels(table);
    registerReductionKernels(table);
    registerShapeKernels(table);
    registerShapeFillKernels(table);
    registerSliceKernels(table);
    registerPoolingKernels(table);
    registerScatterGatherKernels(table);
    registerMiscKernels(table);
    registerResizeKernels(table);
    registerRandomKernels(table);
    registerRecurrentKernels(table);
    registerAttentionKernels(table);
    registerEinsumKernels(table);
    registerStateKernels(table);
    registerCompressionKernels(table);
    registerClassifierKernels(table);
    return table;
}

}  // namespace

const KernelEntry* findKernel(std::string_view operationType) {
    // A function-local static is built on the first call only, and C++ makes that initialisation
    // thread-safe. Later calls only search the table.
    static const KernelTable table = makeTable();
    const auto found = table.find(operationType);
    // The returned pointer points into the static table, so it stays valid for the rest of the
    // program.
    return found == table.end() ? nullptr : &found->second;
}

}  // namespace platform::ml::program
